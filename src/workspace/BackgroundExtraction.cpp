/*
 * Extracts an archive's members in the background, while callers can demand particular files
 * first. Under mutex_, each member goes from Pending to Busy and then to Done or Failed. Workers
 * pull the lowest pending index through TakeForWorker, while EnsureIndexes extracts the wanted
 * pending members itself and waits for those a worker holds. Archive readers come from a fixed
 * pool, one per worker plus one for a caller, and are dropped once every member is settled. Hooks
 * run under hookMutex_, and changed_ wakes anyone waiting on state, readers, hold or stop.
 */
#include "workspace/BackgroundExtraction.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/Errors.h"
#include "core/Parallel.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

// How often a caller waiting for a worker's member looks at its cancel flag.
constexpr std::chrono::milliseconds kWaitSlice{50};

// Turns a stored failure back into its message; an exception not derived from std::exception gives
// empty text.
std::string MessageOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

}  // namespace

// One handle for each worker and one for a caller.
const std::size_t BackgroundExtraction::kPoolSize = WorkerCount() + 1;

BackgroundExtraction::BackgroundExtraction(std::shared_ptr<const ArchiveMembers> members, ExtractionHooks hooks)
    : members_(std::move(members)), hooks_(std::move(hooks)) {
  // byTarget_ and byName_ are filled here and read later without the lock. Targets are keyed by
  // their normalised generic form, so IndexOfFile matches equivalent spellings such as "a/./b" and
  // "a/b".
  const auto& list = members_->Members();
  states_.assign(list.size(), State::Pending);
  failures_.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    byTarget_.emplace(list[i].target.lexically_normal().generic_string(), i);
    byName_.emplace(list[i].name, i);
  }
  for (std::size_t i = 0; i < kPoolSize; ++i) readers_.push_back(members_->OpenReader());
}

// Stop joins every worker, so no worker thread is still running Work when destruction goes on.
BackgroundExtraction::~BackgroundExtraction() { Stop(); }

void BackgroundExtraction::Start(unsigned workers, bool held) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
  }
  // Each worker holds a handle of the pool, and one stays for a caller.
  const std::size_t count = std::clamp<std::size_t>(workers, 1, kPoolSize - 1);
  for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { Work(); });
}

void BackgroundExtraction::Hold(bool held) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
  }
  changed_.notify_all();
}

void BackgroundExtraction::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

std::optional<ArchiveMembers::Reader> BackgroundExtraction::TakeReader() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns nothing only when the pool is empty, as happens after the last member settles.
  changed_.wait(lock, [&] { return !readers_.empty() || stop_ || settled_ == states_.size(); });
  if (readers_.empty()) return std::nullopt;
  ArchiveMembers::Reader reader = std::move(readers_.back());
  readers_.pop_back();
  return reader;
}

void BackgroundExtraction::ReturnReader(ArchiveMembers::Reader reader) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once every member is settled the archive is let go: a save may have replaced it, and
    // its space on disk is given back only when no handle is left open.
    if (settled_ < states_.size()) readers_.push_back(std::move(reader));
  }
  changed_.notify_all();
}

void BackgroundExtraction::Work() {
  std::optional<ArchiveMembers::Reader> reader = TakeReader();
  if (!reader) return;
  try {
    members_->ExtractSeveral(*reader,
                             {[this](bool idle) { return TakeForWorker(idle); },
                              [this](std::size_t index, std::exception_ptr failure) { Settle(index, failure, true); },
                              [this](std::size_t index) { PutBack(index); }},
                             [this](std::uint64_t) {
                               // Checked during extraction so that Stop interrupts a member
                               // midway. The CancelledError is swallowed below, and the reader
                               // still goes back to the pool.
                               if (stop_) throw CancelledError();
                             });
  } catch (const CancelledError&) {
  }
  ReturnReader(std::move(*reader));
}

std::optional<std::size_t> BackgroundExtraction::TakeForWorker(bool idle) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A held worker first finishes the members it has (someone may wait for them), then waits.
  if (idle) changed_.wait(lock, [&] { return stop_ || !held_; });
  // A held worker that still has members gets nothing more, so it asks again with idle true and
  // waits there until released or stopped.
  if (stop_ || held_) return std::nullopt;
  while (next_ < states_.size() && states_[next_] != State::Pending) ++next_;
  // The scan above leaves next_ past every non-Pending index; reaching the end means nothing is
  // left to hand out.
  if (next_ == states_.size()) return std::nullopt;
  states_[next_] = State::Busy;
  return next_++;
}

void BackgroundExtraction::PutBack(std::size_t index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    states_[index] = State::Pending;
    // Moving the cursor back makes the put-back member the next one taken. For example, with next_
    // at 7, putting back index 3 makes the next worker take 3.
    next_ = std::min(next_, index);
  }
  changed_.notify_all();
}

