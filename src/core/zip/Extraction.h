#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "core/AtomicFile.h"

// Writing entries below the folder they are extracted into; shared by the reader of archive
// files and the reader of archives that arrive front to back.
namespace tbm {

// Where an entry lands below base (by its name's one form, EntryKey), or nothing when its name
// must not be written at all.
std::optional<std::filesystem::path> SafeEntryTarget(const std::filesystem::path& base, const std::string& name);

// Creates the folders from base down to folder, owner-only. An existing link on the way
// could lead outside base, so it stops the extraction. Throws ArchiveError.
void EnsureFoldersBelow(const std::filesystem::path& base, const std::filesystem::path& folder);

// An extracted file, written without a name where the system allows (else under a hidden name
// with a random part, created exclusively) and moved over its target when complete: an
// interruption never leaves a truncated file under the real name, and no entry of an archive
// can name the partial file of another (names of that form are refused), so members extracted
// side by side never write into, commit or remove each other's files. Without Commit the
// partial file is removed. Every failure throws ArchiveError naming the target.
class ExtractedFile {
 public:
  explicit ExtractedFile(const std::filesystem::path& target);
  ~ExtractedFile();
  ExtractedFile(const ExtractedFile&) = delete;
  ExtractedFile& operator=(const ExtractedFile&) = delete;

  void Write(const char* data, std::size_t size);
  void Commit();

 private:
  [[noreturn]] void Fail(const std::string& reason) const;
  static AtomicFile Open(const std::filesystem::path& target);

  std::filesystem::path target_;
  AtomicFile file_;
};

}  // namespace tbm
