#include "core/Progress.h"

#include <algorithm>

#include "core/Errors.h"

namespace tbm {

void OperationControl::ThrowIfCancelled() const {
  if (Cancelled()) throw CancelledError();
}

OperationControl ProgressStage(const OperationControl& whole, double from, double to) {
  constexpr std::uint64_t kWhole = 1000;
  OperationControl stage;
  stage.cancel = whole.cancel;
  if (whole.progress)
    stage.progress = [whole, from, to](std::uint64_t done, std::uint64_t total) {
      const double fraction = total ? static_cast<double>(std::min(done, total)) / static_cast<double>(total) : 0.0;
      whole.Report(static_cast<std::uint64_t>((from + (to - from) * fraction) * kWhole), kWhole);
    };
  return stage;
}

}  // namespace tbm
