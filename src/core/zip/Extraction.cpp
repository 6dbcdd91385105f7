#include "core/zip/Extraction.h"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/Errors.h"
#include "core/Paths.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

std::string SystemErrorText(int err) { return std::generic_category().message(err); }

// A free name beside target for the file while it is written.
fs::path UnusedNameBeside(const fs::path& target, const std::string& suffix) {
  for (int i = 0;; ++i) {
    fs::path candidate = target;
    candidate += i == 0 ? suffix : suffix + std::to_string(i);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace

// ResolveInside already refuses drive letters, ".." past the top and network paths; an
// archive name must in addition be relative and use "/" only, because a backslash inside a
// name is a separator on Windows and an ordinary character here.
std::optional<fs::path> SafeEntryTarget(const fs::path& base, const std::string& name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  if (name.find('\\') != std::string::npos) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  std::string_view relative = name;
  if (relative.back() == '/') relative.remove_suffix(1);
  return ResolveInside(base, relative);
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

ExtractedFile::ExtractedFile(const fs::path& target)
    : target_(target), partial_(UnusedNameBeside(target, ".part")), file_(OpenStdioFile(partial_, "wb")) {
  if (!file_) Fail(SystemErrorText(errno));
}

ExtractedFile::~ExtractedFile() {
  if (file_) std::fclose(file_);
  std::error_code ec;
  if (!committed_) fs::remove(partial_, ec);
}

void ExtractedFile::Write(const char* data, std::size_t size) {
  if (std::fwrite(data, 1, size, file_) != size) Fail(SystemErrorText(errno));
}

void ExtractedFile::Commit() {
  if (std::fclose(std::exchange(file_, nullptr)) != 0) Fail(SystemErrorText(errno));
  std::error_code ec;
  fs::rename(partial_, target_, ec);
  if (ec) Fail(ec.message());
  committed_ = true;
}

void ExtractedFile::Fail(const std::string& reason) const {
  throw ArchiveError({ErrorKind::FileUnwritable, PathToUtf8(target_), {}, reason});
}

}  // namespace tbm
