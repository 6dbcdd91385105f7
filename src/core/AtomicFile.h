#pragma once
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/Errors.h"

namespace tbm {

// Writing a file failed; Cause() is the system's explanation without the file's name.
class FileWriteError : public TbmError {
 public:
  FileWriteError(const std::filesystem::path& target, const std::string& reason);
};

// A new file for `target` that takes the target's place only once it is complete: an
// interrupted write (an error, a cancel, the process killed, a power cut) leaves the previous
// target as it was and nothing lasting beside it.
//
// Where the system allows it (Linux, O_TMPFILE) the new file has no name while it is written;
// Commit gives it a hidden name beside the target for the moment it takes to rename it over
// the target. Elsewhere, and when the file is to be checked before it is committed, it is
// written under a hidden name ".<target name>.tbm-partial-<random><target's extension>" from
// the start (on Linux it is locked before it gets that name). A hidden name left by a process
// that died is removed by the next AtomicFile of the same target and by
// RemoveAbandonedPartials (the programs run it on their data folder at start-up); a writer
// that is still running keeps its file locked, so those leave it alone.
class AtomicFile {
 public:
  enum class Method {
    Unnamed,       // without a name while written where the system allows, else NamedPartial
    NamedPartial,  // under its hidden name from the start, so that it can be read before Commit
  };
  // Whether opening first removes the target's abandoned partial files. Files extracted from
  // an archive leave them: the folder is a fresh one of the program's temp folder, and a
  // member's finished file must never be taken for another member's abandoned partial file.
  enum class Abandoned { Remove, Leave };

  // Opens the new file. Throws FileWriteError.
  explicit AtomicFile(const std::filesystem::path& target, Method method = Method::Unnamed,
                      Abandoned abandoned = Abandoned::Remove);
  // Without Commit the new file is discarded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::filesystem::path& Target() const { return target_; }
  // The new file, open for writing and for reading back what was written; it stays this
  // object's.
  std::FILE* Stream() const { return stream_; }
  // Whether the file being written has a name in the folder (for tests).
  bool HasName() const { return !partialName_.empty(); }

  // The complete new file under its hidden name, for a check before Commit: hands what was
  // written to the system and returns the file's path. Needs Method::NamedPartial. Throws
  // FileWriteError.
  std::filesystem::path FinishedPath();

  // Hands what was written so far to the system and asks it to start putting that on the disk,
  // without waiting (Linux; elsewhere it is only handed over): a large file written over
  // several seconds is then mostly on the disk when Commit waits for it. A failure to write
  // is thrown by the next write or by Commit.
  void StartWritingBack() noexcept;

  // Gives the new file the access rights `file` has (the file it replaces, usually), when
  // that exists.
  void KeepPermissionsOf(const std::filesystem::path& file);

  // Whether Commit waits for the disk. A scratch file (one that is read once more and then
  // thrown away, and that a crash makes worthless anyway) only needs to be complete for
  // readers in this system, which it is without waiting.
  enum class Durability { Durable, Scratch };

  // Makes the content durable, moves it over the target and makes that change durable
  // (a scratch file is only moved). Throws FileWriteError; the target is then as it was.
  void Commit(Durability durability = Durability::Durable);

 private:
  void Open(Method method, Abandoned abandoned);
  void LinkUnderNewPartialName(int fd);
  void Discard();
  [[noreturn]] void Fail(int error) const;

  std::filesystem::path target_;
  std::FILE* stream_ = nullptr;
  int folderFd_ = -1;
  std::filesystem::path partialName_;  // in the target's folder; empty while unnamed
  bool committed_ = false;
};

// Replaces target with bytes through an AtomicFile; the new file keeps the access rights of
// the one it replaces. Throws FileWriteError.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// Whether a file name has the form of an AtomicFile's partial file (of any target).
bool IsPartialFileName(const std::string& name);

// Removes the partial files that writers which died left in folder (those no running writer
// holds); with targetName, only those of that target. Returns how many were removed.
std::size_t RemoveAbandonedPartials(const std::filesystem::path& folder, const std::filesystem::path& targetName = {});

}  // namespace tbm