void BackgroundExtraction::Settle(std::size_t index, const std::exception_ptr& failure, bool fromWorker) {
  const ArchiveMembers::Member& member = members_->Members()[index];
  std::size_t settled = 0;
  if (failure) {
    bool tell = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      states_[index] = State::Failed;
      failures_[index] = failure;
      settled = ++settled_;
      // Emptying the pool when the last member settles means no handle is kept open, matching
      // ReturnReader.
      if (settled == states_.size()) readers_.clear();
      // The failed hook reports only the first failure met by a worker. A failure in a caller's
      // own extraction reaches that caller through the rethrow below instead.
      tell = fromWorker && !std::exchange(failureTold_, true);
    }
    changed_.notify_all();
    {
      std::lock_guard<std::mutex> hookLock(hookMutex_);
      if (tell && hooks_.failed) hooks_.failed(MessageOf(failure));
      if (hooks_.progress) hooks_.progress(settled, states_.size());
    }
    if (!fromWorker) std::rethrow_exception(failure);
    return;
  }
  // The file is recorded before anyone waiting for it may use it.
  {
    // The extracted hook runs before the state turns Done, and hookMutex_ is taken before mutex_,
    // so anyone who sees Done finds the file already recorded.
    std::lock_guard<std::mutex> hookLock(hookMutex_);
    if (hooks_.extracted) hooks_.extracted(member.name, member.target);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      states_[index] = State::Done;
      settled = ++settled_;
      if (settled == states_.size()) readers_.clear();
    }
    if (hooks_.progress) hooks_.progress(settled, states_.size());
  }
  changed_.notify_all();
}

std::size_t BackgroundExtraction::IndexOfFile(const fs::path& file) const {
  auto found = byTarget_.find(file.lexically_normal().generic_string());
  return found == byTarget_.end() ? states_.size() : found->second;
}

void BackgroundExtraction::Ensure(const std::vector<fs::path>& files, const OperationControl& control) {
  std::vector<std::size_t> wanted;
  for (const fs::path& file : files) {
    const std::size_t index = IndexOfFile(file);
    if (index < states_.size()) wanted.push_back(index);
  }
  EnsureIndexes(std::move(wanted), control);
}

void BackgroundExtraction::EnsureAll(const OperationControl& control) {
  std::vector<std::size_t> wanted(states_.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) wanted[i] = i;
  EnsureIndexes(std::move(wanted), control);
}

void BackgroundExtraction::EnsureIndexes(std::vector<std::size_t> wanted, const OperationControl& control) {
  // Duplicates are removed so that each member's size counts once in total.
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::uint64_t total = 0;
  for (std::size_t index : wanted) total += members_->Members()[index].size;
  std::optional<ArchiveMembers::Reader> reader;
  auto giveBack = [&] {
    if (reader) ReturnReader(std::move(*reader));
    reader.reset();
  };
  // What is still pending of the files asked for is extracted here; what a worker has is
  // waited for.
  auto takeWanted = [&](bool) -> std::optional<std::size_t> {
    // Ignores the idle flag. Returning nothing once no wanted member is Pending ends the
    // ExtractSeveral pass.
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t index : wanted)
      if (states_[index] == State::Pending) {
        states_[index] = State::Busy;
        return index;
      }
    return std::nullopt;
  };
  try {
    for (;;) {
      control.ThrowIfCancelled();
      std::uint64_t doneBytes = 0;
      bool complete = true, pending = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        for (std::size_t index : wanted) {
          switch (states_[index]) {
            // A failed wanted member ends the wait by rethrowing its stored failure, whoever
            // extracted it.
            case State::Failed: std::rethrow_exception(failures_[index]);
            case State::Done: doneBytes += members_->Members()[index].size; break;
            case State::Pending: pending = true, complete = false; break;
            case State::Busy: complete = false; break;
          }
        }
        if (complete) break;
        // When every unfinished wanted member is Busy with a worker, this waits at most kWaitSlice
        // and loops, so cancellation and progress are rechecked.
        if (!pending) changed_.wait_for(lock, kWaitSlice);
      }
      control.Report(doneBytes, total);
      if (!pending) continue;
      // The reader is kept across passes and given back on both exits. When none is available, the
      // call ends as cancelled.
      if (!reader) reader = TakeReader();
      if (!reader) throw CancelledError();
      std::uint64_t current = 0;
      members_->ExtractSeveral(
          *reader,
          {takeWanted, [this](std::size_t index, std::exception_ptr failure) { Settle(index, failure, false); },
           [this](std::size_t index) { PutBack(index); }},
          [&](std::uint64_t bytes) {
            current += bytes;
            // Progress is the bytes already Done when the pass began plus those extracted in it,
            // capped at total.
            control.Report(std::min(doneBytes + current, total), total);
            control.ThrowIfCancelled();
          });
    }
  } catch (...) {
    giveBack();
    throw;
  }
  giveBack();
  control.Report(total, total);
}

bool BackgroundExtraction::IsExtracted(const std::string& entryName) const {
  auto found = byName_.find(entryName);
  if (found == byName_.end()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return states_[found->second] == State::Done;
}

bool BackgroundExtraction::IsAwaiting(const std::string& entryName) const {
  auto found = byName_.find(entryName);
  if (found == byName_.end()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // True for Pending, Busy and Failed members alike; an unknown name is neither extracted nor
  // awaited.
  return states_[found->second] != State::Done;
}

void BackgroundExtraction::ThrowFirstFailure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t index = 0; index < states_.size(); ++index)
    if (states_[index] == State::Failed && failures_[index]) std::rethrow_exception(failures_[index]);
}

bool BackgroundExtraction::IsPending(const fs::path& file) const { return PendingSize(file).has_value(); }

std::optional<std::uint64_t> BackgroundExtraction::PendingSize(const fs::path& file) const {
  const std::size_t index = IndexOfFile(file);
  if (index >= states_.size()) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  // A Failed member still counts as pending with its full size, and PendingBytes counts it the
  // same way.
  if (states_[index] == State::Done) return std::nullopt;
  return members_->Members()[index].size;
}

std::size_t BackgroundExtraction::Settled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settled_;
}

std::uint64_t BackgroundExtraction::PendingBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < states_.size(); ++i)
    if (states_[i] != State::Done) bytes += members_->Members()[i].size;
  return bytes;
}

}  // namespace tbm
