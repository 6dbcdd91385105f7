#include "core/AppContext.h"

#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "core/CommUtil.h"
#include "core/Paths.h"
#include "core/Settings.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

#if !defined(_WIN32)
// Every running copy of the program holds a shared lock on one file of the application
// folder. Only a process that can take the lock exclusively is alone, and only then may it
// empty temp: the folder holds the working folders of every other running copy. lockFd
// receives the file, which holds the shared lock while it stays open.
bool AcquireRunLockAlone(const fs::path& appDir, int& lockFd) {
  fs::path lockFile = appDir / "tbm.lock";
  lockFd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) return false;
  bool alone = flock(lockFd, LOCK_EX | LOCK_NB) == 0;
  flock(lockFd, LOCK_SH);  // converts the exclusive lock, or waits for nobody: shared locks coexist
  return alone;
}
#else
bool AcquireRunLockAlone(const fs::path&, int&) { return true; }
#endif

void EmptyFolder(const fs::path& folder) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// The settings and the log name the person's projects and folders. Files made by earlier
// versions (or copied in) may be readable by others: they are made the owner's alone.
void MakeOwnFilesPrivate(const AppFolders& folders, const fs::path& appDir) {
  std::error_code ec;
  if (folders.privateAppDir) RestrictToOwner(appDir);
  for (const char* name : {kSettingsFileName, kLogFileName})
    if (fs::exists(appDir / name, ec)) RestrictToOwner(appDir / name);
}

}  // namespace

AppContext::~AppContext() {
#if !defined(_WIN32)
  if (runLock_ >= 0) close(runLock_);
#endif
}

std::string AppContext::ArchivePassword() const {
  std::string password = Settings ? ReadSetting(*Settings, Setting::ArchivePassword) : std::string();
  return password.empty() ? DefaultOf(Setting::ArchivePassword) : password;
}

std::unique_ptr<AppContext> InitApplication(const fs::path& appDir) {
  return InitApplication(AppFoldersBeside(appDir));
}

std::unique_ptr<AppContext> InitApplication(const AppFolders& folders) {
  auto context = std::make_unique<AppContext>();
  std::error_code ec;
  CreatePrivateFolder(folders.appDir);
  context->AppDir = fs::absolute(folders.appDir, ec);
  MakeOwnFilesPrivate(folders, context->AppDir);
  context->Settings = std::make_unique<IniFile>(context->AppDir / kSettingsFileName);
  // Decided on the file as it is under the lock: a copy starting at the same moment may
  // have just written the section.
  context->Settings->Update([](IniFile& settings) {
    if (settings.SectionExists(SectionOf(Setting::AppName))) return;
    for (Setting written : {Setting::AppName, Setting::AppVersion}) WriteSetting(settings, written, DefaultOf(written));
  });
  context->AppVersion = kAppVersion;
  context->AppName = kAppName;
  context->UserDataDir = fs::absolute(folders.userDataDir, ec);
  context->TempDir = fs::absolute(folders.tempDir, ec);
  context->LogFile = context->AppDir / kLogFileName;
  CreatePrivateFolder(context->UserDataDir);
  bool alone = AcquireRunLockAlone(context->AppDir, context->runLock_);
  if (alone) EmptyFolder(context->TempDir);
  CreatePrivateFolder(context->TempDir);
  context->SkinName = ReadSetting(*context->Settings, Setting::SkinName);
  return context;
}

}  // namespace tbm
