#include "core/AppContext.h"

#include <cstdlib>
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

bool IsWritableFolder(const fs::path& folder) {
#if !defined(_WIN32)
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

void EmptyFolder(const fs::path& folder) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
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

fs::path DefaultAppDir(const fs::path& programFile) {
  std::error_code ec;
  fs::path folder = fs::absolute(programFile, ec).parent_path();
  if (!folder.empty() && IsWritableFolder(folder)) return folder;
#if defined(_WIN32)
  const char* base = std::getenv("LOCALAPPDATA");
  return fs::path(base ? base : ".") / "tbm";
#else
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return fs::path(xdg) / "tbm";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : ".") / ".local" / "share" / "tbm";
#endif
}

std::unique_ptr<AppContext> InitApplication(const fs::path& appDir) {
  auto context = std::make_unique<AppContext>();
  std::error_code ec;
  fs::create_directories(appDir, ec);
  context->AppDir = fs::absolute(appDir, ec);
  context->Settings = std::make_unique<IniFile>(context->AppDir / kSettingsFileName);
  // Decided on the file as it is under the lock: a copy starting at the same moment may
  // have just written the section.
  context->Settings->Update([](IniFile& settings) {
    if (settings.SectionExists(SectionOf(Setting::AppName))) return;
    for (Setting written : {Setting::AppName, Setting::AppVersion}) WriteSetting(settings, written, DefaultOf(written));
  });
  context->AppVersion = kAppVersion;
  context->AppName = kAppName;
  context->UserDataDir = context->AppDir / "UserData";
  context->TempDir = context->AppDir / "temp";
  context->LogFile = context->AppDir / kLogFileName;
  CreatePrivateFolder(context->UserDataDir);
  bool alone = AcquireRunLockAlone(context->AppDir, context->runLock_);
  if (alone) EmptyFolder(context->TempDir);
  CreatePrivateFolder(context->TempDir);
  context->SkinName = ReadSetting(*context->Settings, Setting::SkinName);
  return context;
}

}  // namespace tbm
