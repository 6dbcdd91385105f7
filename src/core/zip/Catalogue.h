#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/FileIdentity.h"

namespace tbm {

// An entry as the catalogue of its archive records it.
struct CatalogueEntry {
  // The one name every later use goes by (see EntryKey); empty when the stored name names
  // nothing that may be written (refused wherever the entry is to be extracted).
  std::string name;
  std::string storedName;  // UTF-8, as stored: for messages
  std::string nameBytes;   // the stored bytes
  std::uint16_t madeBy = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t external = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;  // of its local header

  bool Folder() const { return !storedName.empty() && storedName.back() == '/'; }
};

// An archive's catalogue as decided when it was opened: one end record, read alike by libzip
// (which extracts) and by our own reader of the directory (which the copying save goes by),
// every name in its one form. Everything later (extraction, the copying save, conversion,
// generation) uses this decision and reads the file only through handles that are checked to be
// the very file it was made from.
class ArchiveCatalogue {
 public:
  ArchiveCatalogue(std::filesystem::path file, FileIdentity identity, std::vector<CatalogueEntry> entries,
                   std::uint64_t directoryStart)
      : file_(std::move(file)), identity_(identity), entries_(std::move(entries)), directoryStart_(directoryStart) {}

  const std::filesystem::path& File() const { return file_; }
  const FileIdentity& Identity() const { return identity_; }
  const std::vector<CatalogueEntry>& Entries() const { return entries_; }
  std::uint64_t DirectoryStart() const { return directoryStart_; }

  // Whether the file under the catalogue's name is still the one it was read from.
  bool StillInPlace() const;
  // The archive file opened for reading, checked to be the one the catalogue was read from;
  // throws ArchiveError (ArchiveChangedOutside) when another file has taken its name or it was
  // written since, or when it cannot be opened.
  std::FILE* OpenSame() const;

 private:
  std::filesystem::path file_;
  FileIdentity identity_;
  std::vector<CatalogueEntry> entries_;
  std::uint64_t directoryStart_;
};

// The central directory as our own reader finds it: by the one end record from which a record
// and its comment reach exactly to the end of the file. Throws ArchiveError
// (ArchiveCatalogueAmbiguous) when more than one end record does, for then readers may disagree
// on which directory the archive has; nothing when the directory cannot be followed. Names are
// left undecided (name empty, storedName decoded by the UTF-8 flag).
struct CentralDirectory {
  std::vector<CatalogueEntry> entries;
  std::uint64_t start = 0;
};
std::optional<CentralDirectory> ReadCentralDirectory(std::FILE* file, std::uint64_t fileSize,
                                                     const std::string& shownName);

// The one form of an entry name (UTF-8): "./" and empty segments dropped, and the dots and
// spaces that Windows drops from the end of each segment, so that every reader and every file
// system takes it for the same file; a folder keeps its final "/". Nothing when the name leaves
// its folder, is absolute, carries a drive letter, a stream name (":") or a backslash, has a
// segment that is only dots or spaces, or has the form of a partial file (AtomicFile). The
// empty text for a folder naming the base itself ("./").
std::optional<std::string> EntryKey(const std::string& name);

// Names that a file system which ignores letter case takes for the same file give the same
// text here (ASCII and full-width Latin letters folded).
std::string CaseFolded(const std::string& name);

}  // namespace tbm
