#pragma once
// Writes ZIP archives byte by byte, entries with any name, attributes and declared sizes, so
// tests can make archives our own packing never would (and that hostile senders do).
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace tbm::test {

inline void Put16(std::string& b, std::uint32_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

inline std::uint32_t Crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

struct RawEntry {
  std::string name;  // bytes as stored
  std::string data;  // the content
  std::uint32_t flags = 0;
  std::uint32_t hostOs = 0;  // 0 MS-DOS, 3 UNIX
  std::uint32_t external = 0;
  bool deflate = false;                                      // deflated, else stored
  std::optional<std::uint32_t> declaredSize = std::nullopt;  // the size both headers claim, not the real one
};

inline constexpr std::uint32_t kUtf8Flag = 1u << 11;
// External attributes of a UNIX symbolic link (S_IFLNK | 0777).
inline constexpr std::uint32_t kUnixSymlink = 0120777u << 16;

// Raw deflate of data, as a ZIP entry holds it.
inline std::string Deflated(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// The archive's bytes: every entry with the same fields in its local and central header.
inline std::string RawZipBytes(const std::vector<RawEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = Crc32(e.data);
    const std::string stored = e.deflate ? Deflated(e.data) : e.data;
    const auto size = e.declaredSize.value_or(static_cast<std::uint32_t>(e.data.size()));
    const auto compressed = static_cast<std::uint32_t>(stored.size());
    const std::uint32_t method = e.deflate ? 8 : 0;
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, e.flags);
    Put16(out, method);
    Put16(out, 0);       // time
    Put16(out, 0x5021);  // 2020-01-01
    Put32(out, crc);
    Put32(out, compressed);
    Put32(out, size);
    Put16(out, static_cast<std::uint32_t>(e.name.size()));
    Put16(out, 0);
    out += e.name;
    out += stored;

    Put32(central, 0x02014b50);
    Put16(central, e.hostOs << 8 | 20);
    Put16(central, 20);
    Put16(central, e.flags);
    Put16(central, method);
    Put16(central, 0);
    Put16(central, 0x5021);
    Put32(central, crc);
    Put32(central, compressed);
    Put32(central, size);
    Put16(central, static_cast<std::uint32_t>(e.name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, e.external);
    Put32(central, offset);
    central += e.name;
  }
  const auto cdOffset = static_cast<std::uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  Put32(out, static_cast<std::uint32_t>(central.size()));
  Put32(out, cdOffset);
  Put16(out, 0);
  return out;
}

inline void WriteRawZip(const std::filesystem::path& archive, const std::vector<RawEntry>& entries) {
  WriteFile(archive, RawZipBytes(entries));
}

// Entries stored as they are (RawEntry's deflate and declaredSize left alone).
inline void WriteStoredZip(const std::filesystem::path& archive, const std::vector<RawEntry>& entries) {
  WriteRawZip(archive, entries);
}

// Flips the bits `mask` in the CRC that the local and the central header of the entry
// `nameBytes` record; returns how many headers were changed.
inline int FlipRecordedCrc(std::string& archive, const std::string& nameBytes, std::uint32_t mask) {
  auto at16 = [&](std::size_t p) {
    return static_cast<std::size_t>(static_cast<unsigned char>(archive[p]) | static_cast<unsigned char>(archive[p + 1])
                                                                                 << 8);
  };
  int changed = 0;
  struct Header {
    std::string signature;
    std::size_t nameLength, name, crc;
  };
  for (const Header& h : {Header{std::string("PK\3\4", 4), 26, 30, 14}, Header{std::string("PK\1\2", 4), 28, 46, 16}}) {
    for (std::size_t p = archive.find(h.signature); p != std::string::npos; p = archive.find(h.signature, p + 1)) {
      if (p + h.name + nameBytes.size() > archive.size() || at16(p + h.nameLength) != nameBytes.size() ||
          archive.compare(p + h.name, nameBytes.size(), nameBytes) != 0)
        continue;
      for (int k = 0; k < 4; ++k) archive[p + h.crc + k] ^= static_cast<char>((mask >> (8 * k)) & 0xFF);
      ++changed;
    }
  }
  return changed;
}

// An archive with a second catalogue in the comment of the first: the bytes of `entries` whose
// directory lists only the first `shown` entries, followed by one listing the rest.
inline std::string TwoCatalogues(const std::vector<RawEntry>& entries, std::size_t shown) {
  const std::string whole = RawZipBytes(entries);
  auto le16 = [&](std::size_t p) {
    return static_cast<std::size_t>(static_cast<unsigned char>(whole[p]) | static_cast<unsigned char>(whole[p + 1])
                                                                               << 8);
  };
  // The end record (22 bytes, no comment) says where the directory starts.
  const std::size_t directory = le16(whole.size() - 6) | le16(whole.size() - 4) << 16;
  std::vector<std::string> records;
  for (std::size_t at = directory; at + 4 <= whole.size() && whole.compare(at, 4, std::string("PK\1\2", 4)) == 0;) {
    const std::size_t length = 46 + le16(at + 28) + le16(at + 30) + le16(at + 32);
    records.push_back(whole.substr(at, length));
    at += length;
  }
  std::string first, second;
  for (std::size_t i = 0; i < records.size(); ++i) (i < shown ? first : second) += records[i];
  auto endRecord = [](std::size_t count, std::size_t size, std::size_t offset, std::size_t comment) {
    std::string end;
    Put32(end, 0x06054b50);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, static_cast<std::uint32_t>(count));
    Put16(end, static_cast<std::uint32_t>(count));
    Put32(end, static_cast<std::uint32_t>(size));
    Put32(end, static_cast<std::uint32_t>(offset));
    Put16(end, static_cast<std::uint32_t>(comment));
    return end;
  };
  const std::size_t secondStart = directory + first.size() + 22;
  const std::string secondEnd = endRecord(records.size() - shown, second.size(), secondStart, 0);
  return whole.substr(0, directory) + first + endRecord(shown, first.size(), directory, second.size() + 22) + second +
         secondEnd;
}

}  // namespace tbm::test
