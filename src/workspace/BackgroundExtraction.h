#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Progress.h"
#include "core/zip/Archive.h"

namespace tbm {

// What a background extraction tells its owner. Each may be called from any of its threads
// (the workers, or a thread waiting in Ensure that extracts for itself), never two at once.
struct ExtractionHooks {
  // A member's file is complete under its name (entry name as in the archive, the file).
  std::function<void(const std::string& entryName, const std::filesystem::path& file)> extracted;
  // How many members are settled (extracted, or found damaged) of how many.
  std::function<void(std::size_t done, std::size_t total)> progress;
  // A worker found a member that cannot be extracted (damaged, wrong password, a limit, a
  // file that cannot be written); the text is the person's message. Called once per member
  // and only from a worker: a caller waiting for that member gets the failure thrown instead.
  std::function<void(const std::string& message)> failed;
};

// The members of an archive extracted into its working folder, those that someone waits for
// first: Ensure extracts what it needs on the calling thread (or waits for the worker that
// has it), while Start's workers go through the rest in archive order. Stop (and the
// destructor) cancel the workers and join them, after which nothing writes into the folder.
class BackgroundExtraction {
 public:
  BackgroundExtraction(std::shared_ptr<const ArchiveMembers> members, ExtractionHooks hooks);
  ~BackgroundExtraction();
  BackgroundExtraction(const BackgroundExtraction&) = delete;
  BackgroundExtraction& operator=(const BackgroundExtraction&) = delete;

  // Starts `workers` threads (at most the cores) on the members not yet extracted, once. held:
  // they wait until Hold(false).
  void Start(unsigned workers, bool held = false);
  // Holds the workers before their next member, or lets them go on.
  void Hold(bool held);
  void Stop();

  // Makes sure the files (paths below the working folder; those that are no member are
  // ignored) are extracted, extracting them here or waiting for the worker that has them.
  // Progress is reported in bytes of the files asked for. Throws the member's ArchiveError
  // when one cannot be extracted, CancelledError when cancelled (a member being extracted
  // here is then left for later).
  void Ensure(const std::vector<std::filesystem::path>& files, const OperationControl& control = {});
  void EnsureAll(const OperationControl& control = {});

  // Whether the member of this entry name has been extracted (false for a name that is none).
  bool IsExtracted(const std::string& entryName) const;
  // Whether the entry name is a member whose file is not complete yet: its bytes are still
  // only in the archive.
  bool IsAwaiting(const std::string& entryName) const;
  // Throws the first failure a worker met, without waiting for anything.
  void ThrowFirstFailure() const;
  // Whether the file is a member not extracted yet (would make Ensure wait or extract).
  bool IsPending(const std::filesystem::path& file) const;
  // The size the archive declares for the file while it is a member not extracted yet (the
  // extraction refuses a member of any other size); nothing once it is extracted or for a
  // file that is no member.
  std::optional<std::uint64_t> PendingSize(const std::filesystem::path& file) const;
  // Members settled (extracted, or found damaged), of all.
  std::size_t Settled() const;
  std::size_t Total() const { return members_->Members().size(); }
  // Bytes of the members not yet extracted, as declared.
  std::uint64_t PendingBytes() const;

 private:
  enum class State { Pending, Busy, Done, Failed };

  void Work();
  void EnsureIndexes(std::vector<std::size_t> wanted, const OperationControl& control);
  // The next pending member for a worker (Busy from then on); nothing when there is none, the
  // workers stop, or they are held (an idle worker waits while they are held).
  std::optional<std::size_t> TakeForWorker(bool idle);
  // A member taken and not finished is pending again.
  void PutBack(std::size_t index);
  // A member taken is extracted (failure null) or failed. Failures of a worker are kept (and
  // told through hooks_.failed); a caller's are thrown.
  void Settle(std::size_t index, const std::exception_ptr& failure, bool fromWorker);
  // A handle of the pool, opened at construction: every later read comes from the archive
  // file as it was when opened, even after a save has put another file under its name.
  // Nothing when every member is settled (the pool is closed then) or the workers stop.
  std::optional<ArchiveMembers::Reader> TakeReader();
  void ReturnReader(ArchiveMembers::Reader reader);
  std::size_t IndexOfFile(const std::filesystem::path& file) const;

  static const std::size_t kPoolSize;
  std::shared_ptr<const ArchiveMembers> members_;
  ExtractionHooks hooks_;
  std::map<std::string, std::size_t> byTarget_, byName_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<State> states_;
  std::vector<std::exception_ptr> failures_;
  std::size_t next_ = 0;  // where the workers look for the next pending member
  std::size_t settled_ = 0;
  bool held_ = false;
  bool failureTold_ = false;
  std::vector<ArchiveMembers::Reader> readers_;
  std::atomic<bool> stop_{false};
  std::mutex hookMutex_;
  std::vector<std::thread> workers_;
};

}  // namespace tbm
