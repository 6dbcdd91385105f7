// Office documents shown as PDF: real LibreOffice for the conversions that matter (few, each
// start takes seconds), stand-in programs written by the tests for the outcomes that need a
// program to misbehave on cue (no PDF, hanging), judged by pdfinfo/pdftotext and by the
// process table.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/Paths.h"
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
using fixtures::WriteDocxWithLinkedPicture;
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

// Stand-ins that record into the test's folder run in a network namespace only: bubblewrap
// would keep that folder read-only.
const std::vector<OfficeSandbox> kRecordingSandbox = {OfficeSandbox::Unshare};

// A zip archive of the given entries (name, content), written with the program's own packer.
void WriteZip(const fs::path& target, const std::vector<std::pair<std::string, std::string>>& entries) {
  const fs::path staging = target.parent_path() / (target.filename().string() + ".entries");
  std::vector<std::string> names;
  for (const auto& [name, content] : entries) {
    WriteFile(staging / name, content);
    names.push_back(name);
  }
  ZipFiles(names, staging, target, "");
  fs::remove_all(staging);
}

// A TCP listener on 127.0.0.1 that counts the connections made to it.
class CountingListener {
 public:
  CountingListener() {
    socket_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(socket_, 16) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd waiting{socket_, POLLIN, 0};
        if (poll(&waiting, 1, 50) <= 0) continue;
        const int connection = accept(socket_, nullptr, nullptr);
        if (connection < 0) continue;
        ++connections_;
        close(connection);
      }
    });
  }
  ~CountingListener() {
    stop_ = true;
    thread_.join();
    close(socket_);
  }
  int Port() const { return port_; }
  int Connections() const { return connections_; }

 private:
  int socket_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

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
  WriteZip(broken, {{"[Content_Types].xml", "not really a document"}});
  const auto workingBefore = WorkingFiles();
  const auto scratchBefore = FilesBelow(scratch);

  auto preview = std::make_unique<OfficePreview>(
      temp, OfficePreviewSettings{counting, std::chrono::seconds(120), kRecordingSandbox});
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
  OfficePreview preview(temp, {fake, std::chrono::seconds(10), kRecordingSandbox});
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
  EXPECT_NE(ReadFile(temp / *xcu).find("BlockUntrustedRefererLinks"), std::string::npos);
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
    OfficePreview preview(temp, {hanging, std::chrono::milliseconds(700), kRecordingSandbox});
    const auto t0 = std::chrono::steady_clock::now();
    const OfficePreviewResult result = preview.Convert(work, docx);
    EXPECT_EQ(result.status, Status::TimedOut);
    EXPECT_NE(result.message.find("LibreOffice"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    expectAllEnded(WaitForPids(pids, 2));
  }
  fs::remove(pids);
  {  // the caller's cancel (the page released, or the waiting window's button)
    OfficePreview preview(temp, {hanging, std::chrono::seconds(60), kRecordingSandbox});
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
    auto preview = std::make_unique<OfficePreview>(
        temp, OfficePreviewSettings{hanging, std::chrono::seconds(60), kRecordingSandbox});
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

// A document is only handed to LibreOffice when its first bytes are those of the format its
// extension names, and then with that format's import filter: LibreOffice never picks a
// filter of its own (HTML, which fetches what it links, among them). A refusal starts no
// program and leaves no cache entry.
TEST_F(OfficePreviewTest, ContentMustMatchTheExtension) {
  const std::string compoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  const std::string html = "<html><body><img src=\"http://127.0.0.1:9/x.png\">正文</body></html>";
  using Writer = std::function<void(const fs::path&)>;
  const Writer docx = [](const fs::path& f) { WriteDocx(f, {"正文"}); };
  const Writer xlsx = [](const fs::path& f) { WriteXlsx(f, {{"表", {{"合计", 1}}}}); };
  const Writer ole = [&](const fs::path& f) { WriteFile(f, compoundFile + std::string(504, '\0')); };
  const Writer page = [&](const fs::path& f) { WriteFile(f, html); };
  struct Case {
    const char* name;
    Writer write;
    const char* filter;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {"报告.docx", docx, "MS Word 2007 XML"},
      {"报价.XLSX", xlsx, "Calc MS Excel 2007 XML"},
      {"旧版.doc", ole, "MS Word 97"},
      {"旧表.xls", ole, "MS Excel 97"},
      {"网页.doc", page, nullptr},
      {"网页.docx", page, nullptr},
      {"网页.xls", page, nullptr},
      {"新版改名.doc", docx, nullptr},
      {"旧版改名.xlsx", ole, nullptr},
      {"无类型表.docx",
       [](const fs::path& f) {
         WriteZip(f, {{"word/document.xml", "<w:document/>"}});
       },
       nullptr},
      {"空.xls", [](const fs::path& f) { WriteFile(f, ""); }, nullptr},
  };
  const fs::path args = scratch / "fake-args.txt";
  const fs::path fake = FakeOffice(scratch, "printf '%%PDF-1.4 fake' > \"$out/document.pdf\"");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = work / "TBS" / PathFromUtf8(c.name);
    c.write(file);
    const auto workingBefore = WorkingFiles();
    const auto cacheBefore = CacheFiles();
    fs::remove(args);
    {
      OfficePreview preview(temp, {fake, std::chrono::seconds(10), kRecordingSandbox});
      const OfficePreviewResult result = preview.Convert(work, file);
      if (c.filter) {
        ASSERT_EQ(result.status, Status::Ready) << result.message;
        const std::string given = ReadFile(args);
        EXPECT_NE(given.find(std::string("\n--infilter=") + c.filter + "\n"), std::string::npos) << given;
      } else {
        EXPECT_EQ(result.status, Status::Refused);
        EXPECT_EQ(result.message, kOfficeContentMismatchMessage);
        EXPECT_FALSE(fs::exists(args)) << "LibreOffice was started";
        EXPECT_EQ(CacheFiles(), cacheBefore);
      }
    }
    EXPECT_EQ(WorkingFiles(), workingBefore);
    EXPECT_TRUE(fs::is_empty(temp));
  }
}

// Each sandbox keeps LibreOffice (here a stand-in that tries to reach a listener on 127.0.0.1
// and to write beside the working folder) off the network; bubblewrap also keeps every
// folder but its own read-only. The same attempt outside a sandbox does reach the listener.
TEST_F(OfficePreviewTest, SandboxesCutTheNetwork) {
  const fs::path docx = work / "TBS" / "a.docx";
  WriteDocx(docx, {"正文"});
  CountingListener listener;
  const std::string reach = "bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.Port()) + "' 2>/dev/null";
  ASSERT_EQ(RunCommand(reach).status, 0);
  for (int i = 0; i < 100 && listener.Connections() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(listener.Connections(), 1);

  const fs::path escaped = scratch / "escaped";
  const fs::path fake = FakeOffice(scratch, reach + " && echo reached > \"$out/net.txt\"\ntouch " + Quote(escaped) +
                                                "\nprintf '%%PDF-1.4 fake' > \"$out/document.pdf\"");
  struct Case {
    OfficeSandbox sandbox;
    bool foldersReadOnly;
  };
  for (const Case& c : {Case{OfficeSandbox::Bubblewrap, true}, Case{OfficeSandbox::Unshare, false}}) {
    SCOPED_TRACE(c.foldersReadOnly ? "bubblewrap" : "unshare");
    fs::remove(escaped);
    OfficePreview preview(temp, {fake, std::chrono::seconds(10), {c.sandbox}});
    const OfficePreviewResult result = preview.Convert(work, docx);
    ASSERT_EQ(result.status, Status::Ready) << result.message;
    fs::remove(result.pdf);
    EXPECT_EQ(listener.Connections(), 1);
    EXPECT_EQ(fs::exists(escaped), !c.foldersReadOnly);
  }
}

// When no sandbox without network can be made, LibreOffice is not started at all.
TEST_F(OfficePreviewTest, WithoutASandboxLibreOfficeIsNotStarted) {
  const fs::path docx = work / "TBS" / "a.docx";
  WriteDocx(docx, {"正文"});
  const fs::path fake = FakeOffice(scratch, "printf '%%PDF-1.4 fake' > \"$out/document.pdf\"");
  {
    OfficePreview preview(temp, {fake, std::chrono::seconds(10), {}});
    const OfficePreviewResult result = preview.Convert(work, docx);
    EXPECT_EQ(result.status, Status::Refused);
    EXPECT_EQ(result.message, kOfficeNoSandboxMessage);
    EXPECT_FALSE(fs::exists(scratch / "fake-args.txt")) << "LibreOffice ran unconfined";
    EXPECT_EQ(preview.CachedPdf(work, docx), std::nullopt);
  }
  EXPECT_TRUE(CacheFiles().empty());
  EXPECT_TRUE(fs::is_empty(temp));
}

// Real LibreOffice in the default sandbox: a document whose picture is linked to a listener on
// 127.0.0.1 is shown with its text, and the listener hears nothing.
TEST_F(OfficePreviewTest, RealLibreOfficeNeverReachesTheNetwork) {
  const auto soffice = FindProgram("soffice");
  ASSERT_TRUE(soffice) << RealOfficeHint();
  CountingListener listener;
  const fs::path docx = work / "TBS" / "招标图片.docx";
  WriteDocxWithLinkedPicture(docx, "链接图片的投标文件正文",
                             "http://127.0.0.1:" + std::to_string(listener.Port()) + "/x.png");
  OfficePreview preview(temp, {*soffice, std::chrono::seconds(120)});
  const OfficePreviewResult result = preview.Convert(work, docx);
  ASSERT_EQ(result.status, Status::Ready) << result.message;
  EXPECT_NE(PdfText(result.pdf).find("链接图片的投标文件正文"), std::string::npos) << PdfText(result.pdf);
  EXPECT_EQ(listener.Connections(), 0);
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
  const std::string wordNode = nodeEndingWith(".docx"), pdfNode = nodeEndingWith(".pdf");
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

// tbm-cli preview of a Word node whose file is a web page: refused with the reason before
// LibreOffice (here a stand-in that leaves a mark) starts, and the output is not written.
TEST(OfficePreviewCli, RefusesAWebPageNamedDoc) {
  const fs::path scratch = NewScratchFolder();
  auto cli = [&](const std::string& args) {
    return RunCommand(std::string(TBM_CLI) + " --app-dir " + Quote(scratch / "app") + " " + args);
  };
  ASSERT_EQ(cli("sample-tender " + Quote(scratch / "T.zbs")).status, 0);
  const fs::path bidFile = scratch / "B.tbt";
  const CommandResult created = cli("new " + Quote(scratch / "T.zbs") + " -o " + Quote(bidFile));
  ASSERT_EQ(created.status, 0) << created.output;
  {  // a tender document stored as .doc that is a web page
    const std::unique_ptr<AppContext> app = InitApplication(scratch / "app");
    ScriptedUserInterface ui;
    BidSession bid(WorkspaceSetupOf(*app));
    ASSERT_TRUE(bid.LoadTBS(bidFile, ui));
    const std::string link = "/ZBS/ZBWJ/5A6B7C8D.doc";
    WriteFile(bid.FWorkDir() / PathFromUtf8(link.substr(1)),
              "<html><body><img src=\"http://127.0.0.1:9/x.png\">网页</body></html>");
    XmlNode element = FindNodeByPath(*bid.Tree(), "ZBS/ZBWJ")->element.append_child("WJJDX");
    for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{{"MC", "网页附件"},
                                                                                      {"SFXS", "1"},
                                                                                      {"WJM", "5A6B7C8D.doc"},
                                                                                      {"fcWjm", "网页附件.doc"},
                                                                                      {"WJLJ", link.c_str()},
                                                                                      {"WJLX", ".doc"},
                                                                                      {"WJKZM", ".doc"}})
      element.append_attribute(name) = value;
    ASSERT_TRUE(bid.SaveConfig());
    ASSERT_TRUE(bid.SaveBidPackage(bidFile));
  }
  const fs::path mark = scratch / "started";
  const fs::path standIn = scratch / "soffice";
  WriteFile(standIn, "#!/bin/sh\ntouch " + Quote(mark) + "\n");
  fs::permissions(standIn, fs::perms::owner_all);
  IniFile settings(scratch / "app" / "tbm.ini");
  ASSERT_TRUE(settings.WriteString("Office", "Program", standIn.string()));

  const CommandResult tree = cli("tree " + Quote(bidFile));
  std::string node;
  std::istringstream lines(tree.output);
  for (std::string line; std::getline(lines, line);)
    if (line.find("网页附件") != std::string::npos) {
      std::istringstream cells(line);
      std::string cell;
      std::getline(cells, cell, '\t');
      std::getline(cells, node, '\t');
    }
  ASSERT_FALSE(node.empty()) << tree.output;
  const fs::path out = scratch / "out.pdf";
  const CommandResult refused = cli("preview " + Quote(bidFile) + " " + Quote(node) + " -o " + Quote(out));
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find(kOfficeContentMismatchMessage), std::string::npos) << refused.output;
  EXPECT_FALSE(fs::exists(mark)) << "LibreOffice was started";
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace tbm
