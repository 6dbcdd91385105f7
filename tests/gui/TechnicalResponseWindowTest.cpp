// The command "投标响应" of the main window: when it is offered, its refusal, the dialog it runs
// and the bid counted as changed exactly when the dialog wrote a response.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "GuiTestSupport.h"
#include "gui/editors/TfrmTbxy.h"

namespace tbm {

namespace fs = std::filesystem;
namespace {

using namespace test;

// A main window built with the scripted interface for each test; TearDown destroys it before the
// test's other members go.
class TechnicalResponseWindowTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    main_ = std::make_unique<TfrmTBMain>(WindowContext(), &ui);
  }
  void TearDown() override { main_.reset(); }
  TfrmTBMain& Window() { return *main_; }
  void Respond() {
    // The actions' enabled state is refreshed before triggering, because QAction::trigger does
    // nothing while the action is disabled.
    Window().UpdateActions();
    Action(Window(), "actJsbXy")->trigger();
  }

  ScriptedUserInterface ui;

 private:
  std::unique_ptr<TfrmTBMain> main_;
};

TEST_F(TechnicalResponseWindowTest, OfferedForBidsAwaitingSealingAndFormalBidsOnly) {
  QAction* respond = Action(Window(), "actJsbXy");
  EXPECT_EQ(respond->text(), QStringLiteral("投标响应"));
  EXPECT_EQ(respond->toolTip(), QStringLiteral("技术标文件响应评标要素页码"));
  Window().UpdateActions();
  EXPECT_FALSE(respond->isEnabled());  // no bid open
  const fs::path bid = MakeBidWithFile();
  OpenThroughDialog(Window(), ui, bid);
  Window().UpdateActions();
  EXPECT_FALSE(respond->isEnabled());  // editable bid
  // Only the copy named as a bid for sealing, with a .tbz ending, enables the command; the
  // editable bid and the empty window do not.
  OpenThroughDialog(Window(), ui, CopyAs(bid, "示例工程(投标签章).tbz"));
  Window().UpdateActions();
  EXPECT_TRUE(respond->isEnabled());
}

TEST_F(TechnicalResponseWindowTest, TheBidIsChangedOnlyByAWrittenResponse) {
  const fs::path tbz = CopyAs(MakeBidWithFile(), "示例工程(投标签章).tbz");
  OpenThroughDialog(Window(), ui, tbz);
  // The message count taken here shows later that neither run of the dialog added a message.
  const std::size_t messages = ui.messages.size();

  // Opened and closed: nothing changed.
  bool shown = false;
  // WhenModal handles the next modal TfrmTbxy. reject() closes it without any fill, and the bid
  // stays unmodified.
  WhenModal<TfrmTbxy>([&](TfrmTbxy& dialog) {
    shown = true;
    EXPECT_FALSE(dialog.ReadOnly());
    EXPECT_EQ(dialog.Response().FileRows().size(), 1u);
    dialog.reject();
  });
  Respond();
  EXPECT_TRUE(shown);
  EXPECT_FALSE(Window().Session().IsModified());

  // A factor answered on pages of the technical file.
  WhenModal<TfrmTbxy>([&](TfrmTbxy& dialog) {
    auto* tree = Child<QTreeWidget>(dialog, "tvPbbz");
    const auto factor = tree->findItems(QStringLiteral("施工方案与技术措施"), Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(factor.size(), 1);
    tree->setCurrentItem(factor.first());
    Child<QLineEdit>(dialog, "edtPages")->setText(QStringLiteral("1"));
    // The fill writes the response at once, so the bid counts as modified even though the dialog
    // is then rejected.
    QTest::mouseClick(Child<QPushButton>(dialog, "btnFillPages"), Qt::LeftButton);
    dialog.reject();
  });
  Respond();
  EXPECT_TRUE(Window().Session().IsModified());
  EXPECT_NE(ReadFile(Window().Session().FTbxyFile()).find(R"(YWJM="Report.pdf" Pages="1")"), std::string::npos);
  EXPECT_EQ(ui.messages.size(), messages);
}

TEST_F(TechnicalResponseWindowTest, AMissingResponseFileIsRefused) {
  OpenThroughDialog(Window(), ui, CopyAs(MakeBid(), "示例工程(投标签章).tbz"));
  // Deleting the response file after opening makes the command refuse to run with the message
  // below, and the bid is not marked as changed.
  fs::remove(Window().Session().FTbxyFile());
  Respond();
  EXPECT_EQ(LastText(ui), "投标响应配置文件丢失！\r\n请重新创建投标书。");
  EXPECT_EQ(LastCaption(ui), "配置文件丢失");
  EXPECT_FALSE(Window().Session().IsModified());
}

}  // namespace
}  // namespace tbm
