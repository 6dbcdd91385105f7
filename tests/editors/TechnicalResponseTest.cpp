/*
 * Tests the editor that ties each evaluation factor of a bid's procedure to pages of the bid's PDF
 * files, and the command that opens it. The tests cover loading the tree and file rows,
 * normalising and saving typed pages into tbxy.xml, rows that share one response, refusals, failed
 * saves, which PDFs may be shown, marking missing pages, and when the bid is marked changed. Each
 * test gets a freshly written response folder. The response gets a fixed clock and a fake page
 * counter that records every file it is asked about. What was saved is checked by reloading the
 * file, not by reading the editor's memory.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <stdexcept>

#include "core/Errors.h"
#include "core/Paths.h"
#include "editors/TechnicalResponse.h"
#include "support/ResponseFolder.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::LocalMoment;
using test::ReadFile;

// File rows by the fixture's order.
enum FileRow { kTechnical = 0, kDrawings = 1, kCreditSameName = 2, kMissing = 3, kOutside = 4 };

class TechnicalResponseTest : public ::testing::Test {
 protected:
  // A new scratch folder per test, so writes made by one test never reach another; the damage
  // cases below build further folders inside it.
  void SetUp() override {
    scratch = test::NewScratchFolder();
    folder = test::WriteResponseFolder(scratch / "work");
  }
  // Every load reports through the fixture's ui, so a test can read ui.messages afterwards; a
  // later Load(true) reloads the same object read-only.
  TechnicalResponse& Load(bool readOnly = false) {
    response.Load(folder.work, folder.config, folder.tbxy, readOnly, ui);
    return response;
  }
  // A missing code is reported but the test goes on with nullptr, so a following SelectTreeRow or
  // Fill fails visibly instead of crashing here.
  const ResponseTreeRow* Factor(const std::string& code) {
    const ResponseTreeRow* factor = response.FindFactor(code);
    EXPECT_NE(factor, nullptr) << code;
    return factor;
  }
  // One entry per file row in row order, so the indexes line up with FileRow.
  std::vector<std::string> Pages() const {
    std::vector<std::string> pages;
    for (const ResponseFileRow& row : response.FileRows()) pages.push_back(row.pages);
    return pages;
  }
  // Focuses a factor, selects a file row and presses "填写对应页码".
  bool Fill(const std::string& code, int fileRow, const std::string& typed) {
    // The focus result is ignored here; a refused focus shows up as FillPages returning false.
    response.SelectTreeRow(Factor(code));
    response.SelectFileRow(fileRow);
    return response.FillPages(typed);
  }
  // The responses stored in the file for a factor: YWJM=Pages each.
  std::vector<std::string> StoredResponses(const std::string& code) {
    // A separate read-only object with its own quiet interface reads what reached the disk, and
    // adds nothing to ui.messages.
    TechnicalResponse reread;
    ScriptedUserInterface quiet;
    reread.Load(folder.work, folder.config, folder.tbxy, true, quiet);
    // Responses come in the order ResponsesOf returns them, as YWJM=Pages, so one vector
    // comparison checks both content and count.
    std::vector<std::string> stored;
    if (const ResponseTreeRow* factor = reread.FindFactor(code))
      for (XmlNode node : TechnicalResponse::ResponsesOf(*factor))
        stored.push_back(Attr(node, "YWJM") + "=" + Attr(node, "Pages"));
    return stored;
  }

  fs::path scratch;
  test::ResponseFolder folder;
  ScriptedUserInterface ui;
  // Keyed by full path, so the test of page marking can prove a count is read only once per file.
  std::map<fs::path, int> counted;  // page counts asked, per file
  // A fixed moment, so LastEdit in the saved text can be matched exactly.
  TechnicalResponse response{[] { return LocalMoment(2026, 12, 20, 10, 11, 12); },
                             [this](const fs::path& file) -> std::optional<int> {
                               ++counted[file];
                               const std::string name = file.filename().string();
                               // Names match exactly, letter case included: A1.pdf has 3 pages,
                               // A2.PDF 2 and B1.pdf 1, and any other file counts as unreadable.
                               if (name == "A1.pdf") return 3;
                               if (name == "A2.PDF") return 2;
                               if (name == "B1.pdf") return 1;
                               return std::nullopt;
                             }};
};

TEST_F(TechnicalResponseTest, LoadsTheProcedureAndThePdfsBelowTheBidPart) {
  Load();
  EXPECT_TRUE(ui.messages.empty()) << ui.Texts().front();

  std::vector<std::string> tree;
  // Indents two spaces per depth and appends " | text" only when a row has text, so headings
  // without text show just code and name.
  std::function<void(const ResponseTreeRow&, int)> walk = [&](const ResponseTreeRow& row, int depth) {
    tree.push_back(std::string(depth * 2, ' ') + row.code + " " + row.name +
                   (row.text.empty() ? "" : " | " + row.text));
    for (const auto& child : row.children) walk(*child, depth + 1);
  };
  for (const auto& row : response.Tree()) walk(*row, 0);
  // ZXB02 has no factors and is still listed as a subject.
  EXPECT_EQ(tree, (std::vector<std::string>{"JSB 技术标评审标准", "  JSB01 施工组织设计",
                                            "    JSB0101 施工方案与技术措施 | 重点难点的施工方案是否科学合理",
                                            "    JSB0102 质量管理体系与措施 | 质量保证体系健全", "ZXB 资信标评审标准",
                                            "  ZXB01 企业信用及业绩", "    ZXB0101 企业信用评价 | 信用评价分",
                                            "  ZXB02 无评审因素的科目"}));

  std::vector<std::string> names;
  // FileRowName gives the name shown to the user, which can differ from the stored name WJM; rows
  // 0 and 2 show the same name.
  for (std::size_t row = 0; row < response.FileRows().size(); ++row) names.push_back(response.FileRowName(row));
  EXPECT_EQ(names, (std::vector<std::string>{"技术标.pdf", "施工图说明.PDF", "技术标.pdf", "缺失.pdf", "越界.pdf"}));
  const TTbsWjjd& first = response.Files()[0];
  EXPECT_EQ(first.WJM, "A1.pdf");
  EXPECT_EQ(first.WJLJ, "/TBS/JSBBF/JSBWJ/A1.pdf");
  EXPECT_EQ(first.size, 1234u);
  EXPECT_EQ(response.SelectedFileRow(), 0);
  // With no factor focused, every row's pages are empty.
  EXPECT_EQ(Pages(), std::vector<std::string>(5));  // no factor focused yet
  // Loading does not ask for any page count.
  EXPECT_TRUE(counted.empty());                     // page counts are read when pages are shown
}

TEST_F(TechnicalResponseTest, WithoutItsFilesTheDialogStaysEmpty) {
  auto missing = [&](const fs::path& file) { return "文件<" + PathToUtf8(file) + ">不存在，请确认!"; };
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::size_t treeRows, fileRows;
    std::function<std::string()> message;
  };
  // When config.xml is missing the procedure still loads its two standards, but no file row does;
  // "no procedure" loads nothing and shows no message.
  const Case cases[] = {
      {"tbxy.xml missing", [&] { fs::remove(folder.tbxy); }, 0, 0, [&] { return missing(folder.tbxy); }},
      {"tbxy.xml unreadable", [&] { test::WriteFile(folder.tbxy, "<TBXY><PBLC>"); }, 0, 0,
       [&] { return "装载XML文件<" + PathToUtf8(folder.tbxy) + ">出错!"; }},
      {"no procedure", [&] { test::WriteFile(folder.tbxy, "<TBXY><PBBZ/></TBXY>"); }, 0, 0, [] { return ""; }},
      {"config.xml missing", [&] { fs::remove(folder.config); }, 2, 0, [&] { return missing(folder.config); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds its folder under its own name, so the damage done by one case does not
    // carry into the next.
    folder = test::WriteResponseFolder(scratch / c.name);
    c.damage();
    ui.messages.clear();
    Load();
    EXPECT_EQ(response.Tree().size(), c.treeRows);
    EXPECT_EQ(response.FileRows().size(), c.fileRows);
    EXPECT_EQ(ui.messages.empty() ? "" : ui.messages.front().text, c.message());
    // With no tree, or with a standard at the front, focusing is refused.
    EXPECT_FALSE(response.SelectTreeRow(response.Tree().empty() ? nullptr : response.Tree().front().get()));
  }
}

TEST_F(TechnicalResponseTest, TypedPagesAreStoredNormalisedAsTheListShowsThem) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  // Full-width digits and marks become ASCII: "３，６－８。１２" becomes "3,6-8,12". A full-width "～"
  // becomes a comma while "~" becomes a hyphen, "." becomes a comma, and outer spaces are trimmed.
  const Case cases[] = {
      {"３，６－８。１２", "3,6-8,12"},
      {"  1 ~ 3  ", "1-3"},
      {"1～3", "1,3"},
      {"2.5", "2,5"},
      {"", ""},          // an empty box still records the file as the factor's response
      {"a,,b", "a,,b"},  // rewritten, never validated
  };
  Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Refilling the same row every case checks that one response is rewritten: the store never
    // holds more than one entry.
    ASSERT_TRUE(Fill("JSB0102", kDrawings, c.typed));
    EXPECT_EQ(response.FileRows()[kDrawings].pages, c.stored);
    EXPECT_EQ(StoredResponses("JSB0102"), (std::vector<std::string>{"施工图说明.PDF=" + std::string(c.stored)}));
  }
}

TEST_F(TechnicalResponseTest, ANewResponseIsAppendedToTheFactorWithItsPathAndTheFileNode) {
  Load();
  ASSERT_TRUE(Fill("JSB0101", kDrawings, "5"));
  const std::string saved = ReadFile(folder.tbxy);
  // After the factor's parameters and the response stored before, attributes in this order;
  // element names and MC captions from the procedure down, each followed by a backslash.
  const std::string expected =
      R"(<TBWJXY PBBFLJCODE="PBLC\PBBZ\PBKM\PBYS\" PBBFLJNAME="\技术标\\\" PBKMCODE="JSB01" PBKMNAME="施工组织设计" )"
      R"(PBYSCODE="JSB0101" PBYSNAME="施工方案与技术措施" WJLJ="/TBS/JSBBF/JSBWJ/A2.PDF" WJM="A2.PDF" )"
      R"(YWJM="施工图说明.PDF" Pages="5" LastEdit="2026-12-20T10:11:12Z" />)";
  // The whole element is matched as one string, so the order of its attributes is part of the
  // check.
  const auto at = saved.find(expected);
  ASSERT_NE(at, std::string::npos) << saved;
  // The factor's earlier response (pages "2,4") comes first, so the new one is appended, not
  // inserted.
  EXPECT_LT(saved.find(R"(Pages="2,4")"), at);
  // The closing </PBYS> follows the next newline and eight spaces of indent, so the new node is
  // the factor's last child.
  EXPECT_EQ(saved.find("</PBYS>"), saved.find("\n", at) + std::string("\n        ").size()) << saved;

  // A factor under a standard without a caption: four empty names.
  ASSERT_TRUE(Fill("ZXB0101", kCreditSameName, "1"));
  // Without captions, PBBFLJNAME still has its four backslash separators.
  EXPECT_NE(ReadFile(folder.tbxy).find(R"(PBBFLJCODE="PBLC\PBBZ\PBKM\PBYS\" PBBFLJNAME="\\\\" PBKMCODE="ZXB01")"),
            std::string::npos);
}

TEST_F(TechnicalResponseTest, ASecondFillRewritesTheSameResponse) {
  Load();
  ASSERT_TRUE(Fill("JSB0101", kTechnical, "7"));
  EXPECT_EQ(StoredResponses("JSB0101"), (std::vector<std::string>{"技术标.pdf=7"}));
  const std::string saved = ReadFile(folder.tbxy);
  // The rewritten response carries the fill's moment, not the one it was stored with.
  EXPECT_NE(saved.find(R"(Pages="7" LastEdit="2026-12-20T10:11:12Z")"), std::string::npos) << saved;
}

TEST_F(TechnicalResponseTest, RowsShowingTheSameNameShareTheResponseOfThatName) {
  Load();
  response.SelectTreeRow(Factor("JSB0101"));
  EXPECT_EQ(Pages(), (std::vector<std::string>{"2,4", "", "2,4", "", ""}));
  // Both rows hold the same link value, which is why one fill shows in both.
  EXPECT_EQ(response.FileRows()[kTechnical].link, response.FileRows()[kCreditSameName].link);
  // Writing through either row changes the one response both show.
  response.SelectFileRow(kCreditSameName);
  ASSERT_TRUE(response.FillPages("9"));
  EXPECT_EQ(Pages(), (std::vector<std::string>{"9", "", "9", "", ""}));
  EXPECT_EQ(StoredResponses("JSB0101"), (std::vector<std::string>{"技术标.pdf=9"}));
}

TEST_F(TechnicalResponseTest, OnlyAFocusedFactorTakesPages) {
  Load();
  // Tree()[0] is the JSB standard and its first child is the subject JSB01.
  const ResponseTreeRow* subject = response.Tree()[0]->children[0].get();
  const ResponseTreeRow* standard = response.Tree()[0].get();
  EXPECT_TRUE(response.SelectTreeRow(Factor("JSB0101")));
  // A subject after the factor leaves the factor's pages in the list but takes none.
  EXPECT_FALSE(response.SelectTreeRow(subject));
  EXPECT_EQ(Pages()[kTechnical], "2,4");
  const std::string before = ReadFile(folder.tbxy);
  response.SelectFileRow(kDrawings);
  EXPECT_FALSE(response.FillPages("1"));
  EXPECT_FALSE(response.SelectTreeRow(standard));
  EXPECT_FALSE(response.FillPages("1"));
  // A factor with no file row selected.
  response.SelectTreeRow(Factor("JSB0102"));
  // Focusing a factor with no responses clears every row's pages.
  EXPECT_EQ(Pages(), std::vector<std::string>(5));
  // -1 stands for no file row selected.
  response.SelectFileRow(-1);
  EXPECT_FALSE(response.FillPages("1"));
  EXPECT_EQ(ReadFile(folder.tbxy), before);

  // Read-only (a formal bid): browsing only.
  Load(true);
  // A read-only load refuses focus even on a factor, but still shows that factor's pages.
  EXPECT_FALSE(response.SelectTreeRow(Factor("JSB0101")));
  EXPECT_EQ(Pages()[kTechnical], "2,4");
  response.SelectFileRow(kTechnical);
  EXPECT_FALSE(response.FillPages("1"));
  EXPECT_EQ(ReadFile(folder.tbxy), before);
}

TEST_F(TechnicalResponseTest, AFailedWriteLeavesTheFileAndTheListAsTheyWere) {
  Load();
  const std::string before = ReadFile(folder.tbxy);
  // Writes to tbxy.xml fail while the blocker is in place, so each fill below throws XmlError.
  test::SaveBlocker blocked(folder.tbxy);
  EXPECT_THROW(Fill("JSB0101", kDrawings, "5"), XmlError);   // a new response
  EXPECT_THROW(Fill("JSB0101", kTechnical, "6"), XmlError);  // the stored one
  blocked.Lift();
  EXPECT_EQ(ReadFile(folder.tbxy), before);
  EXPECT_EQ(Pages(), (std::vector<std::string>{"2,4", "", "2,4", "", ""}));
  // The new response that could not be saved leaves no link behind in memory.
  EXPECT_FALSE(response.FileRows()[kDrawings].link);

  // Once the file can be written, it gets only what was asked then.
  ASSERT_TRUE(Fill("JSB0101", kMissing, "1"));
  // The stored response keeps its old pages, and its old LastEdit at 332, so the failed rewrite
  // left nothing behind.
  EXPECT_EQ(StoredResponses("JSB0101"), (std::vector<std::string>{"技术标.pdf=2,4", "缺失.pdf=1"}));
  EXPECT_NE(ReadFile(folder.tbxy).find(R"(Pages="2,4" LastEdit="2026-12-01T08:00:00Z")"), std::string::npos);
}

TEST_F(TechnicalResponseTest, OnlyAPdfInsideTheWorkingFolderIsShown) {
  Load();
  EXPECT_EQ(response.FileToShow(kTechnical), folder.work / "TBS/JSBBF/JSBWJ/A1.pdf");
  // The check on the extension ignores letter case.
  EXPECT_EQ(response.FileToShow(kDrawings), folder.work / "TBS/JSBBF/JSBWJ/A2.PDF");  // any letter case
  EXPECT_EQ(response.FileToShow(kMissing), std::nullopt);
  // A path is given only for an existing file inside the working folder, and only for a row index
  // that exists.
  EXPECT_EQ(response.FileToShow(kOutside), std::nullopt);  // the file exists, outside the folder
  EXPECT_EQ(response.FileToShow(99), std::nullopt);
  // A missing file can still be answered.
  EXPECT_TRUE(Fill("JSB0102", kMissing, "3"));
}

TEST_F(TechnicalResponseTest, PagesTheFileDoesNotHaveAreMarked) {
  struct Case {
    const char* pages;
    std::optional<int> count;
    std::vector<std::string> pieces;  // text, then "@page" for a page, "!" when outside the file
  };
  const Case cases[] = {
      {"3,6-8,12", 10, {"3@3", ",", "6-8@6", ",", "12@12!"}},
      {"8-6,11-12", 10, {"8-6@8", ",", "11-12@11!"}},
      {"0,1", 1, {"0@0!", ",", "1@1"}},
      {"a,,-3,5-", 2, {"a", ",", ",", "-3", ",", "5-"}},  // no page numbers: nothing to mark
      {"99", std::nullopt, {"99@99"}},                    // the file could not be read
      {"", 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages);
    std::vector<std::string> pieces;
    for (const PageListPiece& piece : SplitPageList(c.pages, c.count))
      pieces.push_back(piece.text + (piece.firstPage ? "@" + std::to_string(*piece.firstPage) : "") +
                       (piece.outsideFile ? "!" : ""));
    EXPECT_EQ(pieces, c.pieces);
  }

  // In the list: the text stays as typed, the note names what the file lacks.
  Load();
  ASSERT_TRUE(Fill("JSB0102", kTechnical, "1,4,2-5"));
  ASSERT_TRUE(Fill("JSB0102", kMissing, "7"));
  EXPECT_EQ(response.FileRows()[kTechnical].pages, "1,4,2-5");
  // With 3 pages, "4" is outside, and "2-5" is marked too although it starts inside, because it
  // reaches past page 3; the typed text stays as it was.
  EXPECT_EQ(response.OutsidePagesNote(kTechnical), "第 4、2-5 页不在文件中（文件共 3 页）");
  EXPECT_EQ(response.OutsidePagesNote(kMissing), "");  // no file, no count
  response.PagePieces(kTechnical);
  // The fill, the note and the pieces together ask A1.pdf's page count only once.
  EXPECT_EQ(counted[folder.work / "TBS/JSBBF/JSBWJ/A1.pdf"], 1);  // read once
}

TEST_F(TechnicalResponseTest, TheCommandRefusesWithoutABidOrItsResponseFile) {
  struct Case {
    const char* name;
    fs::path tbsFile, tbxyFile;
    std::string text, caption;
  };
  // An empty bid path means no bid is open; the second case names a tbxy.xml that does not exist.
  const Case cases[] = {
      {"no bid open", "", folder.tbxy, "请先打开电子标书", "提示"},
      {"tbxy.xml missing", scratch / "B.tbz", folder.work / "none.xml", "投标响应配置文件丢失！\r\n请重新创建投标书。",
       "配置文件丢失"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUserInterface person;
    bool ran = false;
    RunTechnicalResponse(
        {c.tbsFile, folder.work, folder.config, c.tbxyFile, false}, [&](const TechnicalResponseTarget&) { ran = true; },
        ReadFile, {}, person);
    // On either refusal the dialog never runs, and exactly one message is shown.
    EXPECT_FALSE(ran);
    ASSERT_EQ(person.messages.size(), 1u);
    EXPECT_EQ(person.messages[0].text, c.text);
    EXPECT_EQ(person.messages[0].caption, c.caption);
  }
}

TEST_F(TechnicalResponseTest, TheBidIsMarkedChangedExactlyWhenTheDialogChangedTheFile) {
  struct Case {
    const char* name;
    std::function<void()> dialog;
    bool marked, throws;
  };
  const Case cases[] = {
      {"opened and closed", [] {}, false, false},
      {"pages written", [&] { ASSERT_TRUE(Fill("JSB0102", kTechnical, "1")); }, true, false},
      {"written, then an error",
       [&] {
         ASSERT_TRUE(Fill("JSB0102", kTechnical, "2"));
         throw XmlError("磁盘已满");
       },
       true, true},
      {"an error before anything was written", [] { throw XmlError("磁盘已满"); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The dialog case writes through the fixture's loaded response, so that object is loaded again
    // before each case.
    Load();
    bool marked = false;
    // Starts true so that the check at 439 proves the command passed readOnly as false.
    bool readOnly = true;
    auto run = [&] {
      RunTechnicalResponse(
          {scratch / "B.tbz", folder.work, folder.config, folder.tbxy, false},
          [&](const TechnicalResponseTarget& target) {
            readOnly = target.readOnly;
            c.dialog();
          },
          ReadFile, [&] { marked = true; }, ui);
    };
    // A write followed by an error still marks the bid changed, and the error still reaches the
    // caller; an error before any write marks nothing.
    if (c.throws) EXPECT_THROW(run(), XmlError);
    else run();
    EXPECT_EQ(marked, c.marked);
    EXPECT_FALSE(readOnly);
  }
}

}  // namespace
}  // namespace tbm
