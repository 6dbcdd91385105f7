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
  const auto& list = members_->Members();
  states_.assign(list.size(), State::Pending);
  failures_.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    byTarget_.emplace(list[i].target.lexically_normal().generic_string(), i);
    byName_.emplace(list[i].name, i);
  }
  for (std::size_t i = 0; i < kPoolSize; ++i) readers_.push_back(members_->OpenReader());
}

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
  const auto consumed = [this](std::uint64_t) {
    if (stop_) throw CancelledError();
  };
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || !held_; });
      if (stop_) break;
      while (next_ < states_.size() && states_[next_] != State::Pending) ++next_;
      if (next_ == states_.size()) break;
      index = next_++;
      states_[index] = State::Busy;
    }
    try {
      ExtractTaken(*reader, index, consumed, true);
    } catch (const CancelledError&) {
      break;
    }
  }
  ReturnReader(std::move(*reader));
}

void BackgroundExtraction::ExtractTaken(ArchiveMembers::Reader& reader, std::size_t index,
                                        const std::function<void(std::uint64_t)>& consumed, bool fromWorker) {
  const ArchiveMembers::Member& member = members_->Members()[index];
  try {
    members_->Extract(reader, index, consumed);
  } catch (const CancelledError&) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      states_[index] = State::Pending;
      next_ = std::min(next_, index);
    }
    changed_.notify_all();
    throw;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    bool tell = false;
    std::size_t settled = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      states_[index] = State::Failed;
      failures_[index] = failure;
      settled = ++settled_;
      if (settled == states_.size()) readers_.clear();
      tell = fromWorker && !std::exchange(failureTold_, true);
    }
    changed_.notify_all();
    {
      std::lock_guard<std::mutex> hookLock(hookMutex_);
      if (tell && hooks_.failed) hooks_.failed(MessageOf(failure));
      if (hooks_.progress) hooks_.progress(settled, states_.size());
    }
    if (!fromWorker) throw;
    return;
  }
  // The file is recorded before anyone waiting for it may use it.
  std::size_t settled = 0;
  {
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
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::uint64_t total = 0;
  for (std::size_t index : wanted) total += members_->Members()[index].size;
  std::optional<ArchiveMembers::Reader> reader;
  auto giveBack = [&] {
    if (reader) ReturnReader(std::move(*reader));
    reader.reset();
  };
  try {
    for (;;) {
      control.ThrowIfCancelled();
      std::size_t take = states_.size();
      std::uint64_t doneBytes = 0;
      bool complete = true;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        for (std::size_t index : wanted) {
          switch (states_[index]) {
            case State::Failed: std::rethrow_exception(failures_[index]);
            case State::Done: doneBytes += members_->Members()[index].size; break;
            case State::Pending:
              if (take == states_.size()) take = index;
              complete = false;
              break;
            case State::Busy: complete = false; break;
          }
        }
        if (complete) break;
        if (take < states_.size()) {
          states_[take] = State::Busy;
        } else {
          // Every file still missing is a worker's: wait for them.
          changed_.wait_for(lock, kWaitSlice);
        }
      }
      control.Report(doneBytes, total);
      if (take == states_.size()) continue;
      if (!reader) {
        try {
          reader = TakeReader();
          if (!reader) throw CancelledError();
        } catch (...) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            states_[take] = State::Pending;
          }
          throw;
        }
      }
      std::uint64_t current = 0;
      ExtractTaken(
          *reader, take,
          [&](std::uint64_t bytes) {
            current += bytes;
            control.Report(std::min(doneBytes + current, total), total);
            control.ThrowIfCancelled();
          },
          false);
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
