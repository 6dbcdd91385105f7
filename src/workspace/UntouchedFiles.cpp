/*
 * Keeps, under one mutex, the file identity recorded for each archive entry name, and tells
 * whether a file still has the identity recorded under a name.
 */
#include "workspace/UntouchedFiles.h"

#include <optional>

namespace tbm {

void UntouchedFiles::Record(const std::string& entryName, const std::filesystem::path& file) {
  // Taken before the lock: a file system call (and the wait for the clock) need not hold up
  // other threads.
  const std::optional<FileIdentity> identity = SettledIdentityOf(file);
  std::lock_guard<std::mutex> lock(mutex_);
  // A file missing when recorded forgets the name, so it cannot count as untouched.
  if (identity) identities_[entryName] = *identity;
  else identities_.erase(entryName);
}

void UntouchedFiles::Record(const std::string& entryName, const FileIdentity& identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  identities_[entryName] = identity;
}

bool UntouchedFiles::IsUntouched(const std::string& entryName, const std::filesystem::path& file) const {
  // Taken outside the lock, as in Record; a file whose identity cannot be read is never untouched.
  const std::optional<FileIdentity> identity = IdentityOf(file);
  if (!identity) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto recorded = identities_.find(entryName);
  return recorded != identities_.end() && recorded->second == *identity;
}

void UntouchedFiles::Forget(const std::string& entryName) {
  std::lock_guard<std::mutex> lock(mutex_);
  identities_.erase(entryName);
}

void UntouchedFiles::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  identities_.clear();
}

}  // namespace tbm
