// The inspection lists inside the main window: on their pages, one editor per open document,
// their unsaved prices counted as unsaved work of the bid.
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "GuiTestSupport.h"
#include "gui/editors/TfrmJJCQDBJ.h"

namespace tbm {

namespace fs = std::filesystem;
namespace {

using namespace test;

constexpr const char* kTenderListNode = "检（监）测清单（招标）";
constexpr const char* kBidListNode = "检（监）测清单及报价";
constexpr const char* kListInBid = "TBS/TBJJCGL/TBJJCQD.xml";
constexpr const char* kListQuestion = "数据已修改，是否保存？\r\n是则保存后退出，否则不保存退出。";

class InspectionWindowTest : public GuiTest {
 protected:
  void Open(const fs::path& file) {
    OpenThroughDialog(Window(), ui, file);
    Window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
  }
  TfrmJJCQDBJ* Editor(const char* page) { return Child<QWidget>(Window(), page)->findChild<TfrmJJCQDBJ*>(); }
  TfrmJJCQDBJ* BidList() {
    Select(Window(), kBidListNode);
    return Editor("tsTBJJCGL");
  }
  // Types a unit price into the bid's list the way the person does.
  void Price(const char* lineName, const char* price) {
    TfrmJJCQDBJ* editor = BidList();
    ASSERT_NE(editor, nullptr);
    auto* grid = Child<QTreeWidget>(*editor, "tvJC1");
    const auto found = grid->findItems(QString::fromUtf8(lineName), Qt::MatchExactly | Qt::MatchRecursive, kColName);
    ASSERT_FALSE(found.isEmpty()) << lineName;
    grid->setCurrentItem(found.first(), kColUnitPrice);
    QLineEdit* entry = nullptr;
    for (QLineEdit* candidate : grid->viewport()->findChildren<QLineEdit*>())
      if (candidate->isVisible()) entry = candidate;
    ASSERT_NE(entry, nullptr);
    entry->selectAll();
    QTest::keyClicks(entry, QString::fromUtf8(price));
    QTest::keyClick(entry, Qt::Key_Return);
  }
  // The bid's own list as the bid file holds it.
  std::string ListInFile(const fs::path& bid) {
    const fs::path out = scratch / ("unpacked-" + std::to_string(++unpacked_));
    UnzipAll(bid, out, "*.*", app.ArchivePassword());
    return ReadFile(out / kListInBid);
  }

  void SetUp() override {
    GuiTest::SetUp();
    main_ = std::make_unique<TfrmTBMain>(WindowContext(), &ui);
  }
  void TearDown() override { main_.reset(); }
  TfrmTBMain& Window() { return *main_; }

  ScriptedUserInterface ui;

 private:
  std::unique_ptr<TfrmTBMain> main_;
  int unpacked_ = 0;
};

TEST_F(InspectionWindowTest, EachListHasItsPageAndOneEditorPerOpenDocument) {
  const fs::path bid = MakeBid();
  Open(bid);

  Select(Window(), kTenderListNode);
  EXPECT_EQ(CurrentPage(Window()), "tsZBJJCGL");
  TfrmJJCQDBJ* tender = Editor("tsZBJJCGL");
  ASSERT_NE(tender, nullptr);
  EXPECT_EQ(tender->Caption(), QStringLiteral("检（监）测清单及报价管理（招标）"));
  EXPECT_TRUE(tender->ReadOnly());
  EXPECT_TRUE(Child<QPushButton>(*tender, "btnSave")->isHidden());

  TfrmJJCQDBJ* own = BidList();
  EXPECT_EQ(CurrentPage(Window()), "tsTBJJCGL");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->Caption(), QStringLiteral("检（监）测清单及报价管理（投标）"));
  EXPECT_FALSE(own->ReadOnly());
  EXPECT_FALSE(Child<QPushButton>(*own, "btnSave")->isHidden());
  EXPECT_EQ(own->geometry(), Child<QWidget>(Window(), "tsTBJJCGL")->rect()) << "fills its page";

  // Selected again, the same editor comes to the front.
  Select(Window(), kTenderListNode);
  EXPECT_EQ(BidList(), own);

