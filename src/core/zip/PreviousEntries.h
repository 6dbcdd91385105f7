#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/zip/Catalogue.h"
#include "core/zip/ZipWriter.h"

namespace tbm {

// The stored form of an entry name: GBK without the UTF-8 flag, as tools on Chinese Windows
// read names, whenever GBK can hold the name; flagged UTF-8 otherwise.
struct EncodedName {
  std::string bytes;
  bool utf8Flag = false;
};
EncodedName EncodeEntryName(const std::string& utf8);

// The entries of the archive a new one replaces, as far as they can be taken over byte for
// byte: those of its catalogue as decided when it was opened, never a directory read again.
// The archive is opened once, when this is made, and read through that handle, so it may be
// the very file the new archive will replace.
class PreviousEntries {
 public:
  // Opens the archive the catalogue was read from. Throws ArchiveError (ArchiveChangedOutside)
  // when the file under its name is no longer that one: nothing may be copied from another.
  explicit PreviousEntries(std::shared_ptr<const ArchiveCatalogue> catalogue);
  ~PreviousEntries();
  PreviousEntries(const PreviousEntries&) = delete;
  PreviousEntries& operator=(const PreviousEntries&) = delete;

  // The entry of that name (UTF-8, the catalogue's name) when it is in the form our writer
  // gives it and may be copied into an archive made with `password`: one entry of that name,
  // stored under the name's own form (EncodeEntryName), stored or deflated, no data
  // descriptor, no link, its local header agreeing with the catalogue (name, flags, method,
  // CRC, sizes) and lying before the directory, and encrypted with the traditional cipher under
  // this very password (its encryption header decrypts to the CRC's two high bytes) or, for no
  // password, not encrypted. Only the headers are read, never the data.
  std::optional<ZipWriter::CopiedEntry> Reusable(const std::string& name, const std::string& password);

  // How many entries the catalogue lists, and where its directory starts.
  std::size_t EntryCount() const { return catalogue_->Entries().size(); }
  std::uint64_t DirectoryStart() const { return catalogue_->DirectoryStart(); }

  std::FILE* File() const { return file_; }
  const std::string& ShownName() const { return shownName_; }
  // Lets go of the archive (before the new one takes its place).
  void Close();

 private:
  void Index();
  bool ReadAt(std::uint64_t offset, char* data, std::size_t size);
  std::optional<ZipWriter::CopiedEntry> Checked(const CatalogueEntry& entry, const std::string& password);

  std::string shownName_;
  std::shared_ptr<const ArchiveCatalogue> catalogue_;
  std::FILE* file_ = nullptr;
  std::map<std::string, const CatalogueEntry*> byName_;  // by name; null: held more than once
};

}  // namespace tbm
