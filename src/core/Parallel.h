#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/Progress.h"

namespace tbm {

// How many threads long CPU-bound work (decrypting, hashing) should use: the machine's cores,
// at least one and not more than four.
unsigned WorkerCount();

// Runs body on `workers` threads, the calling thread being one of them, and waits for all.
// When a body throws, `stop` is set so the others can end early, and that first exception is
// rethrown once every thread has finished; exceptions after the first are dropped.
void RunWorkers(unsigned workers, const std::function<void(const std::atomic<bool>& stop)>& body);

// Runs first on a new thread and second on the calling one, waits for both and rethrows the
// exception of first, else that of second.
void RunTogether(const std::function<void()>& first, const std::function<void()>& second);

// Progress of work done by several threads at once, reported as one run of known total. Add
// may be called from any thread; the control's progress function is called by one at a time.
class SharedProgress {
 public:
  SharedProgress(const OperationControl& control, std::uint64_t total) : control_(control), total_(total) {}
  void Add(std::uint64_t bytes);

 private:
  const OperationControl& control_;
  const std::uint64_t total_;
  std::mutex mutex_;
  std::uint64_t done_ = 0;
};

}  // namespace tbm
