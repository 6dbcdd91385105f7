/*
 * Spreads work over threads and gathers their outcome. RunWorkers runs one body on extra threads
 * and on the caller, keeps only the first exception under a mutex and raises `stop` for the rest.
 * RunTogether pairs two callables the same way. SharedProgress lets many threads add to one total
 * while the report is made under its lock.
 */
#include "core/Parallel.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace tbm {

// hardware_concurrency may give 0; the clamp turns that into 1, and 8 cores into 4.
unsigned WorkerCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

void RunWorkers(unsigned workers, const std::function<void(const std::atomic<bool>& stop)>& body) {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::exception_ptr first;
  auto run = [&] {
    try {
      body(stop);
    } catch (...) {
      // The lock keeps two failing threads from racing on `first`; a later exception only sets
      // stop again.
      std::lock_guard<std::mutex> lock(mutex);
      if (!first) first = std::current_exception();
      stop = true;
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread is a worker too; workers 0 counts as 1, and workers 4
  // starts 3 threads.
  for (unsigned i = 1; i < std::max(workers, 1u); ++i) {
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running share the work
    }
  }
  run();
  // Every thread is joined before rethrowing: a joinable std::thread being destroyed would call
  // std::terminate.
  for (auto& thread : threads) thread.join();
  if (first) std::rethrow_exception(first);
}

void RunTogether(const std::function<void()>& first, const std::function<void()>& second) {
  std::exception_ptr firstError, secondError;
  std::thread thread([&] {
    try {
      first();
    } catch (...) {
      firstError = std::current_exception();
    }
  });
  try {
    second();
  } catch (...) {
    secondError = std::current_exception();
  }
  // Join before either rethrow, since the thread writes firstError by reference.
  thread.join();
  if (firstError) std::rethrow_exception(firstError);
  if (secondError) std::rethrow_exception(secondError);
}

void SharedProgress::Add(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Capped at total, so over-counting never reports more than the whole: total 100, done 90,
  // Add(20) gives 100, not 110.
  done_ = std::min(done_ + bytes, total_);
  control_.Report(done_, total_);
}

}  // namespace tbm
