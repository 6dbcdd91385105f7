#include "core/AtomicFile.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/Paths.h"
#include "core/SecureRandom.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartialMarker = ".tbm-partial-";
constexpr std::size_t kRandomDigits = 12;
// Partial files end with their target's extension, unless it is longer than this.
constexpr std::size_t kMaxSuffix = 32;
// File names are limited to 255 bytes on the usual file systems; a long target name is cut
// (at a character boundary) so that its partial name still fits.
constexpr std::size_t kNameLimit = 255;
// A partial file is created first and locked a moment later; a cleaner that comes in between
// must not take a brand-new empty file for an abandoned one.
constexpr auto kFreshEmptyFile = std::chrono::minutes(1);

std::string SystemText(int error) { return std::generic_category().message(error); }

std::string RandomDigits() {
  unsigned char bytes[kRandomDigits / 2];
  SecureRandomBytes(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  for (unsigned char b : bytes) {
    digits += kHex[b >> 4];
    digits += kHex[b & 0x0F];
  }
  return digits;
}

// The extension of a target, which its partial files end with too, so that what goes by the
// extension (a checker, a file manager) takes them for what they will be.
std::string PartialSuffix(const fs::path& targetName) {
  const std::string extension = PathToUtf8(targetName.extension());
  return extension.size() <= kMaxSuffix ? extension : std::string();
}

// ".<target name>.tbm-partial-": every partial file of one target starts with this.
std::string PartialPrefix(const fs::path& targetName) {
  std::string name = PathToUtf8(targetName);
  const std::size_t room = kNameLimit - 1 - kPartialMarker.size() - kRandomDigits - PartialSuffix(targetName).size();
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return "." + name + std::string(kPartialMarker);
}

// ".<target name>.tbm-partial-<random digits><extension>": a free name for a partial file.
std::string NewPartialName(const fs::path& targetName) {
  return PartialPrefix(targetName) + RandomDigits() + PartialSuffix(targetName);
}

bool IsRandomDigits(std::string_view text) {
  return text.size() == kRandomDigits && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Whether name is a partial file of the target whose prefix and suffix are given, or of any
// target when the prefix is empty. Names without the suffix are those of earlier versions.
bool IsPartialName(const std::string& name, const std::string& prefix, const std::string& suffix) {
  if (prefix.empty()) {
    const std::size_t marker = name.rfind(kPartialMarker);
    if (name.size() <= 1 || name[0] != '.' || marker == std::string::npos) return false;
    const std::size_t digits = marker + kPartialMarker.size();
    const std::string_view rest = std::string_view(name).substr(std::min(name.size(), digits + kRandomDigits));
    return IsRandomDigits(std::string_view(name).substr(digits, kRandomDigits)) &&
           (rest.empty() || (rest[0] == '.' && rest.size() <= kMaxSuffix));
  }
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string_view rest = std::string_view(name).substr(prefix.size());
  return IsRandomDigits(rest.substr(0, kRandomDigits)) &&
         (rest.size() == kRandomDigits || rest.substr(kRandomDigits) == suffix);
}

fs::path FolderOf(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

#if !defined(_WIN32)

// Removes one abandoned partial file: only when no writer holds its lock, and only the file
// that was locked (the name may have been taken over meanwhile).
bool RemoveIfAbandoned(const fs::path& folder, const std::string& name) {
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return false;
  const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ::close(folderFd);
    return false;
  }
  bool removed = false;
  struct stat locked {};
  if (::fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    const auto modified = std::chrono::system_clock::from_time_t(locked.st_mtime);
    const bool freshAndEmpty = locked.st_size == 0 && std::chrono::system_clock::now() - modified < kFreshEmptyFile;
    struct stat named {};
    if (!freshAndEmpty && ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == locked.st_dev && named.st_ino == locked.st_ino)
      removed = ::unlinkat(folderFd, name.c_str(), 0) == 0;
  }
  ::close(fd);
  ::close(folderFd);
  return removed;
}

#else

// A file that its writer still has open cannot be deleted on Windows.
bool RemoveIfAbandoned(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  return fs::remove(folder / PathFromUtf8(name), ec);
}

#endif

}  // namespace

FileWriteError::FileWriteError(const fs::path& target, const std::string& reason)
    : TbmError({ErrorKind::FileUnwritable, PathToUtf8(target), {}, reason}) {}

#if !defined(_WIN32)

AtomicFile::AtomicFile(const fs::path& target, Method method, Abandoned abandoned) : target_(target) {
  try {
    Open(method, abandoned);
  } catch (...) {
    Discard();
    throw;
  }
}

void AtomicFile::Open(Method method, Abandoned abandoned) {
  const fs::path folder = FolderOf(target_);
  folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) Fail(errno);
  if (abandoned == Abandoned::Remove) RemoveAbandonedPartials(folder, target_.filename());

  int fd = -1;
#if defined(O_TMPFILE)
  // An unnamed file is given its name through /proc; without /proc it could not be.
  if (::access("/proc/self/fd", X_OK) == 0) {
    fd = ::openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    // File systems without unnamed files say so in one of these ways; the named form serves.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) Fail(errno);
    if (fd >= 0) {
      // Locked before it has a name: no cleaner can ever find this partial file unlocked.
      ::flock(fd, LOCK_EX);
      if (method == Method::NamedPartial) {
        try {
          LinkUnderNewPartialName(fd);
        } catch (...) {
          ::close(fd);
          throw;
        }
      }
    }
  }
#endif
  if (fd < 0) {
    while (fd < 0) {
      partialName_ = PathFromUtf8(NewPartialName(target_.filename()));
      fd = ::openat(folderFd_, partialName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) {
        const int error = errno;
        partialName_.clear();
        Fail(error);
      }
    }
    // Held until the file is closed, also by a process that is killed: cleaners leave a locked
    // partial file alone. Between the creation and this lock a cleaner spares the file as
    // fresh and empty.
    ::flock(fd, LOCK_EX);
  }
  stream_ = ::fdopen(fd, "w+b");
  if (!stream_) {
    const int error = errno;
    ::close(fd);
    Fail(error);
  }
}

