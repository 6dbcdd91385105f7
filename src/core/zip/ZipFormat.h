#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Record signatures, flags, methods, sizes and field places of the ZIP format, as our writer
// and our front-to-back reader use them.
namespace tbm::zipformat {

constexpr std::uint32_t kLocalSignature = 0x04034b50u;
constexpr std::uint32_t kCentralSignature = 0x02014b50u;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50u;
constexpr std::uint32_t kEndSignature = 0x06054b50u;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50u;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50u;

// A 32-bit size or offset, or a 16-bit entry count, with this value is given in the ZIP64
// extra field or end record instead.
constexpr std::uint32_t kLarge = 0xFFFFFFFFu;
constexpr std::uint16_t kLargeCount = 0xFFFFu;
// The longest name (and extra field) a 16-bit length can tell.
constexpr std::size_t kMaxNameBytes = 0xFFFFu;

constexpr std::uint16_t kFlagEncrypted = 1u << 0;
constexpr std::uint16_t kFlagDescriptor = 1u << 3;
constexpr std::uint16_t kFlagStrongEncryption = 1u << 6;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;

constexpr std::uint16_t kMethodStore = 0;
constexpr std::uint16_t kMethodDeflate = 8;

// The local file header: its fixed part (the name and the extra field follow), and where in
// it the CRC stands, followed by the compressed and the uncompressed size.
constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint64_t kLocalCrcOffset = 14;

// An extra field: a 2-byte id and a 2-byte length, then the data. The ZIP64 one holds, in
// this order, the uncompressed size, the compressed size and the offset, each only when its
// 32-bit field says kLarge; a local header that has it carries both sizes.
constexpr std::uint16_t kExtraHeaderSize = 4;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kZip64LocalSizesLength = 16;

// The ZIP64 end record tells its own size without its signature and that size field; its
// fixed part is this long. The locator that follows it holds 16 bytes after its signature.
constexpr std::uint64_t kZip64EndRecordSize = 44;
constexpr std::size_t kZip64LocatorRest = 16;

// "Made by" UNIX (the high byte of the version made by): the entry's mode then stands in the
// upper half of the external attributes.
constexpr std::uint16_t kHostUnix = 3;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixSymlink = 0120000;
constexpr std::uint32_t kUnixRegularFile = 0100000;

// Whether an entry made on UNIX is a symbolic link.
constexpr bool IsUnixSymlink(std::uint32_t externalAttributes) {
  return ((externalAttributes >> 16) & kUnixTypeMask) == kUnixSymlink;
}

// Little-endian fields of a record held in memory.
inline std::uint16_t Le16(const char* at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(at[0]) | static_cast<unsigned char>(at[1]) << 8);
}
inline std::uint32_t Le32(const char* at) { return Le16(at) | static_cast<std::uint32_t>(Le16(at + 2)) << 16; }
inline std::uint64_t Le64(const char* at) { return Le32(at) | static_cast<std::uint64_t>(Le32(at + 4)) << 32; }

// The ZIP64 fields an extra block holds for the values that were too large.
struct Zip64Values {
  std::optional<std::uint64_t> size, compressed, offset;
};

inline Zip64Values ParseZip64Extra(const std::string& extra, bool wantSize, bool wantCompressed, bool wantOffset) {
  Zip64Values values;
  std::size_t at = 0;
  while (at + kExtraHeaderSize <= extra.size()) {
    const std::uint32_t id = Le16(extra.data() + at), length = Le16(extra.data() + at + 2);
    if (at + kExtraHeaderSize + length > extra.size()) break;
    if (id == kZip64ExtraId) {
      std::size_t p = at + kExtraHeaderSize;
      const std::size_t end = p + length;
      if (wantSize && p + 8 <= end) values.size = Le64(extra.data() + p), p += 8;
      if (wantCompressed && p + 8 <= end) values.compressed = Le64(extra.data() + p), p += 8;
      if (wantOffset && p + 8 <= end) values.offset = Le64(extra.data() + p);
      break;
    }
    at += kExtraHeaderSize + length;
  }
  return values;
}

}  // namespace tbm::zipformat
