#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/zip/ZipWriter.h"

namespace tbm {

// The entries of the archive a new one replaces, as far as they can be taken over byte for
// byte. The archive is opened once, when this is made, and read through that handle, so it
// may be the very file the new archive will replace.
class PreviousEntries {
 public:
  // Reads the archive's central directory. An archive that cannot be opened or whose
  // directory cannot be followed offers no entries: its files are packed again.
  explicit PreviousEntries(const std::filesystem::path& archive);
  ~PreviousEntries();
  PreviousEntries(const PreviousEntries&) = delete;
  PreviousEntries& operator=(const PreviousEntries&) = delete;

  // The entry of that name (UTF-8) when it is in the form our writer gives it and may be
  // copied into an archive made with `password`: one entry of that name, stored under
  // nameBytes and utf8Flag, stored or deflated, no data descriptor, its local header agreeing
  // with the central directory (name, flags, method, CRC, sizes) and lying before the
  // directory, and encrypted with the traditional cipher under this very password (its
  // encryption header decrypts to the CRC's two high bytes) or, for no password, not
  // encrypted. Only the 12-byte header is read, never the data.
  std::optional<ZipWriter::CopiedEntry> Reusable(const std::string& name, const std::string& nameBytes, bool utf8Flag,
                                                 const std::string& password);

  // How many entries the directory lists, and where it starts (0 and 0 for an archive
  // that offers no entries).
  std::size_t EntryCount() const { return entryCount_; }
  std::uint64_t DirectoryStart() const { return directoryStart_; }

  std::FILE* File() const { return file_; }
  const std::string& ShownName() const { return shownName_; }
  // Lets go of the archive (before the new one takes its place).
  void Close();

 private:
  // An entry as the central directory records it.
  struct Central {
    std::string nameBytes;
    std::uint16_t madeBy = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint32_t external = 0;
    bool ambiguous = false;  // the name is held more than once
  };
  bool ReadDirectory();
  bool ReadAt(std::uint64_t offset, char* data, std::size_t size);
  std::optional<ZipWriter::CopiedEntry> Checked(const Central& entry, const std::string& password);

  std::string shownName_;
  std::FILE* file_ = nullptr;
  std::uint64_t fileSize_ = 0;
  std::uint64_t directoryStart_ = 0;
  std::size_t entryCount_ = 0;
  std::map<std::string, Central> byName_;  // by UTF-8 name
};

}  // namespace tbm
