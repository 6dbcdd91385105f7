// The office page of the main window: Word and Excel files of a bid shown read-only as PDF
// under a band with the file's name. Stand-in programs play LibreOffice where the outcome
// matters more than the conversion (a PDF, none, hanging); one test has the real LibreOffice
// convert the sample tender's contract.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "GuiTestSupport.h"
#include "OfficeFiles.h"
#include "core/IniFile.h"
#include "gui/OfficePage.h"
#include "gui/TfrmWaiting.h"
#include "gui/pdf/PdfView.h"
#include "support/Processes.h"
#include "viewers/ChildProcess.h"

namespace tbm {

namespace fs = std::filesystem;
namespace {

using namespace test;
using namespace std::chrono_literals;

constexpr const char* kPdfNode = "技术标文件文件";

class OfficePageTest : public GuiTest {
 protected:
  // The bid with a PDF on the bid side and, among the tender's documents, a Word file, an
  // Excel file and a text file (no viewer for it).
  fs::path MakeBidWithOfficeFiles() {
    const fs::path bid = MakeBidWithFile();
    AddOfficeFiles(Workspace(), bid);
    return bid;
  }

  // A stand-in for LibreOffice: counts its starts, then runs body ($out: the output folder).
  fs::path StandIn(const std::string& body) {
    const fs::path script = scratch / ("soffice-" + std::to_string(++standIns_));
    WriteFile(script, "#!/bin/sh\necho start >> " + Quote(Starts()) +
                          "\nprev=''\nfor a in \"$@\"; do [ \"$prev\" = --outdir ] && out=\"$a\"; prev=\"$a\"; done\n" +
                          body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  // One that makes a two-page PDF.
  fs::path ConvertingStandIn() {
    WriteFile(scratch / "converted.pdf", fixtures::MinimalPdf("Converted", 2));
    return StandIn("cp " + Quote(scratch / "converted.pdf") + " \"$out/document.pdf\"");
  }
  // Settings for a stand-in: it records into the test's folder, which bubblewrap would keep
  // read-only, so it runs in a network namespace only.
  static OfficePreviewSettings StandInSettings(const fs::path& standIn, std::chrono::milliseconds timeout) {
    return {standIn, timeout, {OfficeSandbox::Unshare}};
  }
  fs::path Starts() const { return scratch / "starts.txt"; }
  int StartCount() const {
    const std::string text = ReadFile(Starts());
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  static TOfficePage& Page(const TfrmTBMain& window) { return *Child<TOfficePage>(window, "tsOffice"); }
  static bool Finished(const TfrmTBMain& window) {
    const TOfficePage& page = Page(window);
    return !page.IsConverting() && (page.View()->IsShown() || !page.Notice().isEmpty());
  }

  int standIns_ = 0;
};

// A Word and an Excel file show on the office page, read-only under the band; the second
// view of an unchanged file comes from the cache without LibreOffice. Another file releases
// the page: a PDF brings up its own page, a file without a viewer leaves the emptied office
// page in view, a folder leaves the document hosted.
TEST_F(OfficePageTest, DocumentsShowReadOnlyUnderTheBandAndComeBackFromTheCache) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  window.SetOfficePreview(app.TempDir, StandInSettings(ConvertingStandIn(), 10s));
  ASSERT_TRUE(window.LoadTBS(MakeBidWithOfficeFiles()));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  TOfficePage& page = Page(window);

  struct Case {
    const char* node;
    OfficeKind kind;
    const char* name;
    int starts;
  };
  for (const Case& c : {Case{kWordNode, OfficeKind::WordProcessor, "投标函附件.docx", 1},
                        Case{kSheetNode, OfficeKind::Spreadsheet, "报价汇总表.xlsx", 2}}) {
    SCOPED_TRACE(c.node);
    Select(window, c.node);
    EXPECT_EQ(CurrentPage(window), "tsOffice");
    EXPECT_EQ(page.Kind(), c.kind);
    ASSERT_TRUE(WaitFor([&] { return Finished(window); }));
    ASSERT_TRUE(WaitFor([&] { return page.View()->IsShown(); })) << StdStr(page.View()->Notice());
    EXPECT_EQ(StartCount(), c.starts);
    EXPECT_EQ(page.ShownPdf().parent_path(), window.Session().FWorkDir() / kOfficeCacheFolder);
    EXPECT_EQ(page.View()->PageCount(), 2);
    EXPECT_EQ(page.View()->SealMode(), PdfSealMode::ReadOnly);
    EXPECT_FALSE(Child<QPushButton>(page, "btnSeal")->isVisible());
    EXPECT_TRUE(Child<QWidget>(page, "pnlOfficeBand")->isVisible());
    EXPECT_EQ(Child<QLabel>(page, "lblOfficeFile")->text(), QString::fromUtf8(c.name));
    EXPECT_EQ(Child<QLabel>(page, "lblOfficeReadOnly")->text(), QStringLiteral("只读预览"));
    EXPECT_EQ(Child<QPushButton>(page, "btnOfficeOpenExternal")->text(), QStringLiteral("用外部程序打开"));
  }

  Select(window, kWordNode);
  EXPECT_FALSE(page.IsConverting()) << "an unchanged file is shown from the cache at once";
  EXPECT_FALSE(page.ShownPdf().empty());
  ASSERT_TRUE(WaitFor([&] { return page.View()->IsShown(); }));
  EXPECT_EQ(StartCount(), 2);

  Select(window, kPdfNode);
  EXPECT_EQ(CurrentPage(window), "tsPDF");
  EXPECT_EQ(page.Kind(), OfficeKind::None);

  Select(window, kWordNode);
  Select(window, "招标图纸");  // a folder
  EXPECT_EQ(CurrentPage(window), "tsHome");
  EXPECT_EQ(page.Kind(), OfficeKind::WordProcessor);
  Select(window, kTextNode);
  EXPECT_EQ(CurrentPage(window), "tsOffice");
  EXPECT_EQ(page.Kind(), OfficeKind::None);
  EXPECT_FALSE(Child<QWidget>(page, "pnlOfficeBand")->isVisible());
  EXPECT_FALSE(page.View()->isVisible());
  // Without a hosted document the same file leaves the start page.
  Select(window, "招标图纸");
  Select(window, kTextNode);
  EXPECT_EQ(CurrentPage(window), "tsHome");
  EXPECT_TRUE(ui.messages.empty()) << LastText(ui);
}

// No LibreOffice (the setting names a program that is not there) and a file it cannot
// convert: the page says so, no message box, nothing in the cache.
TEST_F(OfficePageTest, WithoutAPreviewThePageSaysWhy) {
  IniFile settings(app.AppDir / kSettingsFileName);
  ASSERT_TRUE(settings.WriteString("Office", "Program", PathToUtf8(scratch / "nowhere" / "soffice")));
  ASSERT_TRUE(settings.WriteString("Office", "ConvertTimeoutSeconds", "5"));
  const OfficePreviewSettings missing = ReadOfficePreviewSettings(IniFile(app.AppDir / kSettingsFileName), app.AppDir);
  EXPECT_EQ(missing.timeout, 5s);
  struct Case {
    const char* name;
    OfficePreviewSettings settings;
    const char* notice;
    bool retry;
  };
  const Case cases[] = {
      {"missing", missing, kOfficeMissingMessage, true},
      {"no PDF made", StandInSettings(StandIn("echo 'Error: source file could not be loaded'"), 5s),
       kOfficeConversionFailedMessage, false},
  };
  const fs::path bid = MakeBidWithOfficeFiles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUserInterface ui;
    TfrmTBMain window(WindowContext(), &ui);
    window.SetOfficePreview(app.TempDir, c.settings);
    ASSERT_TRUE(window.LoadTBS(bid));
    window.show();
    Select(window, kWordNode);
    ASSERT_TRUE(WaitFor([&] { return Finished(window); }));
    TOfficePage& page = Page(window);
    EXPECT_EQ(CurrentPage(window), "tsOffice");
    EXPECT_EQ(StdStr(page.Notice()), c.notice);
    EXPECT_EQ(Child<QPushButton>(page, "btnOfficeRetry")->isVisible(), c.retry);
    EXPECT_TRUE(Child<QWidget>(page, "pnlOfficeBand")->isVisible());
    EXPECT_FALSE(page.View()->isVisible());
    EXPECT_TRUE(ui.messages.empty()) << LastText(ui);
    EXPECT_FALSE(fs::exists(window.Session().FWorkDir() / kOfficeCacheFolder) &&
                 !fs::is_empty(window.Session().FWorkDir() / kOfficeCacheFolder));
  }
}

// A LibreOffice that hangs is ended, with what it started, by the waiting window's cancel, by
// the time limit and by closing the bid; the page then says what happened (or is empty).
TEST_F(OfficePageTest, CancelTimeOutAndClosingTheBidEndTheConversion) {
  const fs::path pids = scratch / "pids.txt";
  const fs::path hanging = StandIn("sleep 60 &\necho $$ $! >> " + Quote(pids) + "\nwait");
  const fs::path bid = MakeBidWithOfficeFiles();
  enum class Stop { CancelButton, TimeLimit, CloseBid };
  struct Case {
    const char* name;
    Stop stop;
    const char* notice;  // null: the page is empty
  };
  const Case cases[] = {
      {"cancel button", Stop::CancelButton, "已取消预览。"},
      {"time limit", Stop::TimeLimit, "LibreOffice 在 1 秒内未能完成转换，已停止。无法预览此文件。"},
      {"closing the bid", Stop::CloseBid, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pids);
    ScriptedUserInterface ui;
    TfrmTBMain window(WindowContext(), &ui);
    window.SetOfficePreview(app.TempDir, StandInSettings(hanging, c.stop == Stop::TimeLimit ? 1s : 60s));
    ASSERT_TRUE(window.LoadTBS(bid));
    window.show();

    // Acts inside the waiting window's loop once the stand-in and its child run.
    QTimer act;
    bool acted = false;
    QObject::connect(&act, &QTimer::timeout, [&] {
      if (acted || ReadPids(pids).size() < 2) return;
      if (c.stop == Stop::CancelButton) {
        TfrmWaiting* waiting = TfrmWaiting::Current();
        if (!waiting || !waiting->isVisible()) return;
        waiting->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
      } else if (c.stop == Stop::CloseBid) {
        window.CloseDocument();
      }
      acted = true;
    });
    act.start(20);
    const auto t0 = std::chrono::steady_clock::now();
    Select(window, kWordNode);
    TOfficePage& page = Page(window);
    ASSERT_TRUE(WaitFor([&] { return !page.IsConverting(); }, 20000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
    EXPECT_TRUE(c.stop == Stop::TimeLimit || acted);

    const std::vector<pid_t> processes = ReadPids(pids);
    ASSERT_EQ(processes.size(), 2u);
    for (pid_t pid : processes) EXPECT_FALSE(Running(pid)) << pid;
    if (c.notice) {
      EXPECT_EQ(page.Kind(), OfficeKind::WordProcessor);
      EXPECT_EQ(StdStr(page.Notice()), c.notice);
      EXPECT_TRUE(Child<QPushButton>(page, "btnOfficeRetry")->isVisible());
    } else {
      EXPECT_FALSE(window.Session().IsOpen());
      EXPECT_EQ(page.Kind(), OfficeKind::None);
      EXPECT_TRUE(page.Notice().isEmpty());
      EXPECT_EQ(CurrentPage(window), "tsHome");
    }
    EXPECT_TRUE(ui.messages.empty()) << LastText(ui);
  }
}

// "用外部程序打开" hands the desktop a read-only copy under the file's name in the temporary
// folder; the working file stays as it is. When no program takes it, the person is told.
TEST_F(OfficePageTest, OpenExternallyHandsOverAReadOnlyCopy) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  window.SetOfficePreview(app.TempDir, StandInSettings(ConvertingStandIn(), 10s));
  ASSERT_TRUE(window.LoadTBS(MakeBidWithOfficeFiles()));
  Select(window, kSheetNode);
  TOfficePage& page = Page(window);
  const fs::path working = page.Document().file;
  const std::string content = ReadFile(working);

  std::vector<fs::path> handed;
  bool accepted = true;
  page.SetExternalOpener([&](const fs::path& file) {
    handed.push_back(file);
    return accepted;
  });
  Child<QPushButton>(page, "btnOfficeOpenExternal")->click();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].filename(), PathFromUtf8("报价汇总表.xlsx"));
  EXPECT_EQ(handed[0].parent_path().parent_path(), app.TempDir);
  EXPECT_EQ(ReadFile(handed[0]), content);
  EXPECT_EQ(fs::status(handed[0]).permissions() & fs::perms::all, fs::perms::owner_read);
  EXPECT_TRUE(ui.messages.empty());

