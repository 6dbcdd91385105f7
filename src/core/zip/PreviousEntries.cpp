#include "core/zip/PreviousEntries.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/Paths.h"
#include "core/zip/ZipCrypto.h"
#include "core/zip/ZipEntryDecoder.h"
#include "core/zip/ZipFormat.h"

namespace tbm {

namespace fs = std::filesystem;
using namespace zipformat;

namespace {

constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kMaxComment = 0xFFFF;
// A bid's directory takes about 100 bytes a file; one far larger is not one we wrote.
constexpr std::uint64_t kMaxDirectory = 64ull * 1024 * 1024;
// Flags an entry we can copy may carry: encryption, deflate's level hints and UTF-8 names.
constexpr std::uint16_t kCopyableFlags = kFlagEncrypted | 0x0006u | kFlagUtf8;

}  // namespace

PreviousEntries::PreviousEntries(const fs::path& archive)
    : shownName_(PathToUtf8(archive)), file_(OpenStdioFile(archive, "rb")) {
  if (!file_) return;
  if (SeekFile(file_, 0, SEEK_END) == 0) fileSize_ = FilePosition(file_);
  if (!ReadDirectory()) byName_.clear();
}

PreviousEntries::~PreviousEntries() { Close(); }

void PreviousEntries::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  byName_.clear();
}

bool PreviousEntries::ReadAt(std::uint64_t offset, char* data, std::size_t size) {
  if (offset > fileSize_ || size > fileSize_ - offset) return false;
  return SeekFile(file_, offset) == 0 && std::fread(data, 1, size, file_) == size;
}

bool PreviousEntries::ReadDirectory() {
  // The end record: the last signature from which a record and its comment reach exactly to
  // the end of the file.
  const std::size_t tailSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(fileSize_, kEndRecordSize + kMaxComment));
  std::string tail(tailSize, '\0');
  if (tailSize < kEndRecordSize || !ReadAt(fileSize_ - tailSize, tail.data(), tailSize)) return false;
  std::size_t end = tail.size() - kEndRecordSize + 1;
  do {
    end = tail.rfind(std::string_view("PK\x05\x06", 4), end - 1);
  } while (end != std::string::npos && end > 0 && end + kEndRecordSize + Le16(&tail[end + 20]) != tail.size());
  if (end == std::string::npos || end + kEndRecordSize + Le16(&tail[end + 20]) != tail.size()) return false;
  const std::uint64_t endOffset = fileSize_ - tailSize + end;
  std::uint64_t count = Le16(&tail[end + 10]);
  std::uint64_t directorySize = Le32(&tail[end + 12]);
  std::uint64_t directoryStart = Le32(&tail[end + 16]);
  std::uint64_t directoryEnd = endOffset;
  if (count == kLargeCount || directorySize == kLarge || directoryStart == kLarge) {
    char locator[kLocatorSize];
    if (endOffset < kLocatorSize || !ReadAt(endOffset - kLocatorSize, locator, kLocatorSize) ||
        Le32(locator) != kZip64LocatorSignature)
      return false;
    const std::uint64_t zip64End = Le64(locator + 8);
    char record[kZip64EndSize];
    if (zip64End > endOffset - kLocatorSize || !ReadAt(zip64End, record, kZip64EndSize) ||
        Le32(record) != kZip64EndSignature)
      return false;
    count = Le64(record + 32);
    directorySize = Le64(record + 40);
    directoryStart = Le64(record + 48);
    directoryEnd = zip64End;
  }
  if (directoryStart > directoryEnd || directorySize != directoryEnd - directoryStart || directorySize > kMaxDirectory)
    return false;
  std::string directory(static_cast<std::size_t>(directorySize), '\0');
  if (!ReadAt(directoryStart, directory.data(), directory.size())) return false;
  directoryStart_ = directoryStart;

  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at + kCentralHeaderSize > directory.size() || Le32(&directory[at]) != kCentralSignature) return false;
    const char* h = &directory[at];
    Central c;
    c.madeBy = Le16(h + 4);
    c.flags = Le16(h + 8);
    c.method = Le16(h + 10);
    c.crc = Le32(h + 16);
    c.compressed = Le32(h + 20);
    c.size = Le32(h + 24);
    const std::size_t nameLength = Le16(h + 28), extraLength = Le16(h + 30), commentLength = Le16(h + 32);
    c.external = Le32(h + 38);
    c.offset = Le32(h + 42);
    const std::size_t recordLength = kCentralHeaderSize + nameLength + extraLength + commentLength;
    if (at + recordLength > directory.size()) return false;
    c.nameBytes = directory.substr(at + kCentralHeaderSize, nameLength);
    const std::string extra = directory.substr(at + kCentralHeaderSize + nameLength, extraLength);
    const Zip64Values large = ParseZip64Extra(extra, c.size == kLarge, c.compressed == kLarge, c.offset == kLarge);
    if ((c.size == kLarge && !large.size) || (c.compressed == kLarge && !large.compressed) ||
        (c.offset == kLarge && !large.offset))
      return false;
    c.size = large.size.value_or(c.size);
    c.compressed = large.compressed.value_or(c.compressed);
    c.offset = large.offset.value_or(c.offset);
    at += recordLength;

    auto [place, inserted] = byName_.emplace(DecodeStoredName(c.nameBytes, c.flags & kFlagUtf8), c);
    if (!inserted) place->second.ambiguous = true;
  }
  entryCount_ = static_cast<std::size_t>(count);
  return true;
}

