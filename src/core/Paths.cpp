#include "core/Paths.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace tbm {

namespace fs = std::filesystem;

fs::path PathFromUtf8(std::string_view utf8) {
#if defined(_WIN32)
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
#else
  return fs::path(std::string(utf8));
#endif
}

std::string PathToUtf8(const fs::path& path) {
#if defined(_WIN32)
  auto u8 = path.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
#else
  return path.string();
#endif
}

std::optional<fs::path> ResolveInside(const fs::path& base, std::string_view relative) {
  std::vector<std::string> segments;
  std::string current;
  auto flush = [&]() -> bool {
    if (current.empty() || current == ".") {
      current.clear();
      return true;
    }
    if (current == "..") {
      if (segments.empty()) return false;
      segments.pop_back();
    } else {
      // A drive letter or stream name ("C:", "a:b") would leave the folder on Windows.
      if (current.find(':') != std::string::npos) return false;
      segments.push_back(current);
    }
    current.clear();
    return true;
  };
  if (relative.size() >= 2 && relative[1] == ':') return std::nullopt;
  // One leading separator is how documents write paths relative to their folder; two mean
  // a network path.
  if (relative.size() >= 2 && (relative[0] == '/' || relative[0] == '\\') &&
      (relative[1] == '/' || relative[1] == '\\'))
    return std::nullopt;
  for (char c : relative) {
    if (c == '\0') return std::nullopt;
    if (c == '/' || c == '\\') {
      if (!flush()) return std::nullopt;
    } else {
      current.push_back(c);
    }
  }
  if (!flush()) return std::nullopt;
  if (segments.empty()) return std::nullopt;
  fs::path result = base;
  for (const auto& s : segments) result /= PathFromUtf8(s);
  return result;
}

std::FILE* OpenStdioFile(const fs::path& path, const char* mode) {
#if defined(_WIN32)
  const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wideMode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

bool CreatePrivateFolder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  if (folder.has_parent_path() && !fs::exists(folder.parent_path(), ec)) {
    if (!CreatePrivateFolder(folder.parent_path())) return false;
  }
  fs::create_directory(folder, ec);
  // A name the system refuses (too long, say) must not throw past the caller's own message.
  if (ec && !fs::is_directory(folder, ec)) return false;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  return fs::is_directory(folder, ec);
}

bool RestrictToOwner(const fs::path& path) {
#if defined(_WIN32)
  // Windows files carry no rights of group and others; the user's profile folder keeps them.
  (void)path;
  return true;
#else
  std::error_code ec;
  fs::permissions(path, fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove, ec);
  return !ec;
#endif
}

fs::path AbsolutePathOf(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return path;
  const fs::path clean = absolute.lexically_normal();
  if (clean == absolute) return absolute;
  // Without ".." the clean form is the same file; with it, only when the file system agrees.
  const bool climbs = std::any_of(absolute.begin(), absolute.end(), [](const fs::path& step) { return step == ".."; });
  if (!climbs || fs::equivalent(absolute, clean, ec)) return clean;
  return absolute;
}

}  // namespace tbm