// Gives the unnamed file open as fd a free hidden name beside the target.
void AtomicFile::LinkUnderNewPartialName(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (;;) {
    fs::path name = PathFromUtf8(NewPartialName(target_.filename()));
    if (::linkat(AT_FDCWD, self.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      partialName_ = name;
      return;
    }
    if (errno != EEXIST) Fail(errno);
  }
}

void AtomicFile::Commit(Durability durability) {
  const bool durable = durability == Durability::Durable;
  const int fd = ::fileno(stream_);
  if (std::fflush(stream_) != 0 || (durable && ::fsync(fd) != 0)) Fail(errno);
  // A file cannot be linked over an existing name: it gets a hidden name of its own, which
  // is then renamed over the target.
  if (partialName_.empty()) LinkUnderNewPartialName(fd);
  if (::renameat(folderFd_, partialName_.c_str(), folderFd_, target_.filename().c_str()) != 0) Fail(errno);
  partialName_.clear();
  committed_ = true;
  const bool folderSynced = !durable || ::fsync(folderFd_) == 0;
  const int folderError = errno;
  const bool closed = std::fclose(std::exchange(stream_, nullptr)) == 0;
  const int closeError = errno;
  ::close(std::exchange(folderFd_, -1));
  // The target is in place; a failure now means it may not survive a power cut.
  if (!folderSynced) Fail(folderError);
  if (!closed) Fail(closeError);
}

void AtomicFile::Discard() {
  if (stream_) std::fclose(std::exchange(stream_, nullptr));
  if (!partialName_.empty() && folderFd_ >= 0) ::unlinkat(folderFd_, partialName_.c_str(), 0);
  partialName_.clear();
  if (folderFd_ >= 0) ::close(std::exchange(folderFd_, -1));
}

#else  // Windows: always a named partial file; an open file cannot be deleted by a cleaner.

AtomicFile::AtomicFile(const fs::path& target, Method, Abandoned abandoned) : target_(target) {
  try {
    Open(Method::NamedPartial, abandoned);
  } catch (...) {
    Discard();
    throw;
  }
}

void AtomicFile::Open(Method, Abandoned abandoned) {
  const fs::path folder = FolderOf(target_);
  if (abandoned == Abandoned::Remove) RemoveAbandonedPartials(folder, target_.filename());
  while (!stream_) {
    partialName_ = PathFromUtf8(NewPartialName(target_.filename()));
    int fd = -1;
    const errno_t opened = _wsopen_s(&fd, (folder / partialName_).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY,
                                     _SH_DENYWR, _S_IREAD | _S_IWRITE);
    if (opened == EEXIST) continue;
    if (opened != 0 || !(stream_ = _wfdopen(fd, L"w+b"))) {
      const int error = opened != 0 ? opened : errno;
      if (fd >= 0) _close(fd);
      if (opened != 0) partialName_.clear();
      Fail(error);
    }
  }
}

void AtomicFile::Commit(Durability durability) {
  const bool durable = durability == Durability::Durable;
  if (std::fflush(stream_) != 0 || (durable && _commit(_fileno(stream_)) != 0)) Fail(errno);
  if (std::fclose(std::exchange(stream_, nullptr)) != 0) Fail(errno);
  std::error_code ec;
  fs::rename(FolderOf(target_) / partialName_, target_, ec);
  if (ec) throw FileWriteError(target_, ec.message());
  partialName_.clear();
  committed_ = true;
}

void AtomicFile::Discard() {
  if (stream_) std::fclose(std::exchange(stream_, nullptr));
  std::error_code ec;
  if (!partialName_.empty()) fs::remove(FolderOf(target_) / partialName_, ec);
  partialName_.clear();
}

#endif

bool IsPartialFileName(const std::string& name) { return IsPartialName(name, {}, {}); }

std::size_t RemoveAbandonedPartials(const fs::path& folder, const fs::path& targetName) {
  const std::string prefix = targetName.empty() ? std::string() : PartialPrefix(targetName);
  const std::string suffix = targetName.empty() ? std::string() : PartialSuffix(targetName);
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = PathToUtf8(it->path().filename());
    if (IsPartialName(name, prefix, suffix) && RemoveIfAbandoned(folder, name)) ++removed;
  }
  return removed;
}

