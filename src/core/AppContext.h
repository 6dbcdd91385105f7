#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "core/AppFolders.h"
#include "core/AppInfo.h"
#include "core/IniFile.h"

namespace tbm {

// The application context: the folders, settings and log that start-up decides, filled once
// by InitApplication. The desktop program and the command-line tool each make one at
// start-up and hand what the parts need to them; nothing reads it from a global.
struct AppContext {
  std::filesystem::path AppDir;       // where the settings file and the log live
  std::filesystem::path UserDataDir;  // default folder of bid documents
  std::filesystem::path TempDir;      // parent of all working folders
  std::filesystem::path LogFile;
  std::string AppVersion;
  std::string AppName;
  std::string SkinName;
  std::unique_ptr<IniFile> Settings;

  AppContext() = default;
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  // The password of tender files, working bid documents and the outer layer of formal bids.
  std::string ArchivePassword() const;

 private:
  friend std::unique_ptr<AppContext> InitApplication(const AppFolders& folders);
  int runLock_ = -1;  // shared while this copy of the program runs on AppDir
};

inline constexpr const char* kSettingsFileName = "tbm.ini";
inline constexpr const char* kLogFileName = "tbm.AppLOG";

// Fills a context for the folders: settings file in appDir (created with the Application
// section on first start), UserData and temp folders (owner-only), temp emptied unless
// another process of the program is running on the same appDir. The context holds appDir as
// running until it is destroyed.
std::unique_ptr<AppContext> InitApplication(const AppFolders& folders);
// The same for a portable copy's folders: UserData and temp inside appDir.
std::unique_ptr<AppContext> InitApplication(const std::filesystem::path& appDir);

}  // namespace tbm
