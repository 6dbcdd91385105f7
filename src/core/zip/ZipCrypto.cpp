#include "core/zip/ZipCrypto.h"

#include <zlib.h>

#include <algorithm>
#include <type_traits>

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

namespace {

// Decrypts `size` bytes of each of N pieces, one byte of each in turn.
template <std::size_t N>
void DecryptLanes(ZipCrypto::Piece* pieces, std::size_t size, std::uint32_t (&keys)[N][3]) {
  const z_crc_t* table = CrcTable();
  std::uint32_t k0[N], k1[N], k2[N];
  unsigned char* data[N];
  for (std::size_t j = 0; j < N; ++j)
    k0[j] = keys[j][0], k1[j] = keys[j][1], k2[j] = keys[j][2], data[j] = pieces[j].data;
  for (std::size_t i = 0; i < size; ++i) {
    for (std::size_t j = 0; j < N; ++j) {
      const std::uint32_t temp = (k2[j] | 2u) & 0xFFFFu;
      const auto plain = static_cast<unsigned char>(data[j][i] ^ ((temp * (temp ^ 1u)) >> 8));
      data[j][i] = plain;
      k0[j] = CrcStep(table, k0[j], plain);
      k1[j] = (k1[j] + (k0[j] & 0xFFu)) * 134775813u + 1u;
      k2[j] = CrcStep(table, k2[j], static_cast<unsigned char>(k1[j] >> 24));
    }
  }
  for (std::size_t j = 0; j < N; ++j) keys[j][0] = k0[j], keys[j][1] = k1[j], keys[j][2] = k2[j];
}

}  // namespace

void ZipCrypto::DecryptSideBySide(std::span<Piece> pieces) {
  // Four chains side by side nearly fill a core; more gain little and spill registers.
  constexpr std::size_t kLanes = 4;
  Piece lanes[kLanes];
  std::size_t next = 0, active = 0;
  for (;;) {
    while (active < kLanes && next < pieces.size()) {
      if (pieces[next].size > 0) lanes[active++] = pieces[next];
      ++next;
    }
    if (active == 0) return;
    std::size_t common = lanes[0].size;
    for (std::size_t j = 1; j < active; ++j) common = std::min(common, lanes[j].size);
    auto run = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
      std::uint32_t keys[N][3];
      for (std::size_t j = 0; j < N; ++j)
        keys[j][0] = lanes[j].cipher->key0_, keys[j][1] = lanes[j].cipher->key1_, keys[j][2] = lanes[j].cipher->key2_;
      DecryptLanes<N>(lanes, common, keys);
      for (std::size_t j = 0; j < N; ++j)
        lanes[j].cipher->key0_ = keys[j][0], lanes[j].cipher->key1_ = keys[j][1], lanes[j].cipher->key2_ = keys[j][2];
    };
    switch (active) {
      case 1: run(std::integral_constant<std::size_t, 1>{}); break;
      case 2: run(std::integral_constant<std::size_t, 2>{}); break;
      case 3: run(std::integral_constant<std::size_t, 3>{}); break;
      default: run(std::integral_constant<std::size_t, 4>{}); break;
    }
    // Finished pieces make room for the next ones.
    std::size_t kept = 0;
    for (std::size_t j = 0; j < active; ++j) {
      lanes[j].data += common;
      lanes[j].size -= common;
      if (lanes[j].size > 0) lanes[kept++] = lanes[j];
    }
    active = kept;
  }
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
