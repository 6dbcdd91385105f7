#pragma once
#include <filesystem>
#include <functional>
#include <string>

namespace tbm {

// The three folders a running copy of the program works in.
struct AppFolders {
  std::filesystem::path appDir;       // settings file, log, lock, demo tokens
  std::filesystem::path userDataDir;  // default folder of bid documents
  std::filesystem::path tempDir;      // parent of all working folders; emptied at a lone start
  // appDir holds this person's data only (not the program itself), so an existing one is
  // made the owner's alone at start too; a portable copy's folder is left as it is.
  bool privateAppDir = false;
};

// Reads one environment variable; an unset variable reads as empty text.
using EnvironmentLookup = std::function<std::string(const char* name)>;

// The variables of this process.
EnvironmentLookup ProcessEnvironment();

// A portable copy's folders: everything in one folder, bid documents in its "UserData" and
// working folders in its "temp" (the build tree, a copy on a USB stick, --app-dir).
AppFolders AppFoldersBeside(const std::filesystem::path& appDir);

// Where the person's documents go, as the desktop's user-dirs.dirs names it
// (XDG_DOCUMENTS_DIR, as xdg-user-dir DOCUMENTS reads it), else ~/Documents. Empty when
// that names the home folder itself (the desktop's way to say "none") or does not exist.
std::filesystem::path DocumentsFolder(const EnvironmentLookup& env);

// An installed copy's folders, per user: settings, log and demo tokens in
// $XDG_DATA_HOME/tbm; bid documents in "投标文件" inside the documents folder when there is
// one, else in the data folder's "UserData"; working folders in $XDG_CACHE_HOME/tbm/temp.
AppFolders UserAppFolders(const EnvironmentLookup& env);

// True when programFile lies in an installed layout: <prefix>/bin/<program> beside
// <prefix>/share/tbm. The build tree has no share/tbm beside its bin/.
bool IsInstalledProgram(const std::filesystem::path& programFile);

// The folders for a program file: an installed copy's per-user folders; otherwise the
// program's own folder when it is writable (the build tree, a portable copy), and the
// per-user folders when it is not. Whether a folder is writable cannot tell an installed copy
// from the build tree (to root every folder is), so the layout decides first.
AppFolders ChooseAppFolders(const std::filesystem::path& programFile, const EnvironmentLookup& env);

}  // namespace tbm
