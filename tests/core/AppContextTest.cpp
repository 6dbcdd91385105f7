/*
 * Tests start-up and the core file services. InitApplication creates the settings file, the log
 * and the private folders, and reads the Application section. IniFile reads and writes GBK
 * settings by merging each write into the file as it is on disk at that moment, so other writers
 * and hand edits survive. The log functions append one-line entries after a fixed banner. Gbk
 * conversion and the embedded resources come last. Several tests fork child processes and judge
 * them by exit status, and each test works in its own folder from NewScratchFolder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/Gbk.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/Resources.h"
#include "core/XmlUtil.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;

using test::NewScratchFolder;
using test::ReadFile;
using test::WriteFile;
using namespace std::string_literals;

// These are mode 0600, and kReadableByAll below is 0644.
constexpr fs::perms kOwnerReadWrite = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms kReadableByAll = kOwnerReadWrite | fs::perms::group_read | fs::perms::others_read;

// Masking with perms::all keeps only the nine rwx bits, so set-uid, set-gid and sticky bits never
// affect a comparison.
fs::perms RightsOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

// Files and folders made while the process's mask lets everyone read them, as a default
// desktop session does.
class OpenUmask {
 public:
  // umask returns the previous mask, which the destructor restores. With 022, anything created
  // without explicit rights becomes 0644 or 0755, so the checks below show that the program
  // narrows rights itself.
  OpenUmask() : previous_(umask(022)) {}
  ~OpenUmask() { umask(previous_); }

 private:
  mode_t previous_;
};

// Start-up in an empty folder writes only the Application section, as GBK with CRLF line breaks.
// The skin and the archive password come from built-in defaults, not from the file, and both
// private folders get mode 0700.
TEST(InitApplication, FirstStartWritesApplicationSectionAndMakesPrivateFolders) {
  fs::path dir = NewScratchFolder();
  const std::unique_ptr<AppContext> app = InitApplication(dir);
  std::string ini = ReadFile(dir / "tbm.ini");
  EXPECT_EQ(ini, Utf8ToGbk("[Application]\r\nName=投标文件管理\r\nVersion=1.0.0.120\r\n"));
  EXPECT_EQ(app->SkinName, "SKN_OliveGreen");
  EXPECT_EQ(app->AppName, "投标文件管理");
  EXPECT_EQ(app->AppVersion, "1.0.0.120");
  EXPECT_EQ(app->ArchivePassword(), "7a775a8ee9b6417f5af4f2d37fa91808");
  for (const fs::path& folder : {app->UserDataDir, app->TempDir}) {
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  }
}

// Both the per-user layout and the portable layout must end with an app folder of 0700 and
// settings and log files of 0600, whether the program made them or they were already there with
// wider rights.
TEST(InitApplication, SettingsLogAndDataFolderAreTheOwnersAlone) {
  const OpenUmask openUmask;
  const fs::path home = NewScratchFolder();
  // Only HOME, XDG_DATA_HOME and XDG_CACHE_HOME get values and every other name reads as empty, so
  // no real environment variable reaches UserAppFolders.
  const auto env = [&](const char* name) {
    const std::string variable = name;
    if (variable == "HOME") return home.string();
    if (variable == "XDG_DATA_HOME") return (home / "data").string();
    if (variable == "XDG_CACHE_HOME") return (home / "cache").string();
    return std::string();
  };
  const AppFolders perUser = UserAppFolders(env);
  const fs::path portable = NewScratchFolder() / "portable";
  {
    SCOPED_TRACE("made by the program");
    for (const AppFolders& folders : {perUser, AppFoldersBeside(portable)}) {
      const std::unique_ptr<AppContext> app = InitApplication(folders);
      // Writing a setting and a log line makes sure both files exist before their rights are
      // checked.
      ASSERT_TRUE(app->Settings->WriteString("Reopen", "File1", "/数据/甲.tbt"));
      ASSERT_TRUE(WriteAppLogTo(app->LogFile, "程序启动"));
      EXPECT_EQ(RightsOf(app->AppDir), fs::perms::owner_all);
      EXPECT_EQ(RightsOf(app->AppDir / "tbm.ini"), kOwnerReadWrite);
      EXPECT_EQ(RightsOf(app->LogFile), kOwnerReadWrite);
    }
  }
  {
    SCOPED_TRACE("left readable by an earlier version");
    // Widens the folders to 0755 and both files to 0644, then starts again, so start-up must
    // narrow them once more.
    for (const fs::path& dir : {perUser.appDir, portable}) {
      fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
      for (const char* file : {"tbm.ini", "tbm.AppLOG"}) fs::permissions(dir / file, kReadableByAll);
    }
    const std::unique_ptr<AppContext> app = InitApplication(perUser);
    EXPECT_EQ(RightsOf(perUser.appDir), fs::perms::owner_all);
    // For the portable copy, only others_exec on the folder is checked below, and it must stay
    // set.
    const std::unique_ptr<AppContext> copy = InitApplication(AppFoldersBeside(portable));
    // A portable copy's folder holds the program, which others may run.
    EXPECT_EQ(RightsOf(portable) & fs::perms::others_exec, fs::perms::others_exec);
    for (const fs::path& dir : {perUser.appDir, portable})
      for (const char* file : {"tbm.ini", "tbm.AppLOG"}) EXPECT_EQ(RightsOf(dir / file), kOwnerReadWrite) << dir / file;
  }
}

// An existing Application section, even one without Name or Version, is not rewritten: the file
// stays identical byte for byte, comment included, and the skin and the password are read from it.
TEST(InitApplication, ExistingApplicationSectionIsLeftAloneAndSettingsAreRead) {
  fs::path dir = NewScratchFolder();
  const std::string ini = Utf8ToGbk("; 用户的设置\r\n[Application]\r\nSkinName=SKN_SeaBlue\r\nArchivePassword=abc\r\n");
  WriteFile(dir / "tbm.ini", ini);
  const std::unique_ptr<AppContext> app = InitApplication(dir);
  EXPECT_EQ(ReadFile(dir / "tbm.ini"), ini);
  EXPECT_EQ(app->SkinName, "SKN_SeaBlue");
  EXPECT_EQ(app->ArchivePassword(), "abc");
}

// The first start clears temp of earlier work but keeps the folder itself.
TEST(InitApplication, EmptiesTempUnlessAnotherCopyIsRunning) {
  fs::path dir = NewScratchFolder();
  WriteFile(dir / "temp" / "TBS20240101000000000" / "config.xml", "<x/>");
  const std::unique_ptr<AppContext> running = InitApplication(dir);
  EXPECT_TRUE(fs::is_directory(dir / "temp"));
  EXPECT_TRUE(fs::is_empty(dir / "temp"));

  // A second process started while this one holds the folder must not clear our work.
  WriteFile(dir / "temp" / "TBS20240101000000001" / "config.xml", "<x/>");
  // The child runs a second start-up while the parent's context is still alive, and reports
  // through its exit code whether the new file survived. _exit skips the exit handlers and static
  // destructors it inherited from the parent.
  pid_t pid = fork();
  if (pid == 0) {
    InitApplication(dir);
    _exit(fs::exists(dir / "temp" / "TBS20240101000000001" / "config.xml") ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // WIFEXITED is checked first, so a crashed child counts as a failure and not as a success.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second copy emptied temp";
}

// Lookups ignore case, and a missing key yields the given default (7). A new key goes after the
// last key of its section, before the blank line, and a new section is appended at the end of the
// file.
TEST(IniFile, RoundTripsGbkKeepsOrderAndCommentsAndIgnoresCase) {
  fs::path file = NewScratchFolder() / "s.ini";
  WriteFile(file, Utf8ToGbk("; comment\r\n[Reopen]\r\nCount=2\r\nFile1=/数据/甲.tbt\r\n\r\n[Other]\r\nk=v\r\n"));
  IniFile ini(file);
  EXPECT_EQ(ini.ReadInteger("reopen", "COUNT"), 2);
  EXPECT_EQ(ini.ReadString("Reopen", "File1"), "/数据/甲.tbt");
  EXPECT_EQ(ini.ReadInteger("Reopen", "Missing", 7), 7);
  EXPECT_TRUE(ini.WriteString("Reopen", "File2", "/数据/乙.tbt"));
  EXPECT_TRUE(ini.WriteInteger("New", "X", 5));
  EXPECT_EQ(GbkToUtf8(ReadFile(file)),
            "; comment\r\n[Reopen]\r\nCount=2\r\nFile1=/数据/甲.tbt\r\nFile2=/数据/乙.tbt\r\n\r\n[Other]\r\nk=v\r\n"
            "[New]\r\nX=5\r\n");
  // EraseSection also ignores case. A fresh IniFile then shows what actually reached the disk.
  EXPECT_TRUE(ini.EraseSection("reopen"));
  IniFile again(file);
  EXPECT_FALSE(again.SectionExists("Reopen"));
  EXPECT_EQ(again.ReadString("Other", "k"), "v");
  EXPECT_EQ(again.ReadString("New", "X"), "5");
}

// Two IniFile objects on one file behave like two processes. Each write re-reads the file and
// changes only its own keys.
TEST(IniFile, WritesChangeOnlyTheirKeysOfTheFileAsItIsNow) {
  fs::path file = NewScratchFolder() / "s.ini";
  // A comment, a value in bytes GBK cannot decode, and a hand-spaced key: none may change.
  const std::string handWritten = Utf8ToGbk("; 用户的设置\r\n[Application]\r\nSkinName = SKN_SeaBlue\r\n") +
                                  "Odd=\x81\x20\xFF\r\n\r\n[CAINFO]\r\nCaTypeCode=2\r\n";
  WriteFile(file, handWritten);
  IniFile window(file);
  IniFile cli(file);

  // Each writer works from what it read earlier; neither may drop what the other wrote.
  ASSERT_TRUE(window.WriteString("Reopen", "Count", "0"));
  ASSERT_TRUE(cli.WriteString("CAINFO", "TokenLabel", "甲"));
  // A person edits the file by hand while both run.
  WriteFile(file, ReadFile(file) + Utf8ToGbk("[Hand]\r\nKey=手写\r\n"));
  // ReplaceSection leaves Reopen with exactly these two keys, in its place before the hand-added
  // section.
  ASSERT_TRUE(window.ReplaceSection("Reopen", {{"Count", "1"}, {"File1", "/数据/甲.tbt"}}));
  ASSERT_TRUE(cli.DeleteKey("CAINFO", "CaTypeCode"));

  // Everything up to CaTypeCode stays byte for byte, including the spaced SkinName line and the
  // undecodable Odd value. The deleted key's line is gone and TokenLabel remains in CAINFO,
  // followed by Reopen and then the hand-written section.
  EXPECT_EQ(ReadFile(file), handWritten.substr(0, handWritten.find("CaTypeCode")) +
                                Utf8ToGbk("TokenLabel=甲\r\n[Reopen]\r\nCount=1\r\nFile1=/数据/甲.tbt\r\n"
                                          "[Hand]\r\nKey=手写\r\n"));
  // Readers see the merged file after their own write.
  EXPECT_EQ(window.ReadString("CAINFO", "TokenLabel"), "甲");
  EXPECT_EQ(cli.ReadString("Hand", "Key"), "手写");

  // Writing what is there already leaves the file alone.
  const auto before = fs::last_write_time(file);
  // Moving the time back an hour makes any rewrite visible. The write differs from the stored
  // value only in the case of its names, so it must not touch the file.
  fs::last_write_time(file, before - std::chrono::hours(1));
  ASSERT_TRUE(cli.WriteString("reopen", "COUNT", "1"));
  EXPECT_EQ(fs::last_write_time(file), before - std::chrono::hours(1));
  // The write must also leave no temporary or partial file in the folder.
  EXPECT_EQ(test::FilesBelow(file.parent_path()), std::set<std::string>{"s.ini"}) << "nothing left beside it";
}

// A file using LF keeps LF for new lines. A UTF-8 file with a byte-order mark reads correctly, and
// its first write stores the whole file as GBK without the mark.
TEST(IniFile, KeepsLineBreaksAndStoresHandWrittenUtf8AsGbk) {
  fs::path dir = NewScratchFolder();
  WriteFile(dir / "unix.ini", "[A]\nx=1\n");
  IniFile unix(dir / "unix.ini");
  ASSERT_TRUE(unix.WriteString("A", "y", "2"));
  EXPECT_EQ(ReadFile(dir / "unix.ini"), "[A]\nx=1\ny=2\n");

  WriteFile(dir / "utf8.ini", "\xEF\xBB\xBF; 注释\r\n[水印]\r\nFontName=宋体\r\n");
  IniFile utf8(dir / "utf8.ini");
  EXPECT_EQ(utf8.ReadString("水印", "FontName"), "宋体");
  ASSERT_TRUE(utf8.WriteString("水印", "FontSize", "12"));
  EXPECT_EQ(ReadFile(dir / "utf8.ini"), Utf8ToGbk("; 注释\r\n[水印]\r\nFontName=宋体\r\nFontSize=12\r\n"));
}

// Four processes each write 25 keys into their own section at the same time. All 100 keys and the
// original Name must be there at the end, so no write may be based on a copy that drops another
// process's keys.
TEST(IniFile, ProcessesWritingAtOnceLoseNoKeys) {
  const fs::path file = NewScratchFolder() / "s.ini";
  WriteFile(file, "[Application]\r\nName=x\r\n");
  constexpr int kProcesses = 4;
  constexpr int kKeys = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      IniFile ini(file);
      bool ok = true;
      for (int k = 0; k < kKeys; ++k)
        ok = ini.WriteString("P" + std::to_string(p), "K" + std::to_string(k), std::to_string(k)) && ok;
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  IniFile merged(file);
  EXPECT_EQ(merged.ReadString("Application", "Name"), "x");
  for (int p = 0; p < kProcesses; ++p)
    for (int k = 0; k < kKeys; ++k)
      EXPECT_EQ(merged.ReadString("P" + std::to_string(p), "K" + std::to_string(k)), std::to_string(k))
          << "process " << p << ", key " << k;
}

// A value GBK cannot hold is stored in UTF-8, and one with control characters escaped: each
// stays on its line, reads back whole and leaves every other key as it was.
TEST(IniFile, ValuesReadBackWholeAndStayOnTheirLine) {
  struct Case {
    const char* name;
    std::string value;
    std::string onDisk;  // the value's bytes in the file
  };
  // A GBK-encodable value without control characters is stored as plain GBK. Any other value gets
  // the {utf-8} marker, or {utf-8-escaped} if it has control characters, which are written as \xHH
  // with backslashes doubled. A value that already starts with a marker gets {utf-8} in front, for
  // example {utf-8}abc becomes {utf-8}{utf-8}abc.
  const Case cases[] = {
      {"GBK text stays plain GBK", "/数据/投标(1).tbt", Utf8ToGbk("/数据/投标(1).tbt")},
      {"Korean", "/데이터/입찰.tbt", "{utf-8}/데이터/입찰.tbt"},
      {"outside the BMP", "/bids/\xF0\x9F\x98\x80.tbt", "{utf-8}/bids/\xF0\x9F\x98\x80.tbt"},
      {"a value that looks marked", "{utf-8}abc", "{utf-8}{utf-8}abc"},
      {"a folder name adding a section", "/bids\n[Archive]\nMaxEntries=1/甲.tbt",
       "{utf-8-escaped}/bids\\x0A[Archive]\\x0AMaxEntries=1/甲.tbt"},
      {"carriage return, tab and delete", "a\rb\tc\x7F", "{utf-8-escaped}a\\x0Db\\x09c\\x7F"},
      {"NUL and backslashes", "C:\\投标\0\\x"s, "{utf-8-escaped}C:\\\\投标\\x00\\\\x"},
      {"a line break at the end", "/bids/甲\n", "{utf-8-escaped}/bids/甲\\x0A"},
      {"a value that looks escaped", "{utf-8-escaped}a\\x0A", "{utf-8}{utf-8-escaped}a\\x0A"},
      {"backslashes without control characters stay plain", "C:\\投标\\x0A", Utf8ToGbk("C:\\投标\\x0A")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = NewScratchFolder() / "s.ini";
    const std::string reopen = Utf8ToGbk("[Reopen]\r\nFile2=/数据/乙.tbt\r\n");
    const std::string archive = "[Archive]\r\nMaxTotalMB=100\r\n";
    WriteFile(file, reopen + archive);
    // The value lands between File2 and the Archive section, so a stray line break would show up
    // as a new key or a new section.
    ASSERT_TRUE(IniFile(file).WriteString("Reopen", "File1", c.value));
    EXPECT_EQ(ReadFile(file), reopen + "File1=" + c.onDisk + "\r\n" + archive);
    const IniFile again(file);
    EXPECT_EQ(again.ReadString("Reopen", "File1"), c.value);
    EXPECT_EQ(again.ReadString("Reopen", "File2"), "/数据/乙.tbt");
    // MaxEntries is absent, which proves the injected section text stayed inside the value.
    EXPECT_FALSE(again.ValueExists("Archive", "MaxEntries"));
    EXPECT_EQ(again.ReadString("Archive", "MaxTotalMB"), "100");
  }
  // Escapes that are not the program's read as the text they are.
  const fs::path file = NewScratchFolder() / "s.ini";
  // An unknown escape (\q) or a short one (\x0) makes the whole value read exactly as written,
  // marker included.
  WriteFile(file, "[A]\r\nx={utf-8-escaped}a\\q\r\ny={utf-8-escaped}b\\x0\r\n");
  EXPECT_EQ(IniFile(file).ReadString("A", "x"), "{utf-8-escaped}a\\q");
  EXPECT_EQ(IniFile(file).ReadString("A", "y"), "{utf-8-escaped}b\\x0");
}

// Refused key names include those with line breaks, NUL or '=', a bracketed name, names starting
// with a comment sign or whitespace, names ending with whitespace, and the empty name. This holds
// for all three write paths, section names with line breaks are refused too, and the file stays
// unchanged.
TEST(IniFile, NamesThatWouldBreakTheFileAreRefused) {
  const fs::path file = NewScratchFolder() / "s.ini";
  const std::string before = "[Reopen]\r\nCount=0\r\n";
  WriteFile(file, before);
  IniFile ini(file);
  for (const std::string& key : {"File\n[Archive]\nMaxEntries"s, "File\0"s, "MaxEntries=1"s, "[Archive]"s, ";File"s,
                                 "#File"s, " File"s, "File\t"s, ""s}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(ini.WriteString("Reopen", key, "x"));
    EXPECT_FALSE(ini.ReplaceSection("Reopen", {{"Count", "1"}, {key, "x"}}));
    ini.Update([&](IniFile& current) { EXPECT_FALSE(current.WriteString("Reopen", key, "x")); });
  }
  EXPECT_FALSE(ini.WriteString("Reopen]\r\n[Archive", "MaxEntries", "1"));
  EXPECT_FALSE(ini.ReplaceSection("Re\nopen", {{"Count", "1"}}));
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_EQ(IniFile(file).ReadString("Reopen", "Count"), "0");
}

// The banner has 48 bytes of '=' and CRLF, then 31 bytes of 13 spaces, 8 two-byte GBK characters
// and CRLF, then 48 more: 127 in all.
TEST(WriteAppLog, BannerIsExactly127BytesAndEntriesAppend) {
  fs::path log = NewScratchFolder() / "tbm.AppLOG";
  ASSERT_TRUE(WriteAppLogTo(log, "第一条"));
  ASSERT_TRUE(WriteAppLogTo(log, "second"));
  std::string bytes = ReadFile(log);
  const std::string banner = Utf8ToGbk(std::string(46, '=') + "\r\n" + std::string(13, ' ') + "程序日志输出文件\r\n" +
                                       std::string(46, '=') + "\r\n");
  ASSERT_EQ(banner.size(), 127u);
  ASSERT_EQ(bytes.substr(0, 127), banner);
  // "\r\n\r\n" + "yyyy-mm-dd hh:nn:ss " + " " + text, no trailing line break.
  std::string first = bytes.substr(127);
  // After the 4-byte CRLF pair, the timestamp fills offsets 4–22, so the '-' signs fall at 8 and
  // 11, the space at 14 and the first ':' at 17. Two spaces follow at 23–24, and the text starts
  // at 25.
  ASSERT_GE(first.size(), 4u + 20u + 1u);
  EXPECT_EQ(first.substr(0, 4), "\r\n\r\n");
  EXPECT_EQ(first[8], '-');
  EXPECT_EQ(first[11], '-');
  EXPECT_EQ(first[14], ' ');
  EXPECT_EQ(first[17], ':');
  EXPECT_EQ(first.substr(23, 2), "  ");
  EXPECT_EQ(first.substr(25, Utf8ToGbk("第一条").size()), Utf8ToGbk("第一条"));
  EXPECT_EQ(bytes.substr(bytes.size() - 6), "second");

  // A log in a folder that does not exist returns false; the folders are not created.
  EXPECT_FALSE(WriteAppLogTo(NewScratchFolder() / "no" / "such" / "dir" / "x.AppLOG", "x"));
}

// Each TimedLogEntry writes one line when destroyed. Finished(true) gives a completed entry and no
// call gives an unfinished one. An exception in flight gives an interrupted entry, even after
// Finished(true). Dismiss or an empty path writes nothing.
TEST(WriteAppLog, OperationsAndRunsLeaveOneTimedLineEach) {
  const fs::path log = NewScratchFolder() / "tbm.AppLOG";
  {
    ProgramRunLog run(log, "tbm-cli save", "1.0.0.120");
    {
      TimedLogEntry entry(log, "打开投标书", "/数据/甲.tbt");
      entry.Finished(true);
    }
    { TimedLogEntry declined(log, "另存投标书", "/数据/甲.tbt"); }
    {
      TimedLogEntry entry(log, "保存投标书", "/数据/甲.tbt");
      entry.SetTarget("/数据/乙.tbt");
      EXPECT_THROW(
          {
            TimedLogEntry inner(log, "转换投标书", "/数据/甲.tbt");
            inner.Finished(true);  // an exception after this still interrupts it
            throw ArchiveError("磁盘已满");
          },
          ArchiveError);
      entry.Finished(false);
    }
    {
      TimedLogEntry dismissed(log, "保存投标书", "/数据/甲.tbt");
      dismissed.Dismiss();
    }
    { TimedLogEntry nowhere({}, "保存投标书", "/数据/甲.tbt"); }
    LogShownError(log, "解压密码错误：/数据/甲.tbt");
    // Exit writes the closing line with the exit code; the run's destruction adds no second one.
    run.Exit(1);
  }
  EXPECT_EQ(test::LogEntries(log), (std::vector<std::string>{
                                       "程序启动：tbm-cli save（版本 1.0.0.120）",
                                       "打开投标书：/数据/甲.tbt（完成，用时 N 秒）",
                                       "另存投标书：/数据/甲.tbt（未完成，用时 N 秒）",
                                       "转换投标书：/数据/甲.tbt（中断，用时 N 秒）",
                                       "保存投标书：/数据/甲.tbt → /数据/乙.tbt（未完成，用时 N 秒）",
                                       "错误：解压密码错误：/数据/甲.tbt",
                                       "程序结束：tbm-cli save，退出码 1",
                                   }));
}

// Line breaks in paths and messages are written as \x0D and \x0A, so outside text cannot begin a
// line of its own that looks like an entry.
TEST(WriteAppLog, NamesFromOutsideCannotForgeAnEntry) {
  const fs::path log = NewScratchFolder() / "tbm.AppLOG";
  const std::string forged = "\r\n\r\n2026-01-01 00:00:00  程序结束：tbm，退出码 0";
  {
    TimedLogEntry entry(log, "打开投标书", PathFromUtf8("/bids\n[Archive]\nMaxEntries=1/甲.tbt"));
    entry.Finished(true);
  }
  LogShownError(log, "文件已损坏：" + forged);
  EXPECT_EQ(test::LogEntries(log),
            (std::vector<std::string>{
                "打开投标书：/bids\\x0A[Archive]\\x0AMaxEntries=1/甲.tbt（完成，用时 N 秒）",
                "错误：文件已损坏：\\x0D\\x0A\\x0D\\x0A2026-01-01 00:00:00  程序结束：tbm，退出码 0",
            }));
  // The banner's three lines, then each entry's blank line and its one line.
  const std::string bytes = ReadFile(log);
  // The count is 3 banner lines plus 2 per entry, the blank line and the entry itself, for 2
  // entries.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 3 + 2 * 2);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), 3 + 2 * 2);
}

TEST(Gbk, ConvertsBothWaysAndKnowsWhatItCannotHold) {
  EXPECT_EQ(Utf8ToGbk("投标"), "\xCD\xB6\xB1\xEA");
  EXPECT_EQ(GbkToUtf8("\xCD\xB6\xB1\xEA"), "投标");
  EXPECT_TRUE(CanEncodeGbk("技术标/报告(1).pdf"));
  EXPECT_FALSE(CanEncodeGbk("한국"));
  EXPECT_FALSE(CanEncodeGbk("\xF0\x9F\x98\x80"));
  bool lossless = true;
  // Characters GBK cannot hold become '?', and the optional flag is cleared.
  EXPECT_EQ(Utf8ToGbk("a한b", &lossless), "a?b");
  EXPECT_FALSE(lossless);
}

// The embedded XML templates are saved to disk and must parse. SubPackage's attributes must keep
// exactly this order, and the SGTBS template must have 10 kinds, each with a CAINFO child. An
// unknown resource name throws TbmError.
TEST(Resources, TemplatesAreCarriedAndWellFormed) {
  fs::path dir = NewScratchFolder();
  SaveXmlResource(dir / "BsPack_all.xml", "bspack");
  SaveXmlResource(dir / "sgtbs.xml", "SGTBSXML");
  auto pack = NewXmlDoc("QVRDZBS_PACKAGE");
  ASSERT_TRUE(LoadXmlDoc(*pack, dir / "BsPack_all.xml", false, nullptr));
  XmlNode sub = RootOf(*pack).child("SubPackage");
  std::string order;
  for (auto a : sub.attributes()) order += std::string(a.name()) + " ";
  EXPECT_EQ(order, "WYBH LX MC WJM YWJM WJKZM WJDX HASHValue CustomFilePwd ");

  auto sgtbs = NewXmlDoc("SGTBS");
  ASSERT_TRUE(LoadXmlDoc(*sgtbs, dir / "sgtbs.xml", false, nullptr));
  int kinds = 0;
  for (XmlNode kind : RootOf(*sgtbs).children()) {
    ++kinds;
    EXPECT_TRUE(kind.child("CAINFO")) << kind.name();
  }
  EXPECT_EQ(kinds, 10);
  EXPECT_FALSE(FindResource("SKN_OliveGreen", "skn").empty());
  EXPECT_THROW(SaveXmlResource(dir / "x.xml", "NOPE"), TbmError);
}

}  // namespace
}  // namespace tbm
