// Office documents shown as PDF: real LibreOffice for the conversions that matter (few, each
// start takes seconds), stand-in programs written by the tests for the outcomes that need a
// program to misbehave on cue (no PDF, hanging), judged by pdfinfo/pdftotext and by the
// process table.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/zip/Archive.h"
#include "fixtures/OfficeDocuments.h"
#include "support/Processes.h"
#include "support/SampleBids.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"
#include "viewers/ChildProcess.h"
#include "viewers/OfficePreview.h"
#include "workspace/BidSession.h"

namespace tbm {

namespace fs = std::filesystem;
namespace {

using namespace test;
using Status = OfficePreviewStatus;

// --- documents ---------------------------------------------------------------------

using fixtures::WriteDocx;
using fixtures::WriteXlsx;

int PdfPages(const fs::path& pdf) {
  const CommandResult info = RunCommand("pdfinfo " + Quote(pdf));
  const auto at = info.output.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(info.output.substr(at + 6));
}

// The text of the PDF with all white space removed (LibreOffice spaces CJK text freely).
std::string PdfText(const fs::path& pdf) {
  std::string text;
  for (char c : RunCommand("pdftotext " + Quote(pdf) + " -").output)
    if (!std::isspace(static_cast<unsigned char>(c))) text += c;
  return text;
}

// --- processes -------------------------------------------------------------------------

fs::path WriteScript(const fs::path& file, const std::string& body) {
  WriteFile(file, "#!/bin/sh\n" + body);
  fs::permissions(file, fs::perms::owner_all);
  return file;
}

// A stand-in for soffice: records its arguments one a line, then runs body with $out the
// --outdir folder and $in the input file.
fs::path FakeOffice(const fs::path& folder, const std::string& body) {
  const fs::path args = folder / "fake-args.txt";
  return WriteScript(folder / "fake-soffice",
                     "prev=''\nfor a in \"$@\"; do\n  printf '%s\\n' \"$a\" >> " + Quote(args) +
                         "\n  [ \"$prev\" = --outdir ] && out=\"$a\"\n  prev=\"$a\"; in=\"$a\"\ndone\n" + body + "\n");
}

std::string RealOfficeHint() { return "LibreOffice is missing: run scripts/install-deps"; }

// A working folder with office documents, the program's temp folder beside it.
class OfficePreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = NewScratchFolder();
    work = scratch / "work";
    temp = scratch / "temp";
    fs::create_directories(work / "TBS");
    fs::create_directories(temp);
  }
  // Every file below the working folder outside the cache, with its content.
  std::map<std::string, std::string> WorkingFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& name : FilesBelow(work))
      if (name.rfind(kOfficeCacheFolder, 0) != 0) files[name] = ReadFile(work / name);
    return files;
  }
  std::set<std::string> CacheFiles() const {
    const fs::path cache = work / kOfficeCacheFolder;
    return fs::exists(cache) ? FilesBelow(cache) : std::set<std::string>{};
  }

  fs::path scratch, work, temp;
};

