/*
 * Finds a zip archive's central directory from the single end record that reaches exactly to the
 * file's end, following the Zip64 locator and record when the end record's fields are saturated.
 * It then decodes each central header into a CatalogueEntry, with values from the Zip64 extra
 * field applied. EntryKey reduces an entry name to one form or refuses it, and CaseFolded gives
 * the text that case-insensitive file systems compare. ArchiveCatalogue's checks compare the file
 * now under its path, or an opened handle, with the identity recorded when the catalogue was made.
 */
#include "core/zip/Catalogue.h"

#include <algorithm>
#include <string_view>

#include "core/AtomicFile.h"
#include "core/Errors.h"
#include "core/Paths.h"
#include "core/zip/ZipEntryDecoder.h"
#include "core/zip/ZipFormat.h"
#include "core/zip/ZipWriter.h"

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

bool ReadAt(std::FILE* file, std::uint64_t fileSize, std::uint64_t offset, char* data, std::size_t size) {
  // Written as a subtraction so offset plus size cannot overflow; the first test makes fileSize -
  // offset non-negative. With fileSize 100, offset 90 and size 20, 20 > 10 refuses the read.
  if (offset > fileSize || size > fileSize - offset) return false;
  return SeekFile(file, offset) == 0 && std::fread(data, 1, size, file) == size;
}

// Where the end record starts in tail (the file's last bytes): the one signature from which a
// record and its comment reach exactly to the end of the file.
std::optional<std::size_t> EndRecordIn(const std::string& tail, const std::string& shownName) {
  std::optional<std::size_t> found;
  for (std::size_t at = tail.find(std::string_view("PK\x05\x06", 4)); at != std::string::npos;
       at = tail.find(std::string_view("PK\x05\x06", 4), at + 1)) {
    // The comment length is at offset 20 of the record. With a 100-byte tail, a signature at 70
    // and a comment length of 8, 70+22+8 = 100, so it is accepted; any other match is skipped.
    if (at + kEndRecordSize > tail.size() || at + kEndRecordSize + Le16(&tail[at + 20]) != tail.size()) continue;
    // A second match throws rather than picking one, since each candidate would lead to a
    // different directory.
    if (found) throw ArchiveError({ErrorKind::ArchiveCatalogueAmbiguous, shownName});
    found = at;
  }
  return found;
}

// Windows takes these off the end of every segment of a path.
bool DroppedAtEnd(char c) { return c == '.' || c == ' '; }

}  // namespace

std::optional<CentralDirectory> ReadCentralDirectory(std::FILE* file, std::uint64_t fileSize,
                                                     const std::string& shownName) {
  // The largest end record is 22 bytes plus a 65535-byte comment, so this tail always holds it; a
  // smaller file is read whole.
  const std::size_t tailSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndRecordSize + kMaxComment));
  std::string tail(tailSize, '\0');
  if (tailSize < kEndRecordSize || !ReadAt(file, fileSize, fileSize - tailSize, tail.data(), tailSize))
    return std::nullopt;
  const std::optional<std::size_t> end = EndRecordIn(tail, shownName);
  if (!end) return std::nullopt;
  // Turns the position within the tail into an offset within the file.
  const std::uint64_t endOffset = fileSize - tailSize + *end;
  std::uint64_t count = Le16(&tail[*end + 10]);
  std::uint64_t directorySize = Le32(&tail[*end + 12]);
  std::uint64_t directoryStart = Le32(&tail[*end + 16]);
  std::uint64_t directoryEnd = endOffset;
  // A saturated field means the real values are in the Zip64 end record, whose locator must sit
  // directly before the end record.
  if (count == kLargeCount || directorySize == kLarge || directoryStart == kLarge) {
    char locator[kLocatorSize];
    if (endOffset < kLocatorSize || !ReadAt(file, fileSize, endOffset - kLocatorSize, locator, kLocatorSize) ||
        Le32(locator) != kZip64LocatorSignature)
      return std::nullopt;
    const std::uint64_t zip64End = Le64(locator + 8);
    char record[kZip64EndSize];
    // The Zip64 record must start before the locator; ReadAt refuses one that runs past the file's
    // end.
    if (zip64End > endOffset - kLocatorSize || !ReadAt(file, fileSize, zip64End, record, kZip64EndSize) ||
        Le32(record) != kZip64EndSignature)
      return std::nullopt;
    count = Le64(record + 32);
    directorySize = Le64(record + 40);
    directoryStart = Le64(record + 48);
    // With Zip64, the directory must end where the Zip64 end record begins rather than at the end
    // record.
    directoryEnd = zip64End;
  }
  // The directory must fill the whole span up to its end record with nothing between. The 64 MiB
  // cap bounds the allocation below.
  if (directoryStart > directoryEnd || directorySize != directoryEnd - directoryStart || directorySize > kMaxDirectory)
    return std::nullopt;
  std::string directory(static_cast<std::size_t>(directorySize), '\0');
  if (!ReadAt(file, fileSize, directoryStart, directory.data(), directory.size())) return std::nullopt;

  CentralDirectory read;
  read.start = directoryStart;
  std::size_t at = 0;
  // The count comes from the end record. A count larger than the headers present fails the bounds
  // check and yields nothing.
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at + kCentralHeaderSize > directory.size() || Le32(&directory[at]) != kCentralSignature) return std::nullopt;
    const char* h = &directory[at];
    CatalogueEntry c;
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
    if (at + recordLength > directory.size()) return std::nullopt;
    c.nameBytes = directory.substr(at + kCentralHeaderSize, nameLength);
    const std::string extra = directory.substr(at + kCentralHeaderSize + nameLength, extraLength);
    // The extra field is searched only for fields that hold the saturated value; a missing value
    // fails the whole read.
    const Zip64Values large = ParseZip64Extra(extra, c.size == kLarge, c.compressed == kLarge, c.offset == kLarge);
    if ((c.size == kLarge && !large.size) || (c.compressed == kLarge && !large.compressed) ||
        (c.offset == kLarge && !large.offset))
      return std::nullopt;
    c.size = large.size.value_or(c.size);
    c.compressed = large.compressed.value_or(c.compressed);
    c.offset = large.offset.value_or(c.offset);
    // name stays empty here and is decided later; only the UTF-8 flag bit chooses how the bytes
    // are decoded.
    c.storedName = DecodeStoredName(c.nameBytes, c.flags & kFlagUtf8);
    at += recordLength;
    read.entries.push_back(std::move(c));
  }
  return read;
}

