#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace tbm {

// What tells one state of a file from another without reading it: which file it is (device
// and inode, so a file replaced by another under the same name differs) and when its content
// or its inode last changed, to the nanosecond. Any write changes the change time, which no
// program can set back (unlike the modification time), so a file whose identity is the same
// as before has not been written meanwhile.
//
// On Windows the volume serial number and the 64-bit file index stand for device and inode,
// and the last write and change times (100 ns steps) for the two times.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::uint32_t modifiedNanoseconds = 0;
  std::int64_t changedSeconds = 0;
  std::uint32_t changedNanoseconds = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the regular file at path (symbolic links are not followed); nothing when
// there is none.
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

// The identity of the regular file open as `file`: what was opened, whatever has its name now.
std::optional<FileIdentity> IdentityOfOpen(std::FILE* file);

// IdentityOf, returned once the clock the file system stamps files with has passed the
// file's change time. That clock advances in ticks of a few milliseconds on many systems
// (Linux before multigrain time stamps), and a write within the tick of the change time seen
// would leave the identity as it was; after the wait (at most about a tick) any write shows.
// So a file whose content is read after this call and whose identity is the same later has
// not been written since. Nothing when the file is not there, or when its change time lies
// ahead of the clock (the clock was set back): such a file cannot be vouched for.
std::optional<FileIdentity> SettledIdentityOf(const std::filesystem::path& path);

}  // namespace tbm
