/*
 * Tests InspectionList, which loads a price-list file holding an inspection table (JC1) and a
 * monitoring table (JC2), fills in missing prices and totals, and lets the unit price or line
 * total of priced lines be edited. Each accepted edit recomputes the line total from price times
 * quantity, then the total of each group above and of the table, and stamps the table's date. Each
 * refused edit leaves every cell, the Modified flag and the file as they were. Rows are addressed
 * by paths such as "JC1/1/1/2", a table code followed by 1-based positions. Dates come from a
 * clock given to the constructor.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "editors/InspectionList.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::LocalMoment;
using test::ReadFile;
using test::WriteFile;

// Groups nest two deep; a priced line sits directly under the table; a priced line has a
// child line of its own; a group carries price attributes; one total cannot be read.
constexpr const char* kList = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<QVRDZPBBJGL TBRQ="">
  <JC1QDBJB HJ="" TBRQ="">
    <JC1QDFL XH="一" JC1MC="地基基础" HJ="">
      <JC1QDFL XH="（一）" JC1MC="桩基" HJ="">
        <JC1QDXX XH="1" JC1MC="静载试验" SJSL="300" JC1SL="3" JC1PL="1" DJ="" HJ="" BZ=""/>
        <JC1QDXX XH="2" JC1MC="低应变" SJSL="300" JC1SL="90" JC1PL="30" DJ="5" HJ="450" BZ=""/>
      </JC1QDFL>
      <JC1QDXX XH="2" JC1MC="钻芯" JC1SL="4" DJ="" HJ=""/>
      <JC1QDQT XH="3" JC1MC="其他" DJ="8" JC1SL="1" HJ="abc"/>
    </JC1QDFL>
    <JC1QDxx XH="二" JC1MC="室内环境" JC1SL="2"/>
    <JC1QDXX XH="三" JC1MC="带子项" JC1SL="2" DJ="" HJ="">
      <JC1QDXX XH="1" JC1MC="子项" JC1SL="1" DJ="" HJ=""/>
    </JC1QDXX>
  </JC1QDBJB>
  <JC2QDBJB HJ="" TBRQ="">
    <JC2QDXX XH="1" JC2MC="水平位移" DW="点" SL="二十" GCCS="86" DJ="" HJ=""/>
    <JC2QDXX XH="2" JC2MC="沉降" DW="点" GCCS="24" DJ="" HJ=""/>
  </JC2QDBJB>
</QVRDZPBBJGL>
)XML";

// SetUp writes kList again for every test, so each test starts from the same file.
class InspectionListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::NewScratchFolder();
    file = dir / "TBJJCQD.xml";
    WriteFile(file, kList);
  }
  // Load reuses the single list, so calling it again, as the read-only test does, replaces what
  // was loaded before.
  InspectionList& Load(bool readOnly = false) {
    EXPECT_TRUE(list.Load(file, readOnly, ui));
    return list;
  }
  // An unknown path records a failure and returns a marker text instead of dereferencing null.
  std::string Cell(const std::string& path, int column) {
    InspectionRow* row = list.FindRow(path);
    EXPECT_NE(row, nullptr) << path;
    return row ? list.CellText(*row, column) : "<no row>";
  }
  // FindRow's result is passed to Edit unchecked. A null row therefore reaches Edit, which the
  // internal-fault test expects to be refused.
  EditOutcome Type(const std::string& path, int column, const std::string& text) {
    return list.Edit(list.FindRow(path), column, text, ui);
  }
  // Every cell and box of both tables.
  std::vector<std::string> Snapshot() const {
    std::vector<std::string> texts;
    for (InspectionTable table : kInspectionTables) {
      texts.push_back(list.TableTotal(table) + "|" + list.TableDate(table));
      for (const InspectionRow* row : list.AllRows(table))
        for (int column = 0; column < kInspectionColumnCount; ++column) texts.push_back(list.CellText(*row, column));
    }
    return texts;
  }

  fs::path dir, file;
  ScriptedUserInterface ui;
  // The clock stands still at 2026-12-20 10:11:12 local time, so every stamp a save writes is the
  // same and repeated saves produce identical bytes.
  InspectionList list{[] { return LocalMoment(2026, 12, 20, 10, 11, 12); }};
};

// The group rows get a total of "0.0" and no unit price. Lines with empty DJ or HJ get "0.0",
// while stored texts such as "5" and the unreadable "abc" are kept. JC1/2 lacks both attributes,
// and they are created. The tables' own HJ stays empty, and none of this sets Modified.
TEST_F(InspectionListTest, LoadingGivesEmptyTotalsAndPricesTheirDefaultWithoutCountingAsAChange) {
  Load();
  EXPECT_FALSE(list.Modified());
  EXPECT_TRUE(list.HasTable(InspectionTable::Inspection));
  EXPECT_TRUE(list.HasTable(InspectionTable::Monitoring));
  EXPECT_EQ(Cell("JC1/1", kColTotal), "0.0");  // group: total only
  EXPECT_EQ(Cell("JC1/1", kColUnitPrice), "");
  EXPECT_EQ(Cell("JC1/1/1/1", kColUnitPrice), "0.0");
  EXPECT_EQ(Cell("JC1/1/1/1", kColTotal), "0.0");
  EXPECT_EQ(Cell("JC1/1/1/2", kColUnitPrice), "5");  // stored values stay as they are
  EXPECT_EQ(Cell("JC1/1/3", kColTotal), "abc");
  EXPECT_EQ(Cell("JC1/2", kColUnitPrice), "0.0");  // missing attributes are created
  EXPECT_EQ(Cell("JC1/2", kColTotal), "0.0");
  EXPECT_EQ(list.TableTotal(InspectionTable::Inspection), "");  // the tables keep theirs

  // Rows in grid order, nested like the elements, priced by the name's last two letters.
  std::vector<std::string> paths;
  std::vector<bool> priced;
  for (InspectionRow* row : list.AllRows(InspectionTable::Inspection)) {
    paths.push_back(row->path);
    priced.push_back(row->priced);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"JC1/1", "JC1/1/1", "JC1/1/1/1", "JC1/1/1/2", "JC1/1/2", "JC1/1/3",
                                             "JC1/2", "JC1/3", "JC1/3/1"}));
  // The priced flags follow the element names. JC1QDFL groups and JC1/1/3's JC1QDQT are not
  // priced, though JC1/1/3 carries DJ and a quantity. JC1QDXX and lower-case JC1QDxx are priced,
  // and so is JC1/3, which has a child line.
  EXPECT_EQ(priced, (std::vector<bool>{false, false, true, true, true, false, true, true, true}));
  EXPECT_EQ(list.Rows(InspectionTable::Monitoring).size(), 2u);

  // The defaults reach the file with the next save.
  list.Save();
  // The created attributes are written after the existing ones, HJ before DJ, and the root's TBRQ
  // gets the clock's stamp even though nothing was edited.
  const std::string saved = ReadFile(file);
  EXPECT_NE(saved.find(R"(<JC1QDxx XH="二" JC1MC="室内环境" JC1SL="2" HJ="0.0" DJ="0.0" />)"), std::string::npos)
      << saved;
  EXPECT_NE(saved.find(R"(<QVRDZPBBJGL TBRQ="2026-12-20T10:11:12Z">)"), std::string::npos) << saved;
}

// JC1/1/1/1 has quantity 3, so 12.5 gives 37.5. Its group sums 37.5 and the stored 450 to get
// 487.5. JC1/1 adds 0.0 and "abc", read as 0, and the table adds 0.0 for JC1/2 and JC1/3. Only the
// edited table's date is stamped.
TEST_F(InspectionListTest, AUnitPriceGivesTheLineTotalAndEveryTotalAboveGrowsByIt) {
  Load();
  ASSERT_EQ(Type("JC1/1/1/1", kColUnitPrice, "12.5"), EditOutcome::Changed);
  EXPECT_TRUE(list.Modified());
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(Cell("JC1/1/1/1", kColUnitPrice), "12.5");
  EXPECT_EQ(Cell("JC1/1/1/1", kColTotal), "37.5");
  EXPECT_EQ(Cell("JC1/1/1", kColTotal), "487.5");  // 37.5 + 450
  EXPECT_EQ(Cell("JC1/1", kColTotal), "487.5");    // + 0.0 + unreadable "abc"
  EXPECT_EQ(list.TableTotal(InspectionTable::Inspection), "487.5");
  EXPECT_EQ(list.TableDate(InspectionTable::Inspection), "2026-12-20T10:11:12Z");
  EXPECT_EQ(list.TableTotal(InspectionTable::Monitoring), "");  // the other table is left alone

  // The same text again changes nothing.
  list.Save();
  ASSERT_FALSE(list.Modified());
  EXPECT_EQ(Type("JC1/1/1/1", kColUnitPrice, "12.5"), EditOutcome::Unchanged);
  EXPECT_FALSE(list.Modified());
}

// The line total uses the price as typed, 12345.67 x 3 = 37037.01. Both cells are then kept to six
// significant digits, giving "12345.7" and "37037".
TEST_F(InspectionListTest, TheLineTotalComesFromThePriceAsTypedBeforeRounding) {
  Load();
  ASSERT_EQ(Type("JC1/1/1/1", kColUnitPrice, "12345.67"), EditOutcome::Changed);
  EXPECT_EQ(Cell("JC1/1/1/1", kColUnitPrice), "12345.7");
  EXPECT_EQ(Cell("JC1/1/1/1", kColTotal), "37037");  // 37037.01, not 3 x 12345.7
}

TEST_F(InspectionListTest, GroupsSumTheStoredTextsOfTheirChildren) {
  Load();
  // Each line total keeps six digits: 100000.4 is stored as 100000, so the group holds
  // 200000 and not the 200000.8 of the typed amounts.
  ASSERT_EQ(Type("JC1/1/1/1", kColTotal, "100000.4"), EditOutcome::Changed);
  ASSERT_EQ(Type("JC1/1/1/2", kColTotal, "100000.4"), EditOutcome::Changed);
  EXPECT_EQ(Cell("JC1/1/1", kColTotal), "200000");
  // A line total entered directly is not checked against price x quantity.
  EXPECT_EQ(Cell("JC1/1/1/2", kColUnitPrice), "5");
}

// JC1/2 has quantity 2, so 100 gives 200. The table sums its direct children JC1/1 (0.0), JC1/2
// (200) and JC1/3 (0.0).
TEST_F(InspectionListTest, APricedLineDirectlyBelowTheTableChangesOnlyTheTableTotal) {
  Load();
  const std::string groupBefore = Cell("JC1/1", kColTotal);
  ASSERT_EQ(Type("JC1/2", kColUnitPrice, "100"), EditOutcome::Changed);
  EXPECT_EQ(Cell("JC1/2", kColTotal), "200");
  EXPECT_EQ(Cell("JC1/1", kColTotal), groupBefore);
  EXPECT_EQ(list.TableTotal(InspectionTable::Inspection), "200");  // 0.0 + 200 + 0.0
}

// JC1/3 gets 10 x 2 = 20 from its own quantity, and its child's 1 x 7 = 7 is not added to it. The
// table likewise counts JC1/3's 20 and not the child.
TEST_F(InspectionListTest, APricedLineAboveAnotherKeepsItsOwnTotal) {
  Load();
  ASSERT_EQ(Type("JC1/3", kColUnitPrice, "10"), EditOutcome::Changed);
  ASSERT_EQ(Type("JC1/3/1", kColUnitPrice, "7"), EditOutcome::Changed);
  EXPECT_EQ(Cell("JC1/3/1", kColTotal), "7");
  EXPECT_EQ(Cell("JC1/3", kColTotal), "20");  // 10 x 2, not the sum of its child
  EXPECT_EQ(list.TableTotal(InspectionTable::Inspection), "20");
}

// Every refusal shows one message with caption "提示", an information icon and the topmost flag. The
// message text depends on the column edited. "1e308" fails because 1e308 x 3 is no finite number.
TEST_F(InspectionListTest, RefusedEntriesAreToldAndChangeNothing) {
  Load();
  const auto before = Snapshot();
  struct Case {
    const char* path;
    int column;
    const char* typed;
    const char* message;
  };
  const Case cases[] = {
      {"JC1/1/1/1", kColUnitPrice, "-1", "请输入正确的单价！"},
      {"JC1/1/1/1", kColUnitPrice, "abc", "请输入正确的单价！"},
      {"JC1/1/1/1", kColUnitPrice, "", "请输入正确的单价！"},
      {"JC1/1/1/1", kColUnitPrice, "1e308", "请输入正确的单价！"},  // times a quantity of 3: no number left
      {"JC1/1/1/2", kColTotal, "-0.5", "请输入正确的合价！"},
      {"JC1/1/1/2", kColTotal, "四百", "请输入正确的合价！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.typed);
    ui.messages.clear();
    EXPECT_EQ(Type(c.path, c.column, c.typed), EditOutcome::Refused);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, c.message);
    EXPECT_EQ(ui.messages[0].caption, "提示");
    EXPECT_EQ(ui.messages[0].flags.icon, MsgIcon::Information);
    EXPECT_TRUE(ui.messages[0].flags.topmost);
  }
  EXPECT_FALSE(list.Modified());
  EXPECT_EQ(Snapshot(), before);

  // Negative zero is no negative price.
  ui.messages.clear();
  EXPECT_EQ(Type("JC1/1/1/1", kColUnitPrice, "-0"), EditOutcome::Changed);
  EXPECT_EQ(Cell("JC1/1/1/1", kColUnitPrice), "0");
  EXPECT_TRUE(ui.messages.empty());
}

// Each case starts from a fresh file and first saves 1.7e308 as one line total. The refused entry
// would push a sum past the largest double: the same group, JC1/1 further up, or the table, where
// 5e307 x 2 = 1e308 fits as a line but 1.7e308 + 1e308 does not.
TEST_F(InspectionListTest, AnEntryThatWouldLeaveATotalInfiniteIsRefusedAndNothingIsWritten) {
  struct Entry {
    const char* path;
    int column;
    const char* typed;
  };
  struct Case {
    const char* overflows;
    Entry accepted;  // saved first
    Entry refused;
    const char* message;
  };
  const Case cases[] = {
      {"the group of both lines",
       {"JC1/1/1/1", kColTotal, "1.7e308"},
       {"JC1/1/1/2", kColTotal, "1.7e308"},
       "请输入正确的合价！"},
      {"a group further up",
       {"JC1/1/1/1", kColTotal, "1.7e308"},
       {"JC1/1/2", kColTotal, "1.7e308"},
       "请输入正确的合价！"},
      // 5e307 x 2 is a line total that fits; the table's sum does not.
      {"the table", {"JC1/1/1/1", kColTotal, "1.7e308"}, {"JC1/2", kColUnitPrice, "5e307"}, "请输入正确的单价！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overflows);
    WriteFile(file, kList);
    Load();
    ASSERT_EQ(Type(c.accepted.path, c.accepted.column, c.accepted.typed), EditOutcome::Changed);
    list.Save();
    const std::string saved = ReadFile(file);
    const auto before = Snapshot();

    ui.messages.clear();
    EXPECT_EQ(Type(c.refused.path, c.refused.column, c.refused.typed), EditOutcome::Refused);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, c.message);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(list.Modified());
    // The refusal writes nothing. The file's bytes after the refusal equal what the accepted entry
    // saved, and they contain no "INF".
    EXPECT_EQ(ReadFile(file), saved);
    // Saving again writes the same bytes: the clock stands still and no total moved.
    list.Save();
    EXPECT_EQ(ReadFile(file), saved);
    EXPECT_EQ(saved.find("INF"), std::string::npos) << saved;
  }
}

// What the file itself holds: amounts that are no finite number are unreadable and count as
// 0; a stored total near the limit makes the entry that would overflow the table refused.
TEST_F(InspectionListTest, AmountsInTheFileThatAreNoFiniteNumberNeverGrowIntoATotal) {
  // The quantities NAN and 1E999 and the amounts INF, NAN, -inf, nan and 1e400 all appear here.
  // Among the totals, only the second group's 1.7E308 is finite.
  WriteFile(file, R"(<QVRDZPBBJGL TBRQ="">
  <JC1QDBJB HJ="" TBRQ="">
    <JC1QDFL XH="一" HJ="INF">
      <JC1QDXX XH="1" JC1SL="2" DJ="NAN" HJ="INF"/>
      <JC1QDXX XH="2" JC1SL="NAN" DJ="" HJ="-inf"/>
      <JC1QDXX XH="3" JC1SL="1E999" DJ="1e400" HJ="nan"/>
      <JC1QDXX XH="4" JC1SL="1" DJ="" HJ=""/>
    </JC1QDFL>
    <JC1QDFL XH="二" HJ="1.7E308"/>
  </JC1QDBJB>
</QVRDZPBBJGL>)");
  Load();
  // Quantity 2 x 5 = 10. The group's own stored "INF" is replaced by 10 plus the unreadable
  // siblings, read as 0. The table becomes 10 + 1.7E308, shown to six significant digits as
  // "1.70000E308".
  ASSERT_EQ(Type("JC1/1/1", kColUnitPrice, "5"), EditOutcome::Changed);
  EXPECT_EQ(Cell("JC1/1/1", kColTotal), "10");
  EXPECT_EQ(Cell("JC1/1", kColTotal), "10");  // the other lines' "-inf" and "nan" count as 0
  EXPECT_EQ(list.TableTotal(InspectionTable::Inspection), "1.70000E308");
  // A quantity of NAN, or of 1E999, which is too large for a double, is marked as no number, and a
  // price on that line gives a total of 0 without a message.
  for (const char* path : {"JC1/1/2", "JC1/1/3"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(list.QuantityIsNoNumber(*list.FindRow(path)));
    ASSERT_EQ(Type(path, kColUnitPrice, "3"), EditOutcome::Changed);
    EXPECT_EQ(Cell(path, kColTotal), "0");
  }
  EXPECT_TRUE(ui.messages.empty());

  list.Save();
  const std::string saved = ReadFile(file);
  const auto before = Snapshot();
  // 1e308 fits as a line and in the group (1e308 + 10), but the table would reach 1.7E308 + 1e308,
  // which is no finite number, so the entry is refused.
  EXPECT_EQ(Type("JC1/1/4", kColTotal, "1e308"), EditOutcome::Refused);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "请输入正确的合价！");
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(list.Modified());
  EXPECT_EQ(ReadFile(file), saved);
  EXPECT_EQ(list.TableTotal(InspectionTable::Inspection), "1.70000E308");
}

// For a priced line, only the unit-price and total columns can be edited. A group has no editable
// column. Typing into a column that cannot be edited returns Unchanged with no message.
TEST_F(InspectionListTest, OnlyPricesOfPricedLinesCanBeEditedAndNothingWhenReadOnly) {
  Load();
  InspectionRow* group = list.FindRow("JC1/1/3");  // a group, though it carries DJ and JC1SL
  InspectionRow* line = list.FindRow("JC1/2");     // "xx" in lower case still marks a line
  ASSERT_TRUE(group && line);
  for (int column = 0; column < kInspectionColumnCount; ++column) {
    EXPECT_FALSE(list.CanEdit(*group, column)) << column;
    EXPECT_EQ(list.CanEdit(*line, column), column == kColUnitPrice || column == kColTotal) << column;
  }
  const auto before = Snapshot();
  EXPECT_EQ(Type("JC1/1/3", kColUnitPrice, "9"), EditOutcome::Unchanged);
  EXPECT_EQ(Type("JC1/2", kColQuantity, "9"), EditOutcome::Unchanged);

  // The read-only reload reads the same file, since nothing was saved, so the snapshot taken
  // before still applies.
  Load(true);
  EXPECT_FALSE(list.CanEdit(*list.FindRow("JC1/2"), kColUnitPrice));
  EXPECT_EQ(Type("JC1/2", kColUnitPrice, "9"), EditOutcome::Unchanged);
  EXPECT_EQ(Type("JC1/2", kColTotal, "9"), EditOutcome::Unchanged);
  EXPECT_FALSE(list.Modified());
  EXPECT_EQ(Snapshot(), before);
  EXPECT_TRUE(ui.messages.empty());
}

// JC2/1's quantity "二十" is no number, so its total is 0. JC2/2 has no SL at all and is not marked.
TEST_F(InspectionListTest, AQuantityThatIsNoNumberCountsAsZeroAndIsMarked) {
  Load();
  InspectionRow* words = list.FindRow("JC2/1");
  InspectionRow* missing = list.FindRow("JC2/2");
  ASSERT_TRUE(words && missing);
  EXPECT_TRUE(list.QuantityIsNoNumber(*words));
  EXPECT_FALSE(list.QuantityIsNoNumber(*missing));
  EXPECT_FALSE(list.QuantityIsNoNumber(*list.FindRow("JC1/1/1/1")));

  ASSERT_EQ(Type("JC2/1", kColUnitPrice, "15"), EditOutcome::Changed);
  EXPECT_EQ(Cell("JC2/1", kColTotal), "0");
  EXPECT_EQ(Cell("JC2/1", kColQuantity), "二十");  // left for the bidder to see
  // A missing quantity is created as 0.
  ASSERT_EQ(Type("JC2/2", kColUnitPrice, "15"), EditOutcome::Changed);
  EXPECT_EQ(Cell("JC2/2", kColQuantity), "0");
  EXPECT_EQ(Cell("JC2/2", kColTotal), "0");
  EXPECT_EQ(list.TableTotal(InspectionTable::Monitoring), "0");
}

// A default-constructed row has no element and is refused with the internal-fault text, and so is
// a null row. That gives two messages per column.
TEST_F(InspectionListTest, ARowWithoutItsElementIsAnInternalFault) {
  Load();
  InspectionRow orphan;
  for (int column : {kColUnitPrice, kColTotal}) {
    ui.messages.clear();
    EXPECT_EQ(list.Edit(&orphan, column, "1", ui), EditOutcome::Refused);
    EXPECT_EQ(list.Edit(nullptr, column, "1", ui), EditOutcome::Refused);
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, "程序内部错误，请关闭后再打开！");
    EXPECT_EQ(ui.messages[0].caption, "提示");
  }
}

TEST_F(InspectionListTest, AFailedSaveKeepsTheFileTheStampAndTheModifiedFlag) {
  Load();
  ASSERT_EQ(Type("JC1/1/1/1", kColUnitPrice, "12.5"), EditOutcome::Changed);
  const std::string before = ReadFile(file);
  // While SaveBlocker is active, Save(ui) returns false with one error message. The message names
  // the file and gives a reason after a CRLF. The file's bytes and the Modified flag stay as they
  // were.
  test::SaveBlocker blocked(file);

  EXPECT_FALSE(list.Save(ui));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_NE(ui.messages[0].text.find("TBJJCQD.xml"), std::string::npos) << ui.messages[0].text;
  EXPECT_NE(ui.messages[0].text.find("\r\n"), std::string::npos) << "no reason given: " << ui.messages[0].text;
  EXPECT_EQ(ui.messages[0].flags.icon, MsgIcon::Error);
  blocked.Lift();
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_TRUE(list.Modified());

  // The successful save leaves the set of files in the folder unchanged.
  const std::set<std::string> besideBefore = test::FilesBelow(file.parent_path());
  EXPECT_TRUE(list.Save(ui));
  EXPECT_FALSE(list.Modified());
  const std::string saved = ReadFile(file);
  EXPECT_NE(saved.find(R"(<QVRDZPBBJGL TBRQ="2026-12-20T10:11:12Z">)"), std::string::npos);
  // Written once, as a whole: nothing is left beside the file.
  EXPECT_EQ(test::FilesBelow(file.parent_path()), besideBefore);

  // A list loaded again shows what was saved.
  InspectionList again;
  ASSERT_TRUE(again.Load(file, true, ui));
  EXPECT_EQ(again.CellText(*again.FindRow("JC1/1/1/1"), kColTotal), "37.5");
  EXPECT_EQ(again.TableTotal(InspectionTable::Inspection), "487.5");
}

// A file with only the JC2 table leaves the inspection page empty, and the monitoring table shows
// its stored HJ and TBRQ unchanged.
TEST_F(InspectionListTest, AMissingTableOrFileLeavesThePagesEmpty) {
  WriteFile(file, R"(<QVRDZPBBJGL TBRQ=""><JC2QDBJB HJ="12" TBRQ="t"/></QVRDZPBBJGL>)");
  Load();
  EXPECT_FALSE(list.HasTable(InspectionTable::Inspection));
  EXPECT_TRUE(list.Rows(InspectionTable::Inspection).empty());
  EXPECT_EQ(list.TableTotal(InspectionTable::Monitoring), "12");
  EXPECT_EQ(list.TableDate(InspectionTable::Monitoring), "t");

  struct Case {
    const char* content;  // nullptr: no file at all
    const char* message;
  };
  const Case cases[] = {{nullptr, "文件<%s>不存在，请确认!"}, {"<QVRDZPBBJGL><JC1QDBJB>", "装载XML文件<%s>出错!"}};
  // Each failed load, of a missing file or broken XML, shows one message with the path in place of
  // %s. It also clears both tables that the previous load filled.
  for (const Case& c : cases) {
    fs::path broken = dir / "broken.xml";
    fs::remove(broken);
    if (c.content) WriteFile(broken, c.content);
    ui.messages.clear();
    EXPECT_FALSE(list.Load(broken, false, ui));
    std::string expected = c.message;
    expected.replace(expected.find("%s"), 2, broken.string());
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, expected);
    for (InspectionTable table : kInspectionTables) {
      EXPECT_FALSE(list.HasTable(table));
      EXPECT_TRUE(list.Rows(table).empty());
    }
  }
}

// ListDateTimeText writes the local clock time with a literal Z after it, and does not convert to
// UTC.
TEST(ListDateTimeText, LocalClockFollowedByALiteralZ) {
  EXPECT_EQ(ListDateTimeText(LocalMoment(2026, 1, 2, 3, 4, 5)), "2026-01-02T03:04:05Z");
}

}  // namespace
}  // namespace tbm