  accepted = false;
  Child<QPushButton>(page, "btnOfficeOpenExternal")->click();
  EXPECT_EQ(LastCaption(ui), "打开失败");
  EXPECT_EQ(ReadFile(working), content);
  EXPECT_FALSE(window.Session().IsModified());
}

// The real LibreOffice converts the sample tender's contract for the page.
TEST_F(OfficePageTest, RealLibreOfficeShowsTheTenderContract) {
  const auto soffice = FindProgram("soffice");
  ASSERT_TRUE(soffice) << "LibreOffice is missing: run scripts/install-deps";
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  window.SetOfficePreview(app.TempDir, {*soffice, 120s});
  ASSERT_TRUE(window.LoadTBS(MakeBid()));
  window.show();
  Select(window, "第四章 合同条款及格式");
  TOfficePage& page = Page(window);
  ASSERT_TRUE(WaitFor([&] { return Finished(window); }, 150000));
  ASSERT_TRUE(WaitFor([&] { return page.View()->IsShown(); })) << StdStr(page.Notice());
  EXPECT_GE(page.View()->PageCount(), 1);
  EXPECT_NE(RunCommand("pdftotext " + Quote(page.ShownPdf()) + " -").output.find("合同"), std::string::npos);
  EXPECT_EQ(Child<QLabel>(page, "lblOfficeFile")->text(), QStringLiteral("第四章 合同条款及格式.docx"));
}

}  // namespace
}  // namespace tbm