// Real LibreOffice: a Word and an Excel document become PDFs with their pages and text; the
// second view comes from the cache without starting LibreOffice, a changed file is converted
// again (its old PDF dropped), and a file LibreOffice cannot read says so. Nothing is written
// outside the cache and the temp folder, and the temp folder is empty once the preview is gone.
TEST_F(OfficePreviewTest, RealLibreOfficeConvertsCachesAndRefuses) {
  const auto soffice = FindProgram("soffice");
  ASSERT_TRUE(soffice) << RealOfficeHint();
  // Counts LibreOffice's starts, then hands over to it.
  const fs::path starts = scratch / "starts.txt";
  const fs::path counting = WriteScript(scratch / "counting-soffice",
                                        "echo start >> " + Quote(starts) + "\nexec " + Quote(*soffice) + " \"$@\"\n");
  auto started = [&] {
    const std::string text = ReadFile(starts);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };

  const fs::path docx = work / "TBS" / "投标函.docx";
  const fs::path xlsx = work / "TBS" / "报价表.xlsx";
  const fs::path broken = work / "TBS" / "损坏.docx";
  WriteDocx(docx, {"第一页投标函正文", "第二页承诺书"});
  WriteXlsx(xlsx, {{"报价", {{"土方开挖", 12.5}, {"混凝土浇筑", 430}}}, {"汇总", {{"合计金额", 442.5}}}});
  WriteFile(broken, std::string("PK\x03\x04", 4) + "not really a document");
  const auto workingBefore = WorkingFiles();
  const auto scratchBefore = FilesBelow(scratch);

  auto preview = std::make_unique<OfficePreview>(temp, OfficePreviewSettings{counting, std::chrono::seconds(120)});
  ProgressLog progress;
  const OfficePreviewResult word = preview->Convert(work, docx, progress.Control());
  ASSERT_EQ(word.status, Status::Ready) << word.message << ReadFile(starts);
  EXPECT_FALSE(word.fromCache);
  EXPECT_EQ(word.pdf.parent_path(), work / kOfficeCacheFolder);
  EXPECT_EQ(PdfPages(word.pdf), 2);
  EXPECT_NE(PdfText(word.pdf).find("第一页投标函正文"), std::string::npos) << PdfText(word.pdf);
  EXPECT_NE(PdfText(word.pdf).find("第二页承诺书"), std::string::npos);
  ASSERT_FALSE(progress.calls.empty());
  using Report = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(progress.calls.front(), Report(0, 0));
  EXPECT_EQ(progress.calls.back(), Report(1, 1));

  const OfficePreviewResult sheet = preview->Convert(work, xlsx);
  ASSERT_EQ(sheet.status, Status::Ready) << sheet.message;
  EXPECT_EQ(PdfPages(sheet.pdf), 2);  // one page per sheet
  const std::string sheetText = PdfText(sheet.pdf);
  for (const char* expected : {"土方开挖", "12.5", "混凝土浇筑", "430", "合计金额", "442.5"})
    EXPECT_NE(sheetText.find(expected), std::string::npos) << expected << " in " << sheetText;
  EXPECT_EQ(started(), 2u);

  // The second view: instant, the same file, LibreOffice not started.
  const auto t0 = std::chrono::steady_clock::now();
  const OfficePreviewResult again = preview->Convert(work, docx);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_EQ(again.status, Status::Ready);
  EXPECT_TRUE(again.fromCache);
  EXPECT_EQ(again.pdf, word.pdf);
  EXPECT_EQ(preview->CachedPdf(work, docx), word.pdf);
  EXPECT_EQ(started(), 2u);

  // The file changed: converted again.
  WriteDocx(docx, {"第一页修改后正文", "第二页承诺书"});
  EXPECT_EQ(preview->CachedPdf(work, docx), std::nullopt);
  const OfficePreviewResult changed = preview->Convert(work, docx);
  ASSERT_EQ(changed.status, Status::Ready) << changed.message;
  EXPECT_FALSE(changed.fromCache);
  EXPECT_NE(changed.pdf, word.pdf);
  EXPECT_NE(PdfText(changed.pdf).find("第一页修改后正文"), std::string::npos);
  EXPECT_FALSE(fs::exists(word.pdf)) << "the earlier state's PDF stays behind";
  EXPECT_EQ(started(), 3u);

  const OfficePreviewResult refused = preview->Convert(work, broken);
  EXPECT_EQ(refused.status, Status::ConversionFailed);
  EXPECT_EQ(refused.message, kOfficeConversionFailedMessage);
  EXPECT_EQ(CacheFiles().size(), 2u);  // the changed document's and the spreadsheet's

  // The documents are untouched; everything new is in the cache or the temp folder, and temp
  // is empty again once the preview has gone (as at the program's exit).
  auto expectedWorking = workingBefore;
  expectedWorking["TBS/投标函.docx"] = ReadFile(docx);
  EXPECT_EQ(WorkingFiles(), expectedWorking);
  preview.reset();
  EXPECT_TRUE(fs::is_empty(temp));
  for (const auto& name : FilesBelow(scratch)) {
    const bool allowed = scratchBefore.count(name) || name.rfind("work/" + std::string(kOfficeCacheFolder), 0) == 0 ||
                         name == "starts.txt";
    EXPECT_TRUE(allowed) << name;
  }
}

