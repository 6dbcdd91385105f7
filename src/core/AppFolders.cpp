/*
 * Decides the three folders a run uses: the application folder, the default folder for bid
 * documents, and the parent of working folders. ChooseAppFolders checks first whether the program
 * sits in an installed layout, then whether its own folder is writable, and otherwise falls back
 * to per-user folders. On Linux the per-user folders follow the XDG base variables and the
 * desktop's user-dirs.dirs; on Windows they follow LOCALAPPDATA. Every environment read goes
 * through an EnvironmentLookup, so callers can supply variables other than the process's own.
 */
#include "core/AppFolders.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

#include "core/Paths.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgramFolderName = "tbm";
constexpr const char* kDocumentsSubfolder = "投标文件";

bool IsWritableFolder(const fs::path& folder) {
#if !defined(_WIN32)
  // access() checks against the real user's permissions, without creating anything. Windows
  // instead proves writability by creating and deleting a probe file.
  return access(folder.c_str(), W_OK) == 0;
#else
  std::error_code ec;
  fs::path probe = folder / ".tbm-write-probe";
  FILE* f = _wfopen(probe.c_str(), L"wb");
  if (!f) return false;
  fclose(f);
  fs::remove(probe, ec);
  return true;
#endif
}

#if !defined(_WIN32)
fs::path HomeFolder(const EnvironmentLookup& env) {
  // An empty HOME counts as unset.
  if (const std::string home = env("HOME"); !home.empty()) return PathFromUtf8(home);
  // Started without HOME (a service, a cron job): the account's own home folder.
  if (const passwd* account = getpwuid(getuid()); account && account->pw_dir) return account->pw_dir;
  return fs::current_path();
}

// An XDG base folder: the variable when it holds an absolute path (the standard ignores a
// relative one), else its default below the home folder.
fs::path BaseFolder(const EnvironmentLookup& env, const char* variable, const fs::path& home, const char* fallback) {
  // An unset variable reads as an empty, relative path, so it falls back too. For example,
  // XDG_DATA_HOME=data gives home/.local/share.
  const fs::path named = PathFromUtf8(env(variable));
  return named.is_absolute() ? named : home / fallback;
}

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  // A line of only blanks yields an empty view.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A value of user-dirs.dirs as the shell reads it: "$HOME/..." or an absolute path, in
// double quotes with backslash escapes. Anything else names no folder the desktop would use.
std::optional<fs::path> UserDirsValue(std::string_view value, const fs::path& home) {
  // Quotes are stripped only when both ends have one. A backslash makes the next character
  // literal, and a lone trailing backslash stays.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i)
    text += value[i] == '\\' && i + 1 < value.size() ? value[++i] : value[i];
  constexpr std::string_view kHome = "$HOME";
  // "$HOME" must be followed by the end or '/', so "$HOMEX/a" is not expanded. "$HOME/Docs" gives
  // home/Docs, and "$HOME" or "$HOME/" gives home itself.
  if (text.rfind(kHome, 0) == 0 && (text.size() == kHome.size() || text[kHome.size()] == '/')) {
    const std::string rest = text.substr(kHome.size());
    return rest.find_first_not_of('/') == std::string::npos ? home : home / PathFromUtf8(rest.substr(1));
  }
  if (!text.empty() && text.front() == '/') return PathFromUtf8(text);
  return std::nullopt;
}

// The last assignment of XDG_DOCUMENTS_DIR in the desktop's user-dirs.dirs, as sourcing the
// file in a shell would leave it.
std::optional<fs::path> ConfiguredDocumentsFolder(const fs::path& userDirsFile, const fs::path& home) {
  // A missing or unreadable file reads no lines and yields nullopt.
  std::ifstream in(userDirsFile);
  std::optional<fs::path> documents;
  for (std::string line; std::getline(in, line);) {
    const std::string_view text = Trimmed(line);
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    // Commented or indented-away lines fail the prefix test. A later valid assignment replaces an
    // earlier one, while an invalid later value leaves the earlier one in place.
    if (text.rfind(kKey, 0) != 0) continue;
    if (auto value = UserDirsValue(Trimmed(text.substr(kKey.size())), home)) documents = std::move(value);
  }
  return documents;
}
#endif

}  // namespace

EnvironmentLookup ProcessEnvironment() {
  return [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
}

AppFolders AppFoldersBeside(const fs::path& appDir) { return {appDir, appDir / "UserData", appDir / "temp", false}; }

#if !defined(_WIN32)

fs::path DocumentsFolder(const EnvironmentLookup& env) {
  const fs::path home = HomeFolder(env);
  const fs::path userDirs = BaseFolder(env, "XDG_CONFIG_HOME", home, ".config") / "user-dirs.dirs";
  const fs::path documents = ConfiguredDocumentsFolder(userDirs, home).value_or(home / "Documents");
  std::error_code ec;
  // When the home check cannot be made, equivalent returns false, so the folder is kept.
  if (!fs::is_directory(documents, ec) || fs::equivalent(documents, home, ec)) return {};
  return documents;
}

AppFolders UserAppFolders(const EnvironmentLookup& env) {
  const fs::path home = HomeFolder(env);
  const fs::path data = BaseFolder(env, "XDG_DATA_HOME", home, ".local/share") / kProgramFolderName;
  const fs::path cache = BaseFolder(env, "XDG_CACHE_HOME", home, ".cache") / kProgramFolderName;
  const fs::path documents = DocumentsFolder(env);
  // A person's own data folder is made owner-only at start, unlike a portable folder.
  return {data, documents.empty() ? data / "UserData" : documents / PathFromUtf8(kDocumentsSubfolder), cache / "temp",
          true};
}

#else

fs::path DocumentsFolder(const EnvironmentLookup&) { return {}; }

AppFolders UserAppFolders(const EnvironmentLookup& env) {
  const std::string base = env("LOCALAPPDATA");
  // Without LOCALAPPDATA this gives the relative ./tbm, which InitApplication makes absolute
  // against the current folder.
  return AppFoldersBeside(PathFromUtf8(base.empty() ? "." : base) / kProgramFolderName);
}

#endif

bool IsInstalledProgram(const fs::path& programFile) {
  std::error_code ec;
  const fs::path programDir = fs::absolute(programFile, ec).parent_path();
  // For /usr/bin/tbm-cli this tests /usr/share/tbm.
  return !programDir.empty() && fs::is_directory(programDir.parent_path() / "share" / kProgramFolderName, ec);
}

AppFolders ChooseAppFolders(const fs::path& programFile, const EnvironmentLookup& env) {
  if (IsInstalledProgram(programFile)) return UserAppFolders(env);
  std::error_code ec;
  const fs::path programDir = fs::absolute(programFile, ec).parent_path();
  // The layout is checked first because writability cannot tell the build tree from an installed
  // copy when run as root.
  if (!programDir.empty() && IsWritableFolder(programDir)) return AppFoldersBeside(programDir);
  return UserAppFolders(env);
}

}  // namespace tbm
