#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/Errors.h"
#include "core/Parallel.h"
#include "core/Progress.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

// The first failure is the one reported; the other threads are told to stop and do.
TEST(ParallelTest, FirstFailureStopsTheOtherWorkersAndIsRethrown) {
  std::atomic<int> stoppedEarly{0};
  std::atomic<int> started{0};
  try {
    RunWorkers(3, [&](const std::atomic<bool>& stop) {
      if (started++ == 0) throw ArchiveError("first failure");
      for (int i = 0; i < 2000 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (stop) ++stoppedEarly;
      throw CancelledError();  // what a stopped worker throws; must not replace the first
    });
    ADD_FAILURE() << "nothing rethrown";
  } catch (const ArchiveError& e) {
    EXPECT_STREQ(e.what(), "first failure");
  }
  EXPECT_EQ(started.load(), 3);
  EXPECT_EQ(stoppedEarly.load(), 2);

  int runs = 0;
  RunWorkers(0, [&](const std::atomic<bool>&) { ++runs; });
  EXPECT_EQ(runs, 1) << "no worker count still runs the work once";
}

TEST(ParallelTest, RunTogetherWaitsForBothAndPrefersTheFirstError) {
  std::atomic<bool> secondFinished{false};
  EXPECT_THROW(RunTogether([] { throw ArchiveError("first"); },
                           [&] {
                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                             secondFinished = true;
                             throw TbmError("second");
                           }),
               ArchiveError);
  EXPECT_TRUE(secondFinished);
  EXPECT_THROW(RunTogether([] {}, [] { throw CancelledError(); }), CancelledError);
}

using test::ProgressLog;

// Stages one after another show as consecutive stretches of one bar.
TEST(ParallelTest, ProgressOfStagesAddsUpToOneRun) {
  ProgressLog staged;
  OperationControl bar = staged.Control();
  std::atomic<bool> cancel{false};
  bar.cancel = &cancel;
  OperationControl first = ProgressStage(bar, 0.0, 0.5), second = ProgressStage(bar, 0.5, 1.0);
  first.Report(0, 10);
  first.Report(10, 10);
  second.Report(1, 4);
  second.Report(4, 4);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
      {0, 1000}, {500, 1000}, {625, 1000}, {1000, 1000}};
  EXPECT_EQ(staged.calls, expected);
  cancel = true;
  EXPECT_TRUE(second.Cancelled());
}

// Steps of different sizes take their share of the bar, whatever totals they report.
TEST(ParallelTest, ProgressOfStepsIsWeightedByTheirSizes) {
  ProgressLog log;
  OperationControl bar = log.Control();
  std::atomic<bool> cancel{false};
  bar.cancel = &cancel;
  ProgressSteps steps(bar, 400);
  OperationControl big = steps.Next(300), small = steps.Next(100);
  big.Report(0, 7);
  big.Report(7, 7);
  small.Report(1, 2);
  small.Report(5, 2);  // more than its total stays within its share
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {{0, 400}, {300, 400}, {350, 400}, {400, 400}};
  EXPECT_EQ(log.calls, expected);
  cancel = true;
  EXPECT_TRUE(small.Cancelled());
}

}  // namespace
}  // namespace tbm
