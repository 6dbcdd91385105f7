#include "core/zip/ZipCrypto.h"

#include <zlib.h>

#include "core/SecureRandom.h"

namespace tbm {

namespace {

// The cipher's key schedule steps a CRC-32 one byte at a time; zlib's table does that
// without a library call per byte, which is what makes this several times faster than
// going through crc32().
const z_crc_t* CrcTable() {
  static const z_crc_t* table = get_crc_table();
  return table;
}

inline std::uint32_t CrcStep(const z_crc_t* table, std::uint32_t crc, unsigned char byte) {
  return table[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

}  // namespace

ZipCrypto::ZipCrypto(std::string_view password) {
  for (char c : password) Update(static_cast<unsigned char>(c));
}

inline void ZipCrypto::Update(unsigned char plain) {
  const z_crc_t* table = CrcTable();
  key0_ = CrcStep(table, key0_, plain);
  key1_ = (key1_ + (key0_ & 0xFFu)) * 134775813u + 1u;
  key2_ = CrcStep(table, key2_, static_cast<unsigned char>(key1_ >> 24));
}

void ZipCrypto::Encrypt(unsigned char* data, std::size_t size) {
  const z_crc_t* table = CrcTable();
  std::uint32_t k0 = key0_, k1 = key1_, k2 = key2_;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char plain = data[i];
    const std::uint32_t temp = (k2 | 2u) & 0xFFFFu;
    data[i] = static_cast<unsigned char>(plain ^ ((temp * (temp ^ 1u)) >> 8));
    k0 = CrcStep(table, k0, plain);
    k1 = (k1 + (k0 & 0xFFu)) * 134775813u + 1u;
    k2 = CrcStep(table, k2, static_cast<unsigned char>(k1 >> 24));
  }
  key0_ = k0, key1_ = k1, key2_ = k2;
}

void ZipCrypto::Decrypt(unsigned char* data, std::size_t size) {
  const z_crc_t* table = CrcTable();
  std::uint32_t k0 = key0_, k1 = key1_, k2 = key2_;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint32_t temp = (k2 | 2u) & 0xFFFFu;
    const auto plain = static_cast<unsigned char>(data[i] ^ ((temp * (temp ^ 1u)) >> 8));
    data[i] = plain;
    k0 = CrcStep(table, k0, plain);
    k1 = (k1 + (k0 & 0xFFu)) * 134775813u + 1u;
    k2 = CrcStep(table, k2, static_cast<unsigned char>(k1 >> 24));
  }
  key0_ = k0, key1_ = k1, key2_ = k2;
}

ZipCrypto::Header ZipCrypto::EncryptHeader(std::uint32_t crc) {
  // The random bytes keep two entries with equal starts under one password from sharing a
  // key stream, so they must not be predictable.
  Header header{};
  SecureRandomBytes(header.data(), kHeaderSize - 2);
  header[kHeaderSize - 2] = static_cast<unsigned char>(crc >> 16);
  header[kHeaderSize - 1] = static_cast<unsigned char>(crc >> 24);
  Encrypt(header.data(), header.size());
  return header;
}

unsigned char ZipCrypto::DecryptHeader(Header header) {
  Decrypt(header.data(), header.size());
  return header[kHeaderSize - 1];
}

}  // namespace tbm