fs::path AtomicFile::FinishedPath() {
  if (partialName_.empty()) throw std::logic_error("AtomicFile: a file written without a name has no path to check");
  if (std::fflush(stream_) != 0) Fail(errno);
  return FolderOf(target_) / partialName_;
}

void AtomicFile::StartWritingBack() noexcept {
  // A failure to write shows again, and is thrown, at the next write or at Commit.
  if (std::fflush(stream_) != 0) return;
#if defined(__linux__)
  // Only a request to start: whether it is taken up changes nothing but the wait of Commit.
  ::sync_file_range(fileno(stream_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void AtomicFile::KeepPermissionsOf(const fs::path& file) {
  std::error_code ec;
  const fs::perms rights = fs::status(file, ec).permissions();
  if (ec || rights == fs::perms::unknown) return;
#if !defined(_WIN32)
  ::fchmod(::fileno(stream_), static_cast<mode_t>(rights & fs::perms::mask));
#else
    // Windows keeps only the read-only attribute, which a file being written cannot have.
#endif
}

void WriteFileAtomically(const fs::path& target, std::string_view bytes) {
  AtomicFile file(target);
  file.KeepPermissionsOf(target);
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.Stream()) != bytes.size())
    throw FileWriteError(target, SystemText(errno));
  file.Commit();
}

AtomicFile::~AtomicFile() {
  if (!committed_) Discard();
}

void AtomicFile::Fail(int error) const { throw FileWriteError(target_, SystemText(error)); }

}  // namespace tbm
