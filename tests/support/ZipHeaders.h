#pragma once
// Reads an archive's local headers front to back and decrypts the 12-byte encryption header of
// each encrypted entry, with code of its own (not the program's ZIP code), to see what a reader
// that goes by the local headers sees: the data-descriptor flag, CRC and sizes, and the check
// bytes at the end of the encryption header.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace tbm::test {

struct LocalEntry {
  std::string name;  // stored bytes
  std::uint32_t flags = 0;
  std::uint32_t method = 0;
  std::uint32_t time = 0;
  std::uint32_t crc = 0;  // as the local header records it
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::array<unsigned char, 12> header{};  // decrypted; encrypted entries only
  std::uint64_t offset = 0;                // where the local header starts
  std::uint64_t dataEnd = 0;               // where the data ends (before any data descriptor)

  bool Encrypted() const { return flags & 1u; }
  bool HasDescriptor() const { return flags & 8u; }
};

namespace detail {

inline std::uint32_t CrcByte(std::uint32_t crc, unsigned char byte) {
  crc ^= byte;
  for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  return crc;
}

// The traditional PKWARE cipher as APPNOTE 6.1 describes it, byte by byte.
class PkwareKeys {
 public:
  explicit PkwareKeys(const std::string& password) {
    for (unsigned char c : password) Update(c);
  }
  unsigned char Decrypt(unsigned char c) {
    const std::uint32_t temp = (k2_ | 2u) & 0xFFFFu;
    const auto plain = static_cast<unsigned char>(c ^ ((temp * (temp ^ 1u)) >> 8));
    Update(plain);
    return plain;
  }