std::optional<std::string> EntryKey(const std::string& name) {
  // A backslash or colon anywhere refuses the name, and so does a leading "/".
  if (name.empty() || name.front() == '/' || name.find_first_of("\\:") != std::string::npos) return std::nullopt;
  const bool folder = name.back() == '/';
  std::string key;
  std::string_view rest = name;
  std::string_view last;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // "a//./b" gives the key "a/b".
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return std::nullopt;
    while (!segment.empty() && DroppedAtEnd(segment.back())) segment.remove_suffix(1);
    // A segment of only dots or spaces, such as "...", is emptied by the trimming and refused; "a.
    // " becomes "a".
    if (segment.empty()) return std::nullopt;
    if (!key.empty()) key += '/';
    key += segment;
    last = segment;
  }
  // "./" gives the empty key for a folder, but "." gives nothing.
  if (key.empty()) return folder ? std::optional<std::string>(std::string()) : std::nullopt;
  // A name in the form of a partial file could stand for the file another member is written
  // to while it is extracted.
  if (IsPartialFileName(std::string(last))) return std::nullopt;
  return folder ? key + '/' : key;
}

std::string CaseFolded(const std::string& name) {
  std::string folded;
  folded.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') {
      folded += static_cast<char>(c - 'A' + 'a');
      continue;
    }
    // Full-width Ａ-Ｚ (EF BC A1-BA) fold to ａ-ｚ (EF BD 81-9A).
    if (c == 0xEF && i + 2 < name.size() && static_cast<unsigned char>(name[i + 1]) == 0xBC) {
      const unsigned char third = static_cast<unsigned char>(name[i + 2]);
      if (third >= 0xA1 && third <= 0xBA) {
        folded += "\xEF\xBD";
        // For example, EF BC A3 becomes EF BD 83, since 0xA3 - 0xA1 + 0x81 = 0x83.
        folded += static_cast<char>(third - 0xA1 + 0x81);
        i += 2;
        continue;
      }
    }
    // Other bytes, including the rest of any multi-byte UTF-8 character, are copied unchanged.
    folded += static_cast<char>(c);
  }
  return folded;
}

bool ArchiveCatalogue::StillInPlace() const { return IdentityOf(file_) == identity_; }

std::FILE* ArchiveCatalogue::OpenSame() const {
  std::FILE* file = OpenStdioFile(file_, "rb");
  // The identity is checked on the opened handle, so reads through it come from the checked file
  // even if the path is later replaced.
  if (file && IdentityOfOpen(file) == identity_) return file;
  if (file) std::fclose(file);
  throw ArchiveError({ErrorKind::ArchiveChangedOutside, PathToUtf8(file_)});
}

}  // namespace tbm