// What the page says instead of a document, for each way there is no PDF; no cache entry,
// no process left, temp empty afterwards.
TEST_F(OfficePreviewTest, OutcomesWithoutAPreview) {
  const fs::path docx = work / "TBS" / "a.docx";
  WriteDocx(docx, {"正文"});
  WriteFile(scratch / "not-executable", "#!/bin/sh\nexit 0\n");
  fs::permissions(scratch / "not-executable", fs::perms::owner_read | fs::perms::owner_write);

  struct Case {
    const char* name;
    fs::path program;
    Status status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"path that does not exist", scratch / "no" / "soffice", Status::OfficeMissing, kOfficeMissingMessage},
      {"name not on PATH", "tbm-test-no-such-soffice", Status::OfficeMissing, kOfficeMissingMessage},
      {"file that cannot be run", scratch / "not-executable", Status::OfficeMissing, kOfficeMissingMessage},
      {"ends without a PDF", FakeOffice(scratch, "echo 'Error: source file could not be loaded'; exit 0"),
       Status::ConversionFailed, kOfficeConversionFailedMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      OfficePreview preview(temp, {c.program, std::chrono::seconds(10)});
      const OfficePreviewResult result = preview.Convert(work, docx);
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.message, c.message);
      EXPECT_TRUE(result.pdf.empty());
      EXPECT_EQ(preview.CachedPdf(work, docx), std::nullopt);
    }
    EXPECT_TRUE(CacheFiles().empty());
    EXPECT_TRUE(fs::is_empty(temp));
  }
  // A stand-in that writes something other than a PDF under the expected name.
  OfficePreview preview(temp, {FakeOffice(scratch, "echo junk > \"$out/document.pdf\""), std::chrono::seconds(10)});
  EXPECT_EQ(preview.Convert(work, docx).status, Status::ConversionFailed);
  EXPECT_TRUE(CacheFiles().empty());
}

