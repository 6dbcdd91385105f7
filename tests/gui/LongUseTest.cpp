// A long session in one window: a bid opened, changed and saved two hundred times must not
// make the program grow, and must leave no working folders behind in temp.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>
#include <vector>

#include "GuiTestSupport.h"

namespace tbm::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 200;
constexpr int kWarmUp = 20;    // rounds in which caches and pools fill up
constexpr int kCompared = 50;  // rounds at each end whose medians are compared
// Growth beyond this between the medians is a leak: a round that kept only a node's strings
// would stay far below it, one that kept a document or a working folder's list far above.
constexpr double kToleratedGrowthMb = 12.0;

double ResidentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

class LongUseTest : public GuiTest {};

TEST_F(LongUseTest, TwoHundredOpenEditSaveRoundsNeitherGrowNorLeaveWorkingFolders) {
  const fs::path bid = MakeBid();
  // Creating the bid leaves its own folder in temp (until the next start); the session must
  // add nothing to it.
  const std::set<std::string> tempBefore = FilesBelow(app.TempDir);
  const fs::path report = scratch / "Report.pdf";
  WriteFile(report, fixtures::MinimalPdf("Report"));
  ScriptedUserInterface ui;
  std::vector<double> resident;
  std::ptrdiff_t foldersInTemp = 0;
  {
    TfrmTBMain window(WindowContext(), &ui);
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      OpenThroughDialog(window, ui, bid);
      // The open bid's working folder and what the window keeps in temp for itself: as many
      // after the last round as after the first.
      const auto inTemp = std::distance(fs::directory_iterator(app.TempDir), fs::directory_iterator());
      if (round == 0) foldersInTemp = inTemp;  // the bid creation's and the open bid's
      ASSERT_EQ(inTemp, foldersInTemp) << testing::PrintToString(FilesBelow(app.TempDir));
      // The change alternates, so the bid keeps its size: a file added, then taken away.
      if (round % 2 == 0) {
        Select(window, "技术标文件");
        ui.openFiles.push_back(report);
        Action(window, "actAddFile")->trigger();
        ASSERT_EQ(LastText(ui), "添加文件成功！");
      } else {
        Select(window, "技术标文件文件");
        ui.answers.push_back(MsgResult::Yes);
        Action(window, "actDeleteFile")->trigger();
        ASSERT_EQ(LastText(ui), "删除文件成功！");
      }
      Action(window, "actSave")->trigger();
      ASSERT_EQ(LastText(ui), "保存文件成功！");
      ASSERT_FALSE(window.Session().IsModified());
      ui.messages.clear();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
      resident.push_back(ResidentMb());
    }
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  std::cout << "resident memory (MB), every 10th round:";
  for (int round = 0; round < kRounds; round += 10) std::cout << " " << round << ":" << resident[round];
  std::cout << " " << kRounds - 1 << ":" << resident.back() << "\n";
  const double early = Median({resident.begin() + kWarmUp, resident.begin() + kWarmUp + kCompared});
  const double late = Median({resident.end() - kCompared, resident.end()});
  std::cout << "median of rounds " << kWarmUp << "-" << kWarmUp + kCompared - 1 << ": " << early << " MB, of the last "
            << kCompared << ": " << late << " MB\n";
  EXPECT_LT(late - early, kToleratedGrowthMb) << "memory grows with use";
  EXPECT_EQ(FilesBelow(app.TempDir), tempBefore) << "left in temp by the window session";
}

}  // namespace
}  // namespace tbm::test
