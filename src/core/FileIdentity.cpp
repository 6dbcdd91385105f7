/*
 * Reads a file's identity (volume or device, file index or inode, size, and modification and
 * change times) from the operating system, through Windows handles on Windows and through stat
 * elsewhere. The by-path and by-open-file lookups both feed one converter per platform, which
 * gives nothing for anything but a regular file. SettledIdentityOf adds a wait on the file-system
 * clock, so that an equal identity later means no write happened in between.
 */
#include "core/FileIdentity.h"

#include <chrono>
#include <thread>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#include <winternl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#endif

namespace tbm {

#if defined(_WIN32)

namespace {

// FILE_BASIC_INFO's times count 100 ns steps since 1601.
void SplitFileTime(LARGE_INTEGER time, std::int64_t& seconds, std::uint32_t& nanoseconds) {
  // E.g. a QuadPart of 123456789 gives 12 seconds and 3456789 × 100 = 345678900 ns; seconds stay
  // counted from 1601, which holds because they are only compared with values from this same
  // clock.
  seconds = time.QuadPart / 10000000;
  nanoseconds = static_cast<std::uint32_t>(time.QuadPart % 10000000) * 100u;
}

// The system time file times are taken from, in the same form.
std::pair<std::int64_t, std::uint32_t> FileClockNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  LARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = static_cast<LONG>(now.dwHighDateTime);
  std::pair<std::int64_t, std::uint32_t> split;
  SplitFileTime(ticks, split.first, split.second);
  return split;
}

// The identity of the open file behind a handle.
std::optional<FileIdentity> IdentityOfHandle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO times{};
  const bool known = GetFileInformationByHandle(file, &info) &&
                     GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times);
  // Directories and reparse points, links among them, give nothing, matching the POSIX rule of
  // regular files only.
  if (!known || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return std::nullopt;
  FileIdentity identity;
  identity.device = info.dwVolumeSerialNumber;
  identity.inode = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  identity.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  SplitFileTime(times.LastWriteTime, identity.modifiedSeconds, identity.modifiedNanoseconds);
  SplitFileTime(times.ChangeTime, identity.changedSeconds, identity.changedNanoseconds);
  return identity;
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  // Opens for attributes only and shares everything, so other programs are not blocked;
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so IdentityOfHandle
  // refuses it.
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileIdentity> identity = IdentityOfHandle(file);
  CloseHandle(file);
  return identity;
}

std::optional<FileIdentity> IdentityOfOpen(std::FILE* file) {
  // The handle belongs to the FILE, so it is not closed here.
  const intptr_t handle = _get_osfhandle(_fileno(file));
  if (handle == -1) return std::nullopt;
  return IdentityOfHandle(reinterpret_cast<HANDLE>(handle));
}

#else

namespace {

// The coarse clock the kernel stamps files with (a finer stamp is never behind it).
std::pair<std::int64_t, std::uint32_t> FileClockNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return {now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)};
}

std::optional<FileIdentity> IdentityOfStat(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.inode = static_cast<std::uint64_t>(st.st_ino);
  identity.size = static_cast<std::uint64_t>(st.st_size);
  identity.modifiedSeconds = st.st_mtim.tv_sec;
  identity.modifiedNanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  identity.changedSeconds = st.st_ctim.tv_sec;
  identity.changedNanoseconds = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
  return identity;
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  struct stat st;
  // AT_SYMLINK_NOFOLLOW stats a link itself, which S_ISREG then refuses.
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return IdentityOfStat(st);
}

std::optional<FileIdentity> IdentityOfOpen(std::FILE* file) {
  struct stat st;
  if (::fstat(::fileno(file), &st) != 0) return std::nullopt;
  return IdentityOfStat(st);
}

#endif

std::optional<FileIdentity> SettledIdentityOf(const std::filesystem::path& path) {
  const std::optional<FileIdentity> identity = IdentityOf(path);
  if (!identity) return std::nullopt;
  const std::pair<std::int64_t, std::uint32_t> changed{identity->changedSeconds, identity->changedNanoseconds};
  // A tick is a few milliseconds; a change time further ahead means a clock set back.
  for (int waited = 0; FileClockNow() <= changed; ++waited) {
    // After 100 sleeps of at least 1 ms each, the change time is taken to lie ahead of the clock.
    if (waited == 100) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Returns the identity read before the wait, not a fresh one.
  return identity;
}

}  // namespace tbm