// LibreOffice gets a private copy under a plain name and a profile of its own below temp: a
// file name that a shell or LibreOffice's option parser would read is never seen by it.
TEST_F(OfficePreviewTest, LibreOfficeSeesAPrivateCopyAndItsOwnProfile) {
  const fs::path odd = work / "TBS" / "-rf $(touch pwned) 'a b';合同.docx";
  WriteDocx(odd, {"正文"});
  const fs::path fake =
      FakeOffice(scratch, "cp \"$in\" \"$out/document.pdf.src\"; printf '%%PDF-1.4 fake' > \"$out/document.pdf\"");
  OfficePreview preview(temp, {fake, std::chrono::seconds(10)});
  const OfficePreviewResult result = preview.Convert(work, odd);
  ASSERT_EQ(result.status, Status::Ready) << result.message;
  EXPECT_EQ(ReadFile(result.pdf), "%PDF-1.4 fake");

  std::vector<std::string> args;
  std::istringstream lines(ReadFile(scratch / "fake-args.txt"));
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  ASSERT_GE(args.size(), 4u);
  const fs::path input = args.back();
  EXPECT_EQ(input.filename(), "document.docx");
  EXPECT_EQ(fs::relative(input, temp).string().rfind("..", 0), std::string::npos) << input;
  EXPECT_EQ(args[0].rfind("-env:UserInstallation=file://" + temp.string() + "/", 0), 0u) << args[0];
  EXPECT_NE(std::find(args.begin(), args.end(), "--headless"), args.end());
  EXPECT_FALSE(fs::exists(scratch / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  // The profile starts with macros switched off.
  const auto profiles = FilesBelow(temp);
  const auto xcu = std::find_if(profiles.begin(), profiles.end(), [](const std::string& n) {
    return n.find("registrymodifications.xcu") != std::string::npos;
  });
  ASSERT_NE(xcu, profiles.end());
  EXPECT_NE(ReadFile(temp / *xcu).find("DisableMacrosExecution"), std::string::npos);
}

// A LibreOffice that hangs (a stand-in that sleeps, with a child of its own) is ended with its
// whole process group on a time-out, on the caller's cancel, and when the preview is
// destroyed; each call returns at once and no process of the group is left.
TEST_F(OfficePreviewTest, TimeOutCancelAndExitEndEveryProcess) {
  const fs::path docx = work / "TBS" / "a.docx";
  WriteDocx(docx, {"正文"});
  const fs::path pids = scratch / "pids.txt";
  const fs::path hanging = FakeOffice(scratch, "sleep 60 &\necho $$ $! >> " + Quote(pids) + "\nwait\n");

  auto expectAllEnded = [&](const std::vector<pid_t>& processes) {
    ASSERT_EQ(processes.size(), 2u);
    for (pid_t pid : processes) EXPECT_FALSE(Running(pid)) << pid;
    // The stand-in led its own group.
    EXPECT_NE(getpgid(0), processes[0]);
    EXPECT_TRUE(kill(-processes[0], 0) != 0 || !Running(processes[1]));
  };

  {  // time-out
    OfficePreview preview(temp, {hanging, std::chrono::milliseconds(700)});
    const auto t0 = std::chrono::steady_clock::now();
    const OfficePreviewResult result = preview.Convert(work, docx);
    EXPECT_EQ(result.status, Status::TimedOut);
    EXPECT_NE(result.message.find("LibreOffice"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    expectAllEnded(WaitForPids(pids, 2));
  }
  fs::remove(pids);
  {  // the caller's cancel (the page released, or the waiting window's button)
    OfficePreview preview(temp, {hanging, std::chrono::seconds(60)});
    std::atomic<bool> cancel{false};
    OperationControl control;
    control.cancel = &cancel;
    std::thread canceller([&] {
      WaitForPids(pids, 2);
      cancel = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    const OfficePreviewResult result = preview.Convert(work, docx, control);
    canceller.join();
    EXPECT_EQ(result.status, Status::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    expectAllEnded(ReadPids(pids));
    // Cancelled before it began: LibreOffice is not started at all.
    fs::remove(pids);
    EXPECT_EQ(preview.Convert(work, docx, control).status, Status::Cancelled);
    EXPECT_FALSE(fs::exists(pids));
  }
  fs::remove(pids);
  {  // the program's exit: the preview is destroyed while a worker converts
    auto preview = std::make_unique<OfficePreview>(temp, OfficePreviewSettings{hanging, std::chrono::seconds(60)});
    OfficePreviewResult result;
    std::thread worker([&] { result = preview->Convert(work, docx); });
    const auto processes = WaitForPids(pids, 2);
    preview.reset();
    worker.join();
    EXPECT_EQ(result.status, Status::Cancelled);
    expectAllEnded(processes);
  }
  EXPECT_TRUE(CacheFiles().empty());
  EXPECT_TRUE(fs::is_empty(temp));
}

// The cache lives in the working folder but never travels with the bid.
TEST(OfficePreviewBid, SavedBidLeavesTheCacheOut) {
  const fs::path scratch = NewScratchFolder();
  const std::unique_ptr<AppContext> app = InitApplication(scratch / "app");
  const WorkspaceSetup setup = WorkspaceSetupOf(*app);
  const fs::path bidFile = MakeSampleBid(setup, scratch);
  ScriptedUserInterface ui;
  BidSession bid(setup);
  ASSERT_TRUE(bid.LoadTBS(bidFile, ui));
  const fs::path docx = bid.FWorkDir() / "TBS" / "附件.docx";
  WriteDocx(docx, {"正文"});
  OfficePreview preview(setup.tempDir, {FakeOffice(scratch, "printf '%%PDF-1.4 fake' > \"$out/document.pdf\""),
                                        std::chrono::seconds(10)});
  ASSERT_EQ(preview.Convert(bid.FWorkDir(), docx).status, Status::Ready);
  ASSERT_FALSE(fs::is_empty(bid.FWorkDir() / kOfficeCacheFolder));

  ASSERT_TRUE(bid.SaveBidPackage(bidFile));
  for (const auto& entry : ListArchiveEntries(bidFile)) EXPECT_EQ(entry.find(".cache"), std::string::npos) << entry;
}

// "用外部程序打开" gets a read-only copy in temp under the node's name, never the working file.
TEST_F(OfficePreviewTest, CopyForExternalOpen) {
  const fs::path file = work / "TBS" / "0F3A.docx";
  WriteDocx(file, {"正文"});
  const std::string content = ReadFile(file);
  struct Case {
    std::string displayName;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{"合同条款.docx", "合同条款.docx"},
                                         {"../../etc/合同.docx", "合同.docx"},
                                         {"C:\\bid\\报价?:*.xlsx", "报价.xlsx"},
                                         {"", "0F3A.docx"},
                                         {" .. ", "0F3A.docx"}}) {
    SCOPED_TRACE(c.displayName);
    const fs::path copy = CopyForExternalOpen(file, c.displayName, temp);
    EXPECT_EQ(copy.filename(), c.expected);
    EXPECT_EQ(copy.parent_path().parent_path(), temp);
    EXPECT_EQ(ReadFile(copy), content);
    EXPECT_FALSE(fs::equivalent(copy, file));
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read);
  }
  EXPECT_EQ(ReadFile(file), content);
  EXPECT_THROW(CopyForExternalOpen(work / "missing.docx", "x.docx", temp), TbmError);
}

// tbm-cli preview: the sample bid's contract (a Word file) through real LibreOffice, a PDF
// node as it is, and the refusals.
TEST(OfficePreviewCli, WritesWhatThePageShows) {
  const fs::path scratch = NewScratchFolder();
  auto cli = [&](const std::string& args) {
    return RunCommand(std::string(TBM_CLI) + " --app-dir " + Quote(scratch / "app") + " " + args);
  };
  ASSERT_EQ(cli("sample-tender " + Quote(scratch / "T.zbs")).status, 0);
  const CommandResult created = cli("new " + Quote(scratch / "T.zbs") + " -o " + Quote(scratch / "B.tbt"));
  ASSERT_EQ(created.status, 0) << created.output;
  const std::string bid = Quote(scratch / "B.tbt");
  const CommandResult tree = cli("tree " + bid);
  auto nodeEndingWith = [&](const std::string& ending) {
    std::istringstream lines(tree.output);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> columns;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, '\t');) columns.push_back(cell);
      if (columns.size() >= 3 && columns[1].size() > ending.size() &&
          columns[1].compare(columns[1].size() - ending.size(), ending.size(), ending) == 0)
        return columns[1];
    }
    return std::string();
  };
  const std::string wordNode = nodeEndingWith(".doc"), pdfNode = nodeEndingWith(".pdf");
  ASSERT_FALSE(wordNode.empty() || pdfNode.empty()) << tree.output;

  const fs::path out = scratch / "out" / "合同.pdf";
  fs::create_directories(out.parent_path());
  const CommandResult word = cli("preview " + bid + " " + wordNode + " -o " + Quote(out));
  ASSERT_EQ(word.status, 0) << word.output;
  EXPECT_EQ(word.output, out.string() + "\n");
  EXPECT_GE(PdfPages(out), 1);
  EXPECT_NE(PdfText(out).find("合同工期"), std::string::npos) << PdfText(out);

  const CommandResult pdf = cli("preview " + bid + " " + pdfNode + " -o " + Quote(out));
  ASSERT_EQ(pdf.status, 0) << pdf.output;
  EXPECT_EQ(ReadFile(out).rfind("%PDF-", 0), 0u);
  EXPECT_EQ(PdfText(out).find("合同工期"), std::string::npos);

  const std::string before = ReadFile(out);
  EXPECT_EQ(cli("preview " + bid + " " + wordNode).status, 2);  // no -o
  const CommandResult folder = cli("preview " + bid + " ZBS -o " + Quote(out));
  EXPECT_EQ(folder.status, 1);
  EXPECT_NE(folder.output.find("此节点没有可预览的文档"), std::string::npos) << folder.output;

  IniFile settings(scratch / "app" / "tbm.ini");
  ASSERT_TRUE(settings.WriteString("Office", "Program", (scratch / "nowhere" / "soffice").string()));
  const CommandResult missing = cli("preview " + bid + " " + wordNode + " -o " + Quote(out));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("未找到 LibreOffice，无法预览此文件。"), std::string::npos) << missing.output;
  EXPECT_EQ(ReadFile(out), before);
}

}  // namespace
}  // namespace tbm
