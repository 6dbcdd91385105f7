#include "core/zip/Extraction.h"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/Errors.h"
#include "core/Paths.h"
#include "core/zip/Catalogue.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

std::string SystemErrorText(int err) { return std::generic_category().message(err); }

}  // namespace

std::optional<fs::path> SafeEntryTarget(const fs::path& base, const std::string& name) {
  const std::optional<std::string> key = EntryKey(name);
  if (!key) return std::nullopt;
  // ResolveInside refuses what could still lead elsewhere (network paths, for one).
  return ResolveInside(base, *key);
}

void EnsureFoldersBelow(const fs::path& base, const fs::path& folder) {
  fs::path relative = folder.lexically_relative(base);
  fs::path current = base;
  for (const fs::path& segment : relative) {
    if (segment.empty() || segment == ".") continue;
    current /= segment;
    std::error_code ec;
    fs::file_status status = fs::symlink_status(current, ec);
    if (fs::is_symlink(status)) throw ArchiveError({ErrorKind::ExtractLinkInPath, PathToUtf8(current)});
    if (fs::is_directory(status)) continue;
    if (fs::exists(status)) throw ArchiveError({ErrorKind::FolderBlockedByFile, PathToUtf8(current)});
    if (!CreatePrivateFolder(current)) throw ArchiveError({ErrorKind::FolderUncreatable, PathToUtf8(current)});
  }
}

ExtractedFile::ExtractedFile(const fs::path& target) : target_(target), file_(Open(target)) {}

AtomicFile ExtractedFile::Open(const fs::path& target) {
  try {
    return AtomicFile(target, AtomicFile::Method::Unnamed, AtomicFile::Abandoned::Leave);
  } catch (const FileWriteError& e) {
    throw ArchiveError({ErrorKind::FileUnwritable, PathToUtf8(target), {}, e.Cause()});
  }
}

ExtractedFile::~ExtractedFile() = default;

void ExtractedFile::Write(const char* data, std::size_t size) {
  if (std::fwrite(data, 1, size, file_.Stream()) != size) Fail(SystemErrorText(errno));
}

void ExtractedFile::Commit() {
  // Extracted files are the working copy of an archive that stays where it is: what a crash
  // loses is extracted again at the next open, so the disk is not waited for.
  try {
    file_.Commit(AtomicFile::Durability::Scratch);
  } catch (const FileWriteError& e) {
    Fail(e.Cause());
  }
}

void ExtractedFile::Fail(const std::string& reason) const {
  throw ArchiveError({ErrorKind::FileUnwritable, PathToUtf8(target_), {}, reason});
}

}  // namespace tbm
