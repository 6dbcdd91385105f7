#pragma once
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

// Writing entries below the folder they are extracted into; shared by the reader of archive
// files and the reader of archives that arrive front to back.
namespace tbm {

// Where an entry lands below base, or nothing when its name must not be written at all.
std::optional<std::filesystem::path> SafeEntryTarget(const std::filesystem::path& base, const std::string& name);

// Creates the folders from base down to folder, owner-only. An existing link on the way
// could lead outside base, so it stops the extraction. Throws ArchiveError.
void EnsureFoldersBelow(const std::filesystem::path& base, const std::filesystem::path& folder);

// An extracted file, written under a free name of its own beside its target and renamed when
// complete, so an interruption never leaves a truncated file under the real name. Without
// Commit the partial file is removed. Every failure throws ArchiveError naming the target.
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

  std::filesystem::path target_;
  std::filesystem::path partial_;
  std::FILE* file_ = nullptr;
  bool committed_ = false;
};

}  // namespace tbm
