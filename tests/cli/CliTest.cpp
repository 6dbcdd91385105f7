/*
 * Runs the built command-line tool as a separate process, each test with its own application
 * folder in a scratch folder, and checks its visible results. These are exit codes, printed paths
 * and messages, files written or left alone, the settings file and the log. Most tests first make
 * a sample tender with sample-tender, then a bid with new. Later commands then read or change that
 * bid: add, bidinfo, convert, save, tree, generate, verify, open. Some tests build damaged
 * archives directly or run the tool under a file-size limit to test refusals and atomic saving.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/IniFile.h"
#include "core/zip/Archive.h"
#include "support/RawZip.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;

// The last line printed: the path a command reports after its messages.
std::string LastLine(const std::string& output) {
  // Example: "a\nb\n" loses its final newline, becoming "a\nb"; rfind finds the newline and "b" is
  // returned. Text without a newline is returned whole.
  std::string text = output;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  auto newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// Runs tbm-cli with its own application folder inside the test's scratch folder.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { scratch = test::NewScratchFolder(); }
  // TBM_CLI is the tool's path given at build time; every call shares scratch/app, so settings,
  // recent files and the log carry from one command to the next.
  test::CommandResult Cli(const std::string& args) {
    return test::RunCommand(std::string(TBM_CLI) + " --app-dir " + test::Quote(scratch / "app") + " " + args);
  }
  fs::path scratch;
};

TEST_F(CliTest, SampleTenderThenNewBidsAreNumberedInUserData) {
  fs::path tender = scratch / "T.zbs";
  auto sample = Cli("sample-tender " + test::Quote(tender));
  ASSERT_EQ(sample.status, 0) << sample.output;
  ASSERT_TRUE(fs::is_regular_file(tender));

  auto first = Cli("new " + test::Quote(tender));
  ASSERT_EQ(first.status, 0) << first.output;
  fs::path userData = scratch / "app" / "UserData";
  // The first bid takes the tender's stem with "(投标)"; a second one from the same tender gets
  // "(1)" inserted rather than overwriting the first.
  EXPECT_EQ(first.output, (userData / "T(投标).tbt").string() + "\n");
  auto second = Cli("new " + test::Quote(tender));
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(second.output, (userData / "T(1)(投标).tbt").string() + "\n");

  fs::path explicitTarget = scratch / "X.tbt";
  auto third = Cli("new " + test::Quote(tender) + " -o " + test::Quote(explicitTarget));
  ASSERT_EQ(third.status, 0) << third.output;
  EXPECT_EQ(third.output, explicitTarget.string() + "\n");
  // With -o the given path is used and printed instead of a numbered name, and it holds a real
  // archive.
  EXPECT_FALSE(ListArchiveEntries(explicitTarget).empty());
}

TEST_F(CliTest, FailuresExitNonZeroWithAMessage) {
  auto missing = Cli("new " + test::Quote(scratch / "none.zbs"));
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.output.find("请选择已发布的有效招标文件！"), std::string::npos) << missing.output;

  test::WriteFile(scratch / "junk.zbs", "not an archive");
  auto junk = Cli("new " + test::Quote(scratch / "junk.zbs"));
  EXPECT_NE(junk.status, 0);
  EXPECT_NE(junk.output.find("错误"), std::string::npos) << junk.output;

  // Exit 2 marks usage errors: an unknown command, or new without its file.
  EXPECT_EQ(Cli("no-such-command").status, 2);
  EXPECT_EQ(Cli("new").status, 2);
}

// Asked-for help and the version print on standard output and end well, without a display
// and before the application folder is made.
TEST_F(CliTest, HelpAndVersionAnswerWithoutTouchingTheAppFolder) {
  struct Case {
    std::string command;
    std::vector<std::string> shown, notShown;
  };
  const std::string cli = std::string(TBM_CLI) + " --app-dir " + test::Quote(scratch / "app");
  std::vector<Case> cases = {
      {cli + " --help", {"用法: tbm-cli", "generate FILE.tbz", "boq check"}, {}},
      {cli + " help", {"用法: tbm-cli", "verify FORMAL"}, {}},
      {cli + " --version", {std::string("tbm-cli ") + TBM_VERSION + "\n"}, {"用法"}},
      {cli + " generate --help",
       {"用法: tbm-cli [--app-dir DIR] generate", "generate FILE.tbz [-o TARGET]", "用数字证书生成正式投标书",
        "--token LABEL"},
       {"  convert FILE", "  open FORMAL"}},
      {cli + " inspection x.tbt -h",
       {"inspection FILE [--table JC1|JC2]", "像表格中一样填写单价或合价"},
       {"  respond FILE"}},
      {cli + " pdf --help", {"用法: tbm-cli pdf SUBCOMMAND"}, {}},
      {cli + " token --help", {"用法: tbm-cli token SUBCOMMAND"}, {}},
  };
#ifdef TBM_PROGRAM
  // Clearing the display variables makes the graphical program answer help and version without any
  // display available.
  const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";
  cases.push_back({noDisplay + TBM_PROGRAM + " --help", {"用法: tbm [FILE]", "--version"}, {}});
  cases.push_back({noDisplay + TBM_PROGRAM + " -v", {std::string("tbm (投标文件管理) ") + TBM_VERSION + "\n"}, {}});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const test::CommandResult result = test::RunCommand(c.command);
    EXPECT_EQ(result.status, 0) << result.output;
    for (const std::string& text : c.shown) EXPECT_NE(result.output.find(text), std::string::npos) << result.output;
    for (const std::string& text : c.notShown) EXPECT_EQ(result.output.find(text), std::string::npos) << result.output;
  }
  // None of the commands above may have created the application folder.
  EXPECT_FALSE(fs::exists(scratch / "app"));
}

TEST_F(CliTest, AddRefusesAFileOfAnotherTypeAndLeavesTheBidAsItWas) {
  fs::path tender = scratch / "T.zbs";
  ASSERT_EQ(Cli("sample-tender " + test::Quote(tender)).status, 0);
  fs::path bid = scratch / "B.tbt";
  ASSERT_EQ(Cli("new " + test::Quote(tender) + " -o " + test::Quote(bid)).status, 0);
  test::WriteFile(scratch / "notes.txt", "not a pdf");
  const std::string before = test::ReadFile(bid);
  // The add is refused with exit 1, and the bid must stay byte for byte as it was.
  auto refused = Cli("add " + test::Quote(bid) + " TBS/JSBBF/JSBWJ " + test::Quote(scratch / "notes.txt"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("添加失败: 只能添加.pdf类型的文件！"), std::string::npos) << refused.output;
  EXPECT_TRUE(test::ReadFile(bid) == before) << "the bid changed";
}

TEST_F(CliTest, RelativePathsAreRememberedByTheirFullPath) {
  fs::path tender = scratch / "T.zbs";
  ASSERT_EQ(Cli("sample-tender " + test::Quote(tender)).status, 0);
  fs::path bid = scratch / "B.tbt";
  ASSERT_EQ(Cli("new " + test::Quote(tender) + " -o " + test::Quote(bid)).status, 0);
  // Runs from the scratch folder with a relative application folder and a "./" bid path; the
  // recent-files entry must hold the bid's full path.
  auto tree = test::RunCommand("cd " + test::Quote(scratch) + " && " + TBM_CLI + " --app-dir app tree ./B.tbt");
  ASSERT_EQ(tree.status, 0) << tree.output;
  IniFile settings(scratch / "app" / "tbm.ini");
  EXPECT_EQ(settings.ReadString("Reopen", "File1"), bid.string());
}

TEST_F(CliTest, SaveThatHitsAFileSizeLimitKeepsThePreviousBidIntact) {
  fs::path tender = scratch / "T.zbs";
  ASSERT_EQ(Cli("sample-tender " + test::Quote(tender)).status, 0);
  fs::path bid = scratch / "B.tbt";
  ASSERT_EQ(Cli("new " + test::Quote(tender) + " -o " + test::Quote(bid)).status, 0);
  // Two incompressible files: each unpacks under the limit set below, the packed bid is over it.
  std::mt19937 random(7);
  for (const char* name : {"a.pdf", "b.pdf"}) {
    fs::path big = scratch / name;
    {
      std::ofstream out(big, std::ios::binary);
      // 600 × 1024 = 614400 bytes per file: below the 921600-byte limit alone, but two of them
      // make the bid over 1228800 bytes.
      for (int i = 0; i < 600 * 1024; ++i) out.put(static_cast<char>(random()));
    }
    ASSERT_EQ(Cli("add " + test::Quote(bid) + " TBS/JSBBF/JSBWJ " + test::Quote(big)).status, 0);
  }
  const std::string before = test::ReadFile(bid);
  ASSERT_GT(before.size(), 1200u * 1024);

  // prlimit caps the size of any file the save writes, so writing the new bid fails partway. The
  // tool must exit 1 and name the bid in its message.
  auto limited = test::RunCommand("prlimit --fsize=" + std::to_string(900 * 1024) + " " + TBM_CLI + " --app-dir " +
                                  test::Quote(scratch / "app") + " save " + test::Quote(bid));
  EXPECT_EQ(limited.status, 1) << limited.output;
  EXPECT_NE(limited.output.find(bid.filename().string()), std::string::npos) << "[" << limited.output << "]";
  // The bid is unchanged, and only one name starting with "B.tbt" remains, so no partial file was
  // left.
  EXPECT_EQ(test::ReadFile(bid), before);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(scratch)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("B.tbt", 0) == 0; }), 1)
      << "a partial file was left beside the bid";
}

TEST_F(CliTest, LogRecordsEachRunItsOperationsAndTheErrorsShown) {
  fs::path tender = scratch / "T.zbs";
  ASSERT_EQ(Cli("sample-tender " + test::Quote(tender)).status, 0);
  const fs::path bid = scratch / "B.tbt";
  ASSERT_EQ(Cli("new " + test::Quote(tender) + " -o " + test::Quote(bid)).status, 0);
  test::WriteFile(scratch / "a.pdf", "%PDF-1.4 a");
  ASSERT_EQ(Cli("add " + test::Quote(bid) + " TBS/JSBBF/JSBWJ " + test::Quote(scratch / "a.pdf")).status, 0);
  const fs::path copy = scratch / "C.tbt";
  ASSERT_EQ(Cli("save " + test::Quote(bid) + " -o " + test::Quote(copy)).status, 0);
  const fs::path junk = scratch / "junk.tbt";
  test::WriteFile(junk, "not an archive");
  auto failed = Cli("tree " + test::Quote(junk));
  ASSERT_EQ(failed.status, 1);
  // The error text after "错误: " in the tool's output; the log must hold the same text, minus its
  // trailing newline.
  const std::string shown = failed.output.substr(failed.output.find("错误: ") + std::string("错误: ").size());

  // Each run of the tool is framed in the log by a start line and an end line carrying the exit
  // code; operations on a bid are logged between them.
  auto run = [](const std::string& command, const std::vector<std::string>& inside, int status) {
    std::vector<std::string> lines{"程序启动：tbm-cli " + command + "（版本 1.0.0.120）"};
    lines.insert(lines.end(), inside.begin(), inside.end());
    lines.push_back("程序结束：tbm-cli " + command + "，退出码 " + std::to_string(status));
    return lines;
  };
  std::vector<std::string> expected;
  for (const auto& lines : {
           run("sample-tender", {}, 0),
           run("new", {}, 0),
           run("add",
               {"打开投标书：" + bid.string() + "（完成，用时 N 秒）",
                "保存投标书：" + bid.string() + "（完成，用时 N 秒）"},
               0),
           run("save",
               {"打开投标书：" + bid.string() + "（完成，用时 N 秒）",
                "保存投标书：" + bid.string() + " → " + copy.string() + "（完成，用时 N 秒）"},
               0),
           run("tree",
               {"打开投标书：" + junk.string() + "（中断，用时 N 秒）", "错误：" + shown.substr(0, shown.size() - 1)},
               1),
       })
    expected.insert(expected.end(), lines.begin(), lines.end());
  EXPECT_EQ(test::LogEntries(scratch / "app" / "tbm.AppLOG"), expected);
}

TEST_F(CliTest, BidInformationThenConversion) {
  fs::path tender = scratch / "工程(招标).zbs";
  ASSERT_EQ(Cli("sample-tender " + test::Quote(tender)).status, 0);
  auto created = Cli("new " + test::Quote(tender));
  ASSERT_EQ(created.status, 0) << created.output;
  // new prints only the bid's path and a newline, so dropping the last character leaves the path.
  const std::string bid = created.output.substr(0, created.output.size() - 1);

  // Not confirmed yet: conversion is refused and writes nothing.
  auto early = Cli("convert " + test::Quote(bid));
  EXPECT_EQ(early.status, 1);
  EXPECT_NE(early.output.find("必须确认 施工投标书！"), std::string::npos) << early.output;

  // Refusals of the form: a row left empty, a value that does not fit, an unknown code.
  struct Refusal {
    std::string args;
    std::string message;
  };
  // Each refusal sets one bad or lone row. Setting only TBDWMC leaves the other rows empty;
  // 2024-02-30 is not a real date.
  const Refusal refusals[] = {
      {"--set TBDWMC=甲公司", "投标信息所有内容必须填写"},
      {"--set TBBJ=abc", "不是有效的数值"},
      {"--set GQ=1.5", "不是有效的整数"},
      {"--set NOPE=1", "没有代码为 NOPE 的项目"},
      {"--date 2024-02-30", "不是有效的日期"},
  };
  for (const auto& r : refusals) {
    auto refused = Cli("bidinfo " + test::Quote(bid) + " " + r.args);
    EXPECT_EQ(refused.status, 1) << r.args;
    EXPECT_NE(refused.output.find(r.message), std::string::npos) << r.args << ": " << refused.output;
  }

  const std::string answers =
      " --set TBDWMC=杭州示范建设工程有限公司 --set XMJL=张工 --set XMJLZSBH=浙1330000 --set TBBJ=65123456.78"
      " --set AQWMSGF=1e6 --set GQ=540 --set KGRQ=2027-03-01 --set ZLMB=合格 --date 2026-12-20";
  auto confirmed = Cli("bidinfo " + test::Quote(bid) + answers);
  ASSERT_EQ(confirmed.status, 0) << confirmed.output;
  auto shown = Cli("bidinfo " + test::Quote(bid));
  EXPECT_NE(shown.output.find("TBBJ\t投标报价（元）\tDOUBLE\t65123456.78\n"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("AQWMSGF\t安全文明施工费（元）\tDOUBLE\t1000000\n"), std::string::npos);
  EXPECT_NE(shown.output.find("RQ\t日期\tDATE\t2026-12-20T00:00:00Z\n"), std::string::npos);

  auto converted = Cli("convert " + test::Quote(bid));
  ASSERT_EQ(converted.status, 0) << converted.output;
  // The converted bid goes to UserData, named from the tender's stem with "(投标签章)" and the .tbz
  // extension.
  fs::path tbz = scratch / "app" / "UserData" / "工程(投标签章).tbz";
  EXPECT_EQ(LastLine(converted.output), tbz.string());
  auto entries = ListArchiveEntries(tbz);
  EXPECT_NE(std::find(entries.begin(), entries.end(), "TBS/SGTBS/sgtbs.xml"), entries.end());
  auto tree = Cli("tree " + test::Quote(tbz));
  // The converted bid no longer holds the tender part, and the bid letter sits at TBS/sgtbs.xml.
  EXPECT_EQ(tree.output.find("ZBS"), std::string::npos) << tree.output;
  EXPECT_NE(tree.output.find("投标函\tTBS/sgtbs.xml\t[file]"), std::string::npos) << tree.output;
  // A bid ready for sealing is not converted again, nor is its information changed.
  EXPECT_EQ(Cli("convert " + test::Quote(tbz)).status, 1);
  EXPECT_EQ(Cli("bidinfo " + test::Quote(tbz) + " --set XMJL=李工").status, 1);
}

// Bids made to be read two ways: `tree --check` refuses those that are, and nothing is written
// outside the temporary folder; a bid whose names only take another spelling ("./", a member
// named like a partial file) opens, and `bidinfo` saves it with every file its description
// lists, including a large attachment still only in the archive while the bid was open.
TEST_F(CliTest, BidsReadTwoWaysAreRefusedAndRespelledOnesSavedWhole) {
  fs::path tender = scratch / "T.zbs";
  ASSERT_EQ(Cli("sample-tender " + test::Quote(tender)).status, 0);
  const fs::path bid = scratch / "B.tbt";
  ASSERT_EQ(Cli("new " + test::Quote(tender) + " -o " + test::Quote(bid)).status, 0);
  // 20 MB of random bytes after a PDF header, removed from disk after adding, so later the
  // attachment exists only inside the bid.
  test::WriteFile(scratch / "big.pdf", "%PDF-1.4\n" + test::RandomBytes(20 * 1024 * 1024, 5));
  ASSERT_EQ(Cli("add " + test::Quote(bid) + " TBS/JSBBF/JSBWJ " + test::Quote(scratch / "big.pdf")).status, 0);
  fs::remove(scratch / "big.pdf");
  const fs::path plain = scratch / "plain";
  ASSERT_TRUE(UnzipAll(bid, plain, "*.*", "7a0d4c19e8b2f605a9d3c17e40b8f26d"));
  std::vector<test::RawEntry> entries;
  for (const std::string& name : ListArchiveEntries(bid))
    entries.push_back({name, name.back() == '/' ? "" : test::ReadFile(plain / name), test::kUtf8Flag});

  auto write = [&](const std::string& file, const std::vector<test::RawEntry>& members) {
    test::WriteRawZip(scratch / file, members);
    return scratch / file;
  };
  // Three variants of the same members: every name prefixed with "./", an extra 37-byte ".part"
  // member beside each file, and 1000 added entries.
  std::vector<test::RawEntry> dotSlash = entries, withParts = entries, bombs = entries;
  for (test::RawEntry& entry : dotSlash) entry.name = "./" + entry.name;
  for (const test::RawEntry& entry : entries)
    if (entry.name.back() != '/') withParts.push_back({entry.name + ".part", std::string(37, 'x'), test::kUtf8Flag});
  // A thousand entries each declaring 16 MB (small enough for the entry's own limit) from a
  // few stored bytes: the limits go by the declared sizes, before anything is read.
  for (int i = 0; i < 1000; ++i)
    bombs.push_back({"TBS/zeros" + std::to_string(i) + ".pdf", "0", 0, 0, 0, true, 16 * 1024 * 1024});
  const fs::path twoCatalogues = scratch / "two.tbt";
  // The last argument is one less than the number of entries; the case table expects this archive
  // to be refused because its directory can be read more than one way.
  test::WriteFile(twoCatalogues, test::TwoCatalogues(entries, entries.size() - 1));

  struct Case {
    fs::path file;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {twoCatalogues, 1, "压缩包中的文件目录不止一种读法"},
      {write("bombs.tbt", bombs), 1, "压缩包的压缩比异常"},
      {write("dot-slash.tbt", dotSlash), 0, ""},
      {write("parts.tbt", withParts), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    // Snapshot of files before the run; anything new outside app/ afterwards was written where it
    // should not be.
    const auto before = test::FilesBelow(scratch);
    auto tree = Cli("tree " + test::Quote(c.file) + " --check");
    EXPECT_EQ(tree.status, c.status) << tree.output;
    if (!c.says.empty()) {
      EXPECT_NE(tree.output.find(c.says), std::string::npos) << tree.output;
    }
    std::vector<std::string> written;
    for (const std::string& file : test::FilesBelow(scratch))
      if (file.rfind("app/", 0) != 0 && !before.count(file)) written.push_back(file);
    // gtest evaluates the streamed message only when the check fails, so front() is reached only
    // on a non-empty list.
    EXPECT_TRUE(written.empty()) << written.front();
  }

  const fs::path respelled = scratch / "dot-slash.tbt";
  // Confirming the information saves the bid that had been opened through "./" names.
  auto confirmed = Cli("bidinfo " + test::Quote(respelled) +
                       " --set TBDWMC=甲 --set XMJL=乙 --set XMJLZSBH=丙 --set TBBJ=1 --set AQWMSGF=1 --set GQ=1"
                       " --set KGRQ=2027-03-01 --set ZLMB=合格");
  ASSERT_EQ(confirmed.status, 0) << confirmed.output;
  const fs::path saved = scratch / "saved";
  ASSERT_TRUE(UnzipAll(respelled, saved, "*.*", "7a0d4c19e8b2f605a9d3c17e40b8f26d"));
  // Every file the original listed, other than config.xml, must come back with the same bytes,
  // including the large attachment that exists only in the archive.
  for (const test::RawEntry& entry : entries) {
    if (entry.name.back() == '/' || entry.name == "config.xml") continue;
    SCOPED_TRACE(entry.name);
    ASSERT_TRUE(fs::is_regular_file(saved / entry.name));
    EXPECT_TRUE(test::ReadFile(saved / entry.name) == entry.data);
  }
}

TEST_F(CliTest, FormalBidWithDemoTokensFromStartToFinish) {
  fs::path tender = scratch / "工程(招标).zbs";
  ASSERT_EQ(Cli("sample-tender " + test::Quote(tender)).status, 0);
  // LastLine takes the path even if new prints messages before it.
  const std::string bid = LastLine(Cli("new " + test::Quote(tender)).output);
  test::WriteFile(scratch / "技术标.pdf", "%PDF-1.4 technical bid");
  ASSERT_EQ(Cli("add " + test::Quote(bid) + " TBS/JSBBF/JSBWJ " + test::Quote(scratch / "技术标.pdf")).status, 0);
  ASSERT_EQ(Cli("bidinfo " + test::Quote(bid) +
                " --set TBDWMC=甲 --set XMJL=乙 --set XMJLZSBH=丙 --set TBBJ=1 --set AQWMSGF=1 --set GQ=1"
                " --set KGRQ=2027-03-01 --set ZLMB=合格")
                .status,
            0);
  auto converted = Cli("convert " + test::Quote(bid));
  ASSERT_EQ(converted.status, 0) << converted.output;
  const std::string tbz = LastLine(converted.output);

  // Tokens live in the program's own folder; nothing of the system's is touched.
  test::WriteFile(scratch / "pin", "246810\n");
  const std::string pin = " --pin-file " + test::Quote(scratch / "pin");
  // The first token takes the default label tbm-demo; the second is another organisation's, used
  // below to test refusals.
  ASSERT_EQ(Cli("token init-demo" + pin).status, 0);
  ASSERT_EQ(Cli("token init-demo --label other --org-code 91330000OTHER0000X --name 另一家" + pin).status, 0);
  // Both demo CAs are trusted for the checks of signer certificates, through the setting.
  EXPECT_NE(test::ReadFile(scratch / "app" / "tbm.ini").find("TrustedCAFile=tokens/trusted-ca.pem"), std::string::npos);
  const std::string trusted = test::ReadFile(scratch / "app" / "tokens" / "trusted-ca.pem");
  std::size_t certificates = 0;
  // Both tokens' CAs were added to the one trust file, so two PEM headers are expected.
  for (auto at = trusted.find("BEGIN CERTIFICATE"); at != std::string::npos;
       at = trusted.find("BEGIN CERTIFICATE", at + 1))
    ++certificates;
  EXPECT_EQ(certificates, 2u) << trusted;

  // Without the key inserted, generation says so once and writes nothing.
  const fs::path formal = scratch / "app" / "UserData" / "工程(正式投标书).tbs";
  // A label with no token: the sign-certificate message appears exactly once, no initialisation
  // message appears, and no formal bid is written.
  auto keyless = Cli("generate " + test::Quote(tbz) + " --token not-inserted" + pin);
  EXPECT_EQ(keyless.status, 1);
  const std::string signCertFailed = "获取签名证书失败！";
  const auto first = keyless.output.find(signCertFailed);
  EXPECT_NE(first, std::string::npos) << keyless.output;
  EXPECT_EQ(keyless.output.find(signCertFailed, first + 1), std::string::npos) << keyless.output;
  EXPECT_EQ(keyless.output.find("初始化"), std::string::npos) << keyless.output;
  EXPECT_FALSE(fs::exists(formal));

  // --plain-copy also writes the unencrypted .tbswjm copy next to the formal bid.
  auto generated = Cli("generate " + test::Quote(tbz) + " --plain-copy --token tbm-demo" + pin);
  ASSERT_EQ(generated.status, 0) << generated.output;
  EXPECT_NE(generated.output.find("校验通过"), std::string::npos) << generated.output;
  EXPECT_NE(generated.output.find("[通过] 签名证书有效期"), std::string::npos) << generated.output;
  EXPECT_NE(generated.output.find("[通过] 签名证书链"), std::string::npos) << generated.output;
  EXPECT_NE(generated.output.find(formal.string() + "\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(scratch / "app" / "UserData" / "工程(正式投标书)(不加密).tbswjm"));
  auto verified = Cli("verify " + test::Quote(formal) + " --require-chain --token tbm-demo" + pin);
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_NE(verified.output.find("\n校验通过\n"), std::string::npos) << verified.output;

  // Without trusted CAs the chain is left out: the verdict says so, and a demanded chain fails.
  const fs::path ini = scratch / "app" / "tbm.ini";
  const std::string settings = test::ReadFile(ini);
  const std::string trustLine = "TrustedCAFile=tokens/trusted-ca.pem";
  std::string untrusting = settings;
  untrusting.replace(untrusting.find(trustLine), trustLine.size(), "TrustedCAFile=");
  test::WriteFile(ini, untrusting);
  auto lenient = Cli("verify " + test::Quote(formal) + " --token tbm-demo" + pin);
  EXPECT_EQ(lenient.status, 0) << lenient.output;
  EXPECT_NE(lenient.output.find("[未查] 签名证书链"), std::string::npos) << lenient.output;
  EXPECT_NE(lenient.output.find("\n校验通过（未检查证书链：未设置受信任的CA）\n"), std::string::npos) << lenient.output;
  // With --require-chain, a chain left unchecked fails verification.
  auto demanding = Cli("verify " + test::Quote(formal) + " --require-chain --token tbm-demo" + pin);
  EXPECT_EQ(demanding.status, 1) << demanding.output;
  EXPECT_EQ(demanding.output.find("\n校验通过"), std::string::npos) << demanding.output;
  test::WriteFile(ini, settings);

  // Saved as another name, a formal bid and its unencrypted copy are copied byte for byte,
  // without the key; saving one in place is refused and leaves it as it is.
  const fs::path plain = scratch / "app" / "UserData" / "工程(正式投标书)(不加密).tbswjm";
  // Both the formal bid and its plain copy are saved to other names as exact byte copies.
  for (const fs::path& file : {formal, plain}) {
    const fs::path copy = scratch / ("copy" + file.extension().string());
    auto saved = Cli("save " + test::Quote(file) + " -o " + test::Quote(copy));
    ASSERT_EQ(saved.status, 0) << saved.output;
    EXPECT_EQ(LastLine(saved.output), copy.string());
    EXPECT_TRUE(test::ReadFile(copy) == test::ReadFile(file)) << "not the same bytes: " << file;
  }
  const std::string formalBytes = test::ReadFile(formal);
  // An in-place save of a formal bid exits 1 and leaves its bytes as they were.
  auto inPlace = Cli("save " + test::Quote(formal));
  EXPECT_EQ(inPlace.status, 1) << inPlace.output;
  EXPECT_TRUE(test::ReadFile(formal) == formalBytes) << "the formal bid changed";

  auto opened =
      Cli("open " + test::Quote(formal) + " -d " + test::Quote(scratch / "opened") + " --token tbm-demo" + pin);
  ASSERT_EQ(opened.status, 0) << opened.output;
  EXPECT_TRUE(fs::exists(scratch / "opened" / "config.sign"));

  // Opening with the other organisation's key is refused before the target folder is created.
  auto refused =
      Cli("open " + test::Quote(formal) + " -d " + test::Quote(scratch / "refused") + " --token other" + pin);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("当前插入的证书和生成标书的证书不一致，无法打开！"), std::string::npos)
      << refused.output;
  EXPECT_FALSE(fs::exists(scratch / "refused"));

  // Every command that opens a formal bid uses the key as open does, and tells apart another
  // organisation's key, no key and a PIN not given.
  struct Case {
    const char* options;
    int status;
    const char* says;
  };
  // tree on a formal bid tells apart a matching key (listing shown), another organisation's key,
  // and no key, each with its own message.
  const Case cases[] = {
      {" --token tbm-demo", 0, "投标函\tTBS/sgtbs.xml\t[file]"},
      {" --token other", 1, "当前插入的证书和生成标书的证书不一致，无法打开！"},
      {" --token not-inserted", 1, "未检测到数字证书，无法打开正式投标书！"},
  };
  for (const Case& c : cases) {
    auto tree = Cli("tree " + test::Quote(formal) + c.options + pin);
    EXPECT_EQ(tree.status, c.status) << c.options << "\n" << tree.output;
    EXPECT_NE(tree.output.find(c.says), std::string::npos) << c.options << "\n" << tree.output;
  }
  // No PIN file and an empty standard input: the PIN question sees end of input and is treated as
  // cancelled, not as a failed open.
  auto noPin = Cli("tree " + test::Quote(formal) + " --token tbm-demo < /dev/null");
  EXPECT_EQ(noPin.status, 1);
  EXPECT_NE(noPin.output.find("已取消输入PIN码，正式投标书未打开。"), std::string::npos) << noPin.output;
  EXPECT_EQ(noPin.output.find("无法打开"), std::string::npos) << noPin.output;
  // The PIN is in no file of the program's folder.
  for (const auto& entry : fs::recursive_directory_iterator(scratch / "app")) {
    // Files of 1 MiB (1 << 20 bytes) or more are skipped, so large bids are not read whole into
    // memory.
    if (entry.is_regular_file() && fs::file_size(entry.path()) < (1 << 20)) {
      EXPECT_EQ(test::ReadFile(entry.path()).find("246810"), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
}  // namespace tbm