  // The next document gets its own editors.
  QPointer<TfrmJJCQDBJ> previous = own;
  OpenThroughDialog(Window(), ui, bid);
  EXPECT_TRUE(previous.isNull());
  EXPECT_EQ(Editor("tsTBJJCGL"), nullptr);
  EXPECT_NE(BidList(), nullptr);
}

TEST_F(InspectionWindowTest, UnsavedPricesAreUnsavedWorkOfTheBidAndTravelWithItsSave) {
  const fs::path bid = MakeBid();
  Open(bid);
  Price("单桩竖向抗压静载试验", "12.5");
  EXPECT_TRUE(Window().Session().IsModified());
  EXPECT_TRUE(BidList()->Modified());

  Action(Window(), "actSave")->trigger();
  EXPECT_EQ(LastText(ui), "保存文件成功！");
  EXPECT_FALSE(Window().Session().IsModified());
  EXPECT_FALSE(BidList()->Modified());
  EXPECT_NE(ListInFile(bid).find(R"(JC1MC="单桩竖向抗压静载试验" SJSL="286" JC1SL="3" JC1PL="1" DJ="12.5" HJ="37.5")"),
            std::string::npos);

  // The list's own save writes the working folder and tells the window; the bid file waits
  // for the bid's save.
  Price("钻芯法桩身质量检测", "900");
  QTest::mouseClick(Child<QPushButton>(*BidList(), "btnSave"), Qt::LeftButton);
  EXPECT_FALSE(BidList()->Modified());
  EXPECT_TRUE(Window().Session().IsModified());
  EXPECT_EQ(ListInFile(bid).find(R"(DJ="900")"), std::string::npos);
}

TEST_F(InspectionWindowTest, TheExitQuestionCoversTheList) {
  const fs::path bid = MakeBid();
  Open(bid);
  Price("单桩竖向抗压静载试验", "12.5");
  ui.answers = {MsgResult::Yes};
  EXPECT_TRUE(Window().close());
  EXPECT_EQ(ui.messages.back().caption, "不保存退出");
  EXPECT_NE(ListInFile(bid).find(R"(DJ="12.5" HJ="37.5")"), std::string::npos);
}

TEST_F(InspectionWindowTest, OpeningAnotherDocumentAsksAboutUnsavedPricesFirst) {
  const fs::path first = MakeBid();
  const fs::path second = MakeBid("另一工程(投标).tbt");
  Open(first);
  const std::string firstBytes = ReadFile(first);

  // No to both: the prices are dropped; the bid file is as it was.
  Price("单桩竖向抗压静载试验", "12.5");
  ui.messages.clear();
  ui.answers = {MsgResult::No, MsgResult::No};
  OpenThroughDialog(Window(), ui, second);
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[0].text, kListQuestion);
  EXPECT_EQ(ui.messages[0].caption, "检（监）测清单及报价管理（投标）");
  EXPECT_EQ(ui.messages[1].text, "是否保存对当前投标书的修改？");
  EXPECT_TRUE(ReadFile(first) == firstBytes) << "the bid file changed";
  EXPECT_EQ(Window().Session().FTBSFile(), second);

  // Yes to the list, No to the bid: the list was written into the working folder that is
  // left behind, and the bid file keeps its old prices.
  Price("单桩竖向抗压静载试验", "15");
  ui.messages.clear();
  ui.answers = {MsgResult::Yes, MsgResult::No};
  const std::string secondBytes = ReadFile(second);
  OpenThroughDialog(Window(), ui, first);
  EXPECT_EQ(ui.Texts(), (std::vector<std::string>{kListQuestion, "是否保存对当前投标书的修改？"}));
  EXPECT_TRUE(ReadFile(second) == secondBytes) << "the bid file changed";

  // No to the list, Yes to the bid: the bid is saved without the dropped prices.
  Price("单桩竖向抗压静载试验", "18");
  ui.messages.clear();
  ui.answers = {MsgResult::No, MsgResult::Yes};
  OpenThroughDialog(Window(), ui, second);
  EXPECT_EQ(ListInFile(first).find(R"(DJ="18")"), std::string::npos);

  // Yes to both: the list is saved, and so is the bid that holds it.
  Price("单桩竖向抗压静载试验", "20");
  ui.messages.clear();
  ui.answers = {MsgResult::Yes, MsgResult::Yes};
  OpenThroughDialog(Window(), ui, first);
  EXPECT_EQ(ui.Texts(), (std::vector<std::string>{kListQuestion, "是否保存对当前投标书的修改？"}));
  EXPECT_NE(ListInFile(second).find(R"(DJ="20" HJ="60")"), std::string::npos);
}

TEST_F(InspectionWindowTest, APriceListThatCannotBeWrittenKeepsTheDocumentOpen) {
  const fs::path first = MakeBid();
  const fs::path second = MakeBid("另一工程(投标).tbt");
  Open(first);
  Price("单桩竖向抗压静载试验", "12.5");
  const fs::path workDir = Window().Session().FWorkDir();
  test::SaveBlocker blocked(workDir / PathFromUtf8(kListInBid));
  const std::string firstBytes = ReadFile(first);

  ui.openFiles.push_back(second);
  ui.answers = {MsgResult::Yes};
  Action(Window(), "actOpen")->trigger();
  EXPECT_EQ(Window().Session().FTBSFile(), first);
  EXPECT_EQ(Window().Session().FWorkDir(), workDir);
  EXPECT_TRUE(Window().Session().IsModified());
  ASSERT_NE(BidList(), nullptr);
  EXPECT_TRUE(BidList()->Modified());
  EXPECT_TRUE(ReadFile(first) == firstBytes) << "the bid file changed";
  EXPECT_NE(LastText(ui).find("TBJJCQD.xml"), std::string::npos) << LastText(ui);

  // Saving the bid fails the same way and changes nothing.
  ui.messages.clear();
  Action(Window(), "actSave")->trigger();
  EXPECT_NE(LastText(ui).find("TBJJCQD.xml"), std::string::npos) << LastText(ui);
  EXPECT_TRUE(Window().Session().IsModified());
  EXPECT_TRUE(ReadFile(first) == firstBytes) << "the bid file changed";
}

TEST_F(InspectionWindowTest, TheListOfAFormalBidIsReadOnly) {
  Open(MakeUnencryptedFormal(MakeBid()));
  TfrmJJCQDBJ* own = BidList();
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->ReadOnly());
  EXPECT_TRUE(Child<QPushButton>(*own, "btnSave")->isHidden());
}

}  // namespace
}  // namespace tbm
