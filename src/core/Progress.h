#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

namespace tbm {

// Passed to long operations: where to report progress and the flag that asks them to stop.
// Both are optional; a default-constructed control reports nothing and never cancels.
struct OperationControl {
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  const std::atomic<bool>* cancel = nullptr;

  bool Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
  void Report(std::uint64_t done, std::uint64_t total) const {
    if (progress) progress(done, total);
  }
  // Throws CancelledError when cancellation was asked for.
  void ThrowIfCancelled() const;
};

// A stage of a longer run: the stage reports its own done and total, the whole sees them as
// the part from `from` to `to` (fractions of 1) of one bar. Cancelling is shared.
OperationControl ProgressStage(const OperationControl& whole, double from, double to);

// A run of steps of known sizes (bytes, say) reported as one bar of their sum: each step
// reports its own done and total, and the whole sees them within the step's share.
class ProgressSteps {
 public:
  ProgressSteps(const OperationControl& whole, std::uint64_t total);
  // A control for the next step, worth `share` of the total; afterwards that share counts as
  // done. Cancelling is shared.
  OperationControl Next(std::uint64_t share);

 private:
  OperationControl whole_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
};

}  // namespace tbm
