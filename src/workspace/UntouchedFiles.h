#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "core/FileIdentity.h"

namespace tbm {

// Which files of the working folder are still exactly what the document's archive holds
// under their entry names: the identity each file had when it was extracted from the archive
// or written into it, kept per entry name. A file counts as untouched only while its identity
// is the one recorded, so a write of any kind, a file put in its place, or its removal, make
// it count as changed; a name never recorded is never untouched. Saving copies the archive's
// entries of untouched files instead of packing them again. Safe to use from several threads.
class UntouchedFiles {
 public:
  // Records the identity `file` has now, as the content of entry entryName (UTF-8, "/"
  // separators); a file that is not there forgets the name. Waits until the file system clock
  // has passed the file's change time (up to a tick, a few milliseconds; see
  // SettledIdentityOf), so record files in batches after writing them, not each right after
  // its own write.
  void Record(const std::string& entryName, const std::filesystem::path& file);
  // Records an identity taken earlier (by SettledIdentityOf): that of a file before it was
  // read for packing, so that a write while it was packed shows at the next save.
  void Record(const std::string& entryName, const FileIdentity& identity);
  bool IsUntouched(const std::string& entryName, const std::filesystem::path& file) const;
  void Forget(const std::string& entryName);
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, FileIdentity> identities_;
};

}  // namespace tbm