std::optional<ZipWriter::CopiedEntry> PreviousEntries::Reusable(const std::string& name, const std::string& nameBytes,
                                                                bool utf8Flag, const std::string& password) {
  const auto found = byName_.find(name);
  if (found == byName_.end()) return std::nullopt;
  const Central& c = found->second;
  if (c.ambiguous || c.nameBytes != nameBytes || bool(c.flags & kFlagUtf8) != utf8Flag) return std::nullopt;
  return Checked(c, password);
}

std::optional<ZipWriter::CopiedEntry> PreviousEntries::Checked(const Central& c, const std::string& password) {
  const bool encrypted = c.flags & kFlagEncrypted;
  if ((c.flags & ~kCopyableFlags) != 0 || (c.method != kMethodStore && c.method != kMethodDeflate) ||
      encrypted == password.empty())
    return std::nullopt;
  if ((c.madeBy >> 8) == kHostUnix && IsUnixSymlink(c.external)) return std::nullopt;

  char local[kLocalHeaderSize];
  if (c.offset >= directoryStart_ || !ReadAt(c.offset, local, sizeof local) || Le32(local) != kLocalSignature)
    return std::nullopt;
  ZipWriter::CopiedEntry entry;
  entry.nameBytes = c.nameBytes;
  entry.versionNeeded = Le16(local + 4);
  entry.flags = Le16(local + 6);
  entry.method = Le16(local + 8);
  entry.stamp.time = Le16(local + 10);
  entry.stamp.date = Le16(local + 12);
  entry.crc = Le32(local + kLocalCrcOffset);
  const std::uint32_t compressed32 = Le32(local + 18), size32 = Le32(local + 22);
  const std::size_t nameLength = Le16(local + 26), extraLength = Le16(local + 28);
  if (entry.flags != c.flags || entry.method != c.method || entry.crc != c.crc || nameLength != c.nameBytes.size())
    return std::nullopt;
  std::string nameAndExtra(nameLength + extraLength, '\0');
  if (!ReadAt(c.offset + kLocalHeaderSize, nameAndExtra.data(), nameAndExtra.size()) ||
      nameAndExtra.compare(0, nameLength, c.nameBytes) != 0)
    return std::nullopt;
  const Zip64Values large =
      ParseZip64Extra(nameAndExtra.substr(nameLength), size32 == kLarge, compressed32 == kLarge, false);
  entry.size = size32 == kLarge ? large.size.value_or(~c.size) : size32;
  entry.compressed = compressed32 == kLarge ? large.compressed.value_or(~c.compressed) : compressed32;
  if (entry.size != c.size || entry.compressed != c.compressed) return std::nullopt;

  const std::uint64_t dataStart = c.offset + kLocalHeaderSize + nameAndExtra.size();
  if (dataStart > directoryStart_ || entry.compressed > directoryStart_ - dataStart) return std::nullopt;
  entry.from = c.offset;
  entry.length = dataStart + entry.compressed - c.offset;

  // The password check of the cipher: our writer ends the encryption header with the CRC's
  // two high bytes, and under another password both come out right only once in 65536 times.
  if (encrypted) {
    ZipCrypto::Header header;
    if (entry.compressed < header.size() || !ReadAt(dataStart, reinterpret_cast<char*>(header.data()), header.size()))
      return std::nullopt;
    ZipCrypto cipher(password);
    cipher.Decrypt(header.data(), header.size());
    if (header[10] != static_cast<unsigned char>(entry.crc >> 16) ||
        header[11] != static_cast<unsigned char>(entry.crc >> 24))
      return std::nullopt;
  }
  return entry;
}

}  // namespace tbm
