#pragma once
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tbm {

// Texts inside the program are UTF-8; these convert at the file system boundary so the same
// code works where paths are wide strings.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// Resolves a relative path taken from a document or an archive (with "/" or "\" separators,
// an optional leading separator) below base. Returns nothing when the text is absolute,
// carries a drive letter, contains a ".." or empty segment that would leave base, or names
// base itself. The result is base / the cleaned segments.
std::optional<std::filesystem::path> ResolveInside(const std::filesystem::path& base, std::string_view relative);

// fopen for a path: the wide form on Windows so that any file name opens. mode is one of
// "rb", "wb".
std::FILE* OpenStdioFile(const std::filesystem::path& path, const char* mode);

// Creates the folder and its missing parents readable by the owner only (where the system
// knows permissions). Returns true when the folder exists afterwards.
bool CreatePrivateFolder(const std::filesystem::path& folder);

// Takes every right of group and others from an existing file or folder (where the system
// knows permissions); the owner's rights stay. Returns false when they could not be taken.
bool RestrictToOwner(const std::filesystem::path& path);

// A path named by the person (a command-line argument) made absolute against the current
// folder, so it still names the same file after the current folder changes. "." and ".."
// steps are dropped where that names the same file (a ".." after a symbolic link does not).
std::filesystem::path AbsolutePathOf(const std::filesystem::path& path);

}  // namespace tbm
