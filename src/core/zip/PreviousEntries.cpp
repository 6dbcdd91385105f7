/*
 * Decides which entries of an earlier archive can be copied byte for byte into a new one. The
 * constructor opens the file through the catalogue and indexes each named non-folder entry by
 * name. Reusable checks that the stored name has the form EncodeEntryName gives, then Checked
 * reads the local header (and, for an encrypted entry, its encryption header) through the one open
 * handle and compares it with the catalogue. After Close the index is empty, so Reusable finds
 * nothing.
 */
#include "core/zip/PreviousEntries.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/Gbk.h"
#include "core/Paths.h"
#include "core/zip/ZipCrypto.h"
#include "core/zip/ZipEntryDecoder.h"
#include "core/zip/ZipFormat.h"

namespace tbm {

namespace fs = std::filesystem;
using namespace zipformat;

namespace {

// Flags an entry we can copy may carry: encryption, deflate's level hints and UTF-8 names.
constexpr std::uint16_t kCopyableFlags = kFlagEncrypted | 0x0006u | kFlagUtf8;

}  // namespace

EncodedName EncodeEntryName(const std::string& utf8) {
  // A name GBK can hold becomes GBK bytes with the flag clear; any other keeps its UTF-8 bytes
  // with the flag set.
  if (CanEncodeGbk(utf8)) return {Utf8ToGbk(utf8), false};
  return {utf8, true};
}

PreviousEntries::PreviousEntries(std::shared_ptr<const ArchiveCatalogue> catalogue)
    : shownName_(PathToUtf8(catalogue->File())), catalogue_(std::move(catalogue)), file_(catalogue_->OpenSame()) {
  Index();
}

PreviousEntries::~PreviousEntries() { Close(); }

void PreviousEntries::Index() {
  for (const CatalogueEntry& entry : catalogue_->Entries()) {
    if (entry.name.empty() || entry.Folder()) continue;
    // A name seen again is set to null and stays null for any later copy, so every entry of a
    // repeated name is refused rather than one being picked.
    auto [place, inserted] = byName_.emplace(entry.name, &entry);
    if (!inserted) place->second = nullptr;
  }
}

void PreviousEntries::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  byName_.clear();
}

bool PreviousEntries::ReadAt(std::uint64_t offset, char* data, std::size_t size) {
  const std::uint64_t fileSize = catalogue_->Identity().size;
  // Bounded by the size in the catalogue's identity, in a form where the subtraction cannot wrap:
  // with size 100, offset 90 and 20 bytes wanted, 20 > 10 refuses the read.
  if (offset > fileSize || size > fileSize - offset) return false;
  return SeekFile(file_, offset) == 0 && std::fread(data, 1, size, file_) == size;
}

std::optional<ZipWriter::CopiedEntry> PreviousEntries::Reusable(const std::string& name, const std::string& password) {
  const auto found = byName_.find(name);
  if (found == byName_.end() || !found->second) return std::nullopt;
  const CatalogueEntry& c = *found->second;
  const EncodedName stored = EncodeEntryName(name);
  if (c.nameBytes != stored.bytes || bool(c.flags & kFlagUtf8) != stored.utf8Flag) return std::nullopt;
  return Checked(c, password);
}

std::optional<ZipWriter::CopiedEntry> PreviousEntries::Checked(const CatalogueEntry& c, const std::string& password) {
  const bool encrypted = c.flags & kFlagEncrypted;
  // Any flag outside the copyable set, such as a data descriptor, refuses the entry; so does an
  // encrypted entry with no password or a plain entry with one.
  if ((c.flags & ~kCopyableFlags) != 0 || (c.method != kMethodStore && c.method != kMethodDeflate) ||
      encrypted == password.empty())
    return std::nullopt;
  if ((c.madeBy >> 8) == kHostUnix && IsUnixSymlink(c.external)) return std::nullopt;

  char local[kLocalHeaderSize];
  if (c.offset >= DirectoryStart() || !ReadAt(c.offset, local, sizeof local) || Le32(local) != kLocalSignature)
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
  // The local header must agree with the catalogue, and its name length must match before the name
  // is read.
  if (entry.flags != c.flags || entry.method != c.method || entry.crc != c.crc || nameLength != c.nameBytes.size())
    return std::nullopt;
  std::string nameAndExtra(nameLength + extraLength, '\0');
  if (!ReadAt(c.offset + kLocalHeaderSize, nameAndExtra.data(), nameAndExtra.size()) ||
      nameAndExtra.compare(0, nameLength, c.nameBytes) != 0)
    return std::nullopt;
  const Zip64Values large =
      ParseZip64Extra(nameAndExtra.substr(nameLength), size32 == kLarge, compressed32 == kLarge, false);
  // A missing ZIP64 value falls back to the complement of the catalogue's size, which can never
  // equal it, so the check below refuses the entry.
  entry.size = size32 == kLarge ? large.size.value_or(~c.size) : size32;
  entry.compressed = compressed32 == kLarge ? large.compressed.value_or(~c.compressed) : compressed32;
  if (entry.size != c.size || entry.compressed != c.compressed) return std::nullopt;

  const std::uint64_t dataStart = c.offset + kLocalHeaderSize + nameAndExtra.size();
  // The data must end at or before the directory; the compressed size, which for an encrypted
  // entry includes its 12-byte header, is checked without adding, so it cannot wrap.
  if (dataStart > DirectoryStart() || entry.compressed > DirectoryStart() - dataStart) return std::nullopt;
  entry.from = c.offset;
  // The copy spans header, name, extra field and data: at offset 1000 with a 10-byte name, no
  // extra field and 500 compressed bytes, the data starts at 1040 and the length is 540.
  entry.length = dataStart + entry.compressed - c.offset;

  // The password check of the cipher: our writer ends the encryption header with the CRC's
  // two high bytes, and under another password both come out right only once in 65536 times.
  if (encrypted) {
    ZipCrypto::Header header;
    if (entry.compressed < header.size() || !ReadAt(dataStart, reinterpret_cast<char*>(header.data()), header.size()))
      return std::nullopt;
    // A fresh cipher keyed from the password, since its state advances with each byte decrypted.
    ZipCrypto cipher(password);
    cipher.Decrypt(header.data(), header.size());
    if (header[10] != static_cast<unsigned char>(entry.crc >> 16) ||
        header[11] != static_cast<unsigned char>(entry.crc >> 24))
      return std::nullopt;
  }
  return entry;
}

}  // namespace tbm