 private:
  void Update(unsigned char c) {
    k0_ = CrcByte(k0_, c);
    k1_ = (k1_ + (k0_ & 0xFFu)) * 134775813u + 1u;
    k2_ = CrcByte(k2_, static_cast<unsigned char>(k1_ >> 24));
  }
  std::uint32_t k0_ = 0x12345678u, k1_ = 0x23456789u, k2_ = 0x34567890u;
};

inline std::uint64_t Little(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

}  // namespace detail

// Every entry of the archive by its local header, in order. Fails the test (and stops) where
// the headers cannot be followed.
inline std::vector<LocalEntry> ReadLocalEntries(const std::filesystem::path& archive, const std::string& password) {
  std::ifstream in(archive, std::ios::binary);
  std::vector<LocalEntry> entries;
  auto read = [&](std::uint64_t at, std::size_t size) {
    std::string bytes(size, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
  };
  using detail::Little;
  std::uint64_t offset = 0;
  for (;;) {
    const std::string fixed = read(offset, 30);
    if (fixed.size() < 4) {
      ADD_FAILURE() << archive << ": ends without a central directory";
      break;
    }
    if (Little(fixed, 0, 4) != 0x04034b50u) break;  // the central directory (or damage) follows
    if (fixed.size() < 30) {
      ADD_FAILURE() << archive << ": local header cut short at " << offset;
      break;
    }
    LocalEntry e;
    e.flags = static_cast<std::uint32_t>(Little(fixed, 6, 2));
    e.method = static_cast<std::uint32_t>(Little(fixed, 8, 2));
    e.time = static_cast<std::uint32_t>(Little(fixed, 10, 2));
    e.crc = static_cast<std::uint32_t>(Little(fixed, 14, 4));
    e.compressedSize = Little(fixed, 18, 4);
    e.size = Little(fixed, 22, 4);
    const auto nameLength = static_cast<std::size_t>(Little(fixed, 26, 2));
    const auto extraLength = static_cast<std::size_t>(Little(fixed, 28, 2));
    e.name = read(offset + 30, nameLength);
    const std::string extra = read(offset + 30 + nameLength, extraLength);
    for (std::size_t at = 0; at + 4 <= extra.size();) {
      const auto id = Little(extra, at, 2), length = Little(extra, at + 2, 2);
      if (id == 0x0001) {
        std::size_t field = at + 4;
        if (e.size == 0xFFFFFFFFu) e.size = Little(extra, field, 8), field += 8;
        if (e.compressedSize == 0xFFFFFFFFu) e.compressedSize = Little(extra, field, 8);
      }
      at += 4 + length;
    }
    const std::uint64_t dataStart = offset + 30 + nameLength + extraLength;
    if (e.HasDescriptor() && e.compressedSize == 0) {
      ADD_FAILURE() << archive << ": " << e.name << " gives its size only after its data";
      break;
    }
    if (e.Encrypted()) {
      const std::string raw = read(dataStart, 12);
      if (raw.size() != 12) {
        ADD_FAILURE() << archive << ": " << e.name << " has no encryption header";
        break;
      }
      detail::PkwareKeys keys(password);
      for (std::size_t i = 0; i < 12; ++i) e.header[i] = keys.Decrypt(static_cast<unsigned char>(raw[i]));
    }
    e.offset = offset;
    e.dataEnd = dataStart + e.compressedSize;
    offset = e.dataEnd;
    if (e.HasDescriptor()) {
      // Signature (optional), CRC, then two sizes of 4 or 8 bytes.
      const bool signature = Little(read(offset, 4), 0, 4) == 0x08074b50u;
      const bool zip64 = Little(fixed, 18, 4) == 0xFFFFFFFFu;
      offset += (signature ? 4 : 0) + 4 + (zip64 ? 16 : 8);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// The raw bytes of each entry (local header and data, as a copy takes them), by stored name.
// Flips one byte `at` bytes into the stored data of the entry named `name` (as stored), as
// damage on the disk would: the archive's catalogue and its other entries stay readable.
inline void DamageEntryData(const std::filesystem::path& archive, const std::string& name, std::uint64_t at) {
  for (const LocalEntry& entry : ReadLocalEntries(archive, "")) {
    if (entry.name != name) continue;
    ASSERT_LT(at, entry.compressedSize) << name;
    std::string bytes = ReadFile(archive);
    const std::size_t where = static_cast<std::size_t>(entry.dataEnd - entry.compressedSize + at);
    bytes[where] = static_cast<char>(bytes[where] ^ 0x5A);
    WriteFile(archive, bytes);
    return;
  }
  ADD_FAILURE() << "no entry " << name << " in " << archive;
}

inline std::map<std::string, std::string> RawEntryBytes(const std::filesystem::path& archive,
                                                        const std::string& password) {
  std::ifstream in(archive, std::ios::binary);
  std::map<std::string, std::string> raw;
  for (const LocalEntry& e : ReadLocalEntries(archive, password)) {
    std::string bytes(static_cast<std::size_t>(e.dataEnd - e.offset), '\0');
    in.seekg(static_cast<std::streamoff>(e.offset));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    raw[e.name] = bytes;
  }
  return raw;
}

// What the receiving platform expects of every encrypted entry: no data descriptor (CRC and
// sizes in the local header), and an encryption header that ends with the CRC's two
// high-order bytes. Returns the number of encrypted entries seen.
inline std::size_t ExpectPlatformEncryptionHeaders(const std::filesystem::path& archive, const std::string& password) {
  std::size_t encrypted = 0;
  for (const LocalEntry& e : ReadLocalEntries(archive, password)) {
    if (!e.Encrypted()) continue;
    ++encrypted;
    SCOPED_TRACE(archive.filename().string() + ": " + e.name);
    EXPECT_FALSE(e.HasDescriptor()) << "bit 3 (data descriptor) is set";
    EXPECT_EQ(e.header[10], static_cast<unsigned char>(e.crc >> 16)) << "header byte 11 is not CRC byte 3";
    EXPECT_EQ(e.header[11], static_cast<unsigned char>(e.crc >> 24)) << "header byte 12 is not CRC byte 4";
  }
  return encrypted;
}

// unzip and 7-Zip test the archive without complaint, and every encrypted entry carries the
// CRC bytes the receiving platform checks.
inline void ExpectReadableByOtherTools(const std::filesystem::path& archive, const std::string& password) {
  const auto unzip = RunCommand("unzip -tq" + (password.empty() ? "" : " -P " + password) + " " + Quote(archive));
  EXPECT_EQ(unzip.status, 0) << unzip.output;
  const auto seven = RunCommand("7z t -p" + (password.empty() ? std::string("x") : password) + " " + Quote(archive));
  EXPECT_EQ(seven.status, 0) << seven.output;
  if (!password.empty()) {
    EXPECT_GT(ExpectPlatformEncryptionHeaders(archive, password), 0u);
  }
}

}  // namespace tbm::test
