/*
 * Splits one progress bar into parts. ProgressStage and ProgressSteps both call PartOf to build a
 * child control. The child shares the parent's cancel flag and maps its own done and total onto a
 * slice of the parent's bar.
 */
#include "core/Progress.h"

#include <algorithm>

#include "core/Errors.h"

namespace tbm {

void OperationControl::ThrowIfCancelled() const {
  if (Cancelled()) throw CancelledError();
}

namespace {

// The part from offset to offset + share of a bar of `total`, as a control of its own.
OperationControl PartOf(const OperationControl& whole, std::uint64_t offset, std::uint64_t share, std::uint64_t total) {
  OperationControl part;
  part.cancel = whole.cancel;
  if (whole.progress)
    part.progress = [whole, offset, share, total](std::uint64_t done, std::uint64_t of) {
      // A zero `of` counts as nothing done, and done beyond `of` is capped at the step's full
      // share.
      const double fraction = of ? static_cast<double>(std::min(done, of)) / static_cast<double>(of) : 0.0;
      // Offset 200, share 300, total 1000, child at 50 of 100: 200 + 150 gives 350 of 1000.
      whole.Report(std::min(offset + static_cast<std::uint64_t>(fraction * static_cast<double>(share)), total), total);
    };
  return part;
}

}  // namespace

OperationControl ProgressStage(const OperationControl& whole, double from, double to) {
  constexpr double kWhole = 1000;
  // Stages use a bar of 1000: from 0.2 and to 0.5 give offset 200 and share 300.
  const auto offset = static_cast<std::uint64_t>(from * kWhole);
  return PartOf(whole, offset, static_cast<std::uint64_t>(to * kWhole) - offset, static_cast<std::uint64_t>(kWhole));
}

ProgressSteps::ProgressSteps(const OperationControl& whole, std::uint64_t total)
    : whole_(whole), total_(std::max<std::uint64_t>(total, 1)) {}

OperationControl ProgressSteps::Next(std::uint64_t share) {
  const std::uint64_t offset = done_;
  // done_ is not capped; shares summing past the total are held at total by PartOf.
  done_ += share;
  return PartOf(whole_, offset, share, total_);
}

}  // namespace tbm
