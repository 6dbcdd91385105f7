#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/AtomicFile.h"
#include "core/Errors.h"
#include "core/Paths.h"
#include "core/WrittenBytes.h"
#include "core/zip/Archive.h"
#include "core/zip/Packing.h"
#include "core/zip/ZipWriter.h"
#include "support/RawZip.h"
#include "support/TestSupport.h"
#include "support/ZipHeaders.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tbm {
namespace {

namespace fs = std::filesystem;

using test::Crc32;
using test::kUtf8Flag;
using test::ProgressLog;
using test::Put16;
using test::Put32;
using test::Quote;
using test::RandomBytes;
using test::RawEntry;
using test::ReadFile;
using test::RunCommand;
using test::TextBytes;
using test::WriteFile;
using test::WriteStoredZip;

const std::string kPassword = "7a0d4c19e8b2f605a9d3c17e40b8f26d";

// Relative names ("/" separators) of all files and folders below folder, sorted.
std::set<std::string> TreeOf(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(entry.path().lexically_relative(folder).generic_string() + (entry.is_directory() ? "/" : ""));
  return names;
}

bool HaveTool(const char* tool) { return RunCommand(std::string("command -v ") + tool).status == 0; }

#define REQUIRE_TOOL(tool)                         \
  do {                                             \
    if (!HaveTool(tool)) {                         \
      GTEST_SKIP() << tool << " is not installed"; \
    }                                              \
  } while (false)

// ---------------------------------------------------------------------------------------------
// A reader of the central directory, to check what other tools see, and a writer of stored
// entries with any name and attributes, to make archives our own packing never would.

std::uint32_t Get16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
std::uint32_t Get32(const std::string& b, std::size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }
struct CentralEntry {
  std::string name;  // stored bytes
  std::uint32_t flags = 0;
  std::uint32_t method = 0;
  std::uint32_t madeBy = 0;
  std::uint32_t external = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
};

// Reads only the tail and the directory, so it also serves for the large archive.
std::vector<CentralEntry> ReadCentralDirectory(const fs::path& archive) {
  std::ifstream in(archive, std::ios::binary);
  const std::uint64_t fileSize = fs::file_size(archive);
  const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, 65557);
  std::string tail(tailSize, '\0');
  in.seekg(static_cast<std::streamoff>(fileSize - tailSize));
  in.read(tail.data(), static_cast<std::streamsize>(tailSize));
  std::size_t eocd = tail.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos || eocd + 22 > tail.size()) {
    ADD_FAILURE() << "no end record in " << archive;
    return {};
  }
  std::uint32_t count = Get16(tail, eocd + 10);
  std::uint32_t cdSize = Get32(tail, eocd + 12);
  std::uint32_t cdOffset = Get32(tail, eocd + 16);
  std::string cd(cdSize, '\0');
  in.seekg(cdOffset);
  in.read(cd.data(), cdSize);
  std::vector<CentralEntry> entries;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count && at + 46 <= cd.size(); ++i) {
    EXPECT_EQ(Get32(cd, at), 0x02014b50u);
    CentralEntry e;
    e.madeBy = Get16(cd, at + 4);
    e.flags = Get16(cd, at + 8);
    e.method = Get16(cd, at + 10);
    e.compressedSize = Get32(cd, at + 20);
    e.size = Get32(cd, at + 24);
    std::uint32_t nameLength = Get16(cd, at + 28), extraLength = Get16(cd, at + 30), commentLength = Get16(cd, at + 32);
    e.external = Get32(cd, at + 38);
    e.name = cd.substr(at + 46, nameLength);
    entries.push_back(e);
    at += 46 + nameLength + extraLength + commentLength;
  }
  return entries;
}

std::map<std::string, CentralEntry> CentralByName(const fs::path& archive) {
  std::map<std::string, CentralEntry> byName;
  for (const auto& e : ReadCentralDirectory(archive)) byName[e.name] = e;
  return byName;
}

// GBK bytes of names used below, written out so the tests do not lean on our converter.
const std::string kGbkReport = "\xbc\xbc\xca\xf5\xb1\xea/\xb1\xa8\xb8\xe6.pdf";  // 技术标/报告.pdf
const std::string kGbkShallow = "\x9c\x5c\xcb\xae.txt";  // 淺水.txt: the second byte of 淺 is '\'

// Unpacking the archive fails with an archive error whose text names `mentions`.
void ExpectUnpackingFails(const fs::path& archive, const fs::path& out, const std::string& password,
                          const std::string& mentions) {
  try {
    UnzipAll(archive, out, "*.*", password);
    ADD_FAILURE() << "no error unpacking " << archive;
  } catch (const ArchiveError& e) {
    EXPECT_NE(std::string(e.what()).find(mentions), std::string::npos) << e.what();
    EXPECT_EQ(e.File(), PathToUtf8(archive)) << e.what();
  }
}

// ---------------------------------------------------------------------------------------------

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = test::NewScratchFolder();
    base = scratch / "base";
    fs::create_directories(base);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  }

  // Writes files below base and returns their names in the given order.
  std::vector<std::string> Put(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> names;
    for (const auto& [name, content] : files) {
      WriteFile(base / PathFromUtf8(name), content);
      names.push_back(name);
    }
    return names;
  }

  void ExpectSameFiles(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, content] : files) {
      fs::path file = folder / PathFromUtf8(name);
      ASSERT_TRUE(fs::is_regular_file(file)) << name;
      EXPECT_TRUE(ReadFile(file) == content) << name << " differs";
    }
  }

  fs::path scratch;
  fs::path base;
};

// ---------------------------------------------------------------------------------------------
// Packing

TEST_F(ArchiveTest, RoundTripKeepsNestedFilesUnderPassword) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"config.xml", "<?xml version=\"1.0\"?>\n<bid>" + TextBytes(5000) + "</bid>\n"},
      {"TBS/A/1.pdf", "%PDF-1.4\n" + RandomBytes(200 * 1024, 1)},
  };
  const fs::path target = scratch / "out" / "new" / "bid.zip";  // the folders do not exist yet
  ASSERT_TRUE(ZipFiles(Put(files), base, target, kPassword));

  EXPECT_EQ(ListArchiveEntries(target), (std::vector<std::string>{"config.xml", "TBS/A/1.pdf"}));
  for (const auto& e : ReadCentralDirectory(target)) EXPECT_TRUE(e.flags & 1u) << e.name << " is not encrypted";

  const fs::path out = scratch / "unpacked";
  ASSERT_TRUE(UnzipAll(target, out, "*.*", kPassword));
  ExpectSameFiles(out, files);
  EXPECT_EQ(TreeOf(out), (std::set<std::string>{"config.xml", "TBS/", "TBS/A/", "TBS/A/1.pdf"}));
}

// CRCs the caller already knows take the place of reading the files ahead; one that the file's
// bytes do not give is refused as a file changed while packing, and nothing is committed.
TEST_F(ArchiveTest, KnownCrcsSpareTheReadAheadButAWrongOneIsRefused) {
  const std::vector<std::pair<std::string, std::string>> files = {{"a.pdf", RandomBytes(300 * 1024, 5)},
                                                                  {"TBS/b.xml", TextBytes(4000)}};
  const std::vector<std::string> names = Put(files);
  std::map<std::string, std::uint32_t> right;
  for (const auto& [name, content] : files)
    right[name] = static_cast<std::uint32_t>(
        crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(content.data()), content.size()));
  const fs::path target = scratch / "known.zip";
  {
    AtomicFile out(target);
    WrittenBytes written;
    ZipFiles(names, base, out, kPassword, {}, written, right);
    out.Commit();
  }
  const fs::path unpacked = scratch / "unpacked";
  ASSERT_TRUE(UnzipAll(target, unpacked, "*.*", kPassword));
  ExpectSameFiles(unpacked, files);
  test::ExpectReadableByOtherTools(target, kPassword);

  // A stored entry's header is written with the given CRC before its data, a deflated one's
  // after it: either way the data must give that CRC.
  for (const std::string changed : {"a.pdf", "TBS/b.xml"}) {
    SCOPED_TRACE(changed);
    const fs::path folder = scratch / "refused";
    fs::create_directories(folder);
    KnownCrcs wrong = right;
    wrong[changed] ^= 1;
    try {
      AtomicFile out(folder / "refused.zip");
      WrittenBytes written;
      ZipFiles(names, base, out, kPassword, {}, written, wrong);
      FAIL() << "a wrong CRC was written";
    } catch (const ArchiveError& e) {
      EXPECT_NE(std::string(e.what()).find("文件在打包时被修改"), std::string::npos) << e.what();
    }
    EXPECT_EQ(TreeOf(folder), std::set<std::string>{}) << "something was left beside the target";
  }
}

TEST_F(ArchiveTest, ListedNamesAreCleanedAndDeduplicated) {
  Put({{"config.xml", "c"}, {"TBS/A/1.pdf", "p"}, {"b.txt", "b"}});
  const std::vector<std::string> listed = {
      "config.xml", "TBS\\A\\1.pdf", "/config.xml", "b.txt", "./TBS//A/1.pdf",
  };
  const fs::path target = scratch / "bid.zip";
  ASSERT_TRUE(ZipFiles(listed, base, target, kPassword));
  EXPECT_EQ(ListArchiveEntries(target), (std::vector<std::string>{"config.xml", "TBS/A/1.pdf", "b.txt"}));
}

// A listed name that is not a regular file of the base folder is never left out silently: the
// packing fails naming it, and the target stays as it was.
TEST_F(ArchiveTest, AListedNameThatIsNoFileFailsThePackingWithItsName) {
  Put({{"config.xml", "c"}, {"b.txt", "b"}});
  fs::create_directories(base / "folder");
#if !defined(_WIN32)
  // Opening a FIFO for reading would block packing forever.
  ASSERT_EQ(mkfifo((base / "pipe").c_str(), 0600), 0);
#endif
  const fs::path target = scratch / "bid.zip";
  ASSERT_TRUE(ZipFiles({"config.xml", "b.txt"}, base, target, kPassword));
  const std::string before = ReadFile(target);
  for (const char* listed : {
         "missing.txt", "folder", "TBS/missing.pdf", "./TBS//missing.pdf"
#if !defined(_WIN32)
             ,
             "pipe"
#endif
       }) {
    SCOPED_TRACE(listed);
    try {
      ZipFiles({"config.xml", listed, "b.txt"}, base, target, kPassword);
      ADD_FAILURE() << "packed without " << listed;
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.Kind(), ErrorKind::ListedFileMissing);
      const std::string name = fs::path(listed).lexically_normal().generic_string();
      EXPECT_EQ(std::string(e.what()),
                "投标书中的文件" + name + "无法保存：打包目录“" + PathToUtf8(base) + "”中没有这个文件");
    }
    EXPECT_TRUE(ReadFile(target) == before);
  }
  EXPECT_EQ(TreeOf(scratch), (std::set<std::string> {
              "base/", "base/config.xml", "base/b.txt", "base/folder/",
#if !defined(_WIN32)
                  "base/pipe",
#endif
                  "bid.zip"
            }));
}

TEST_F(ArchiveTest, NamesLeavingTheBaseFolderAreRefusedBeforeAnythingIsWritten) {
  Put({{"ok.txt", "fine"}});
  WriteFile(scratch / "outside.txt", "secret");
  const fs::path target = scratch / "bid.zip";
  WriteFile(target, "old archive bytes");
  for (const char* name : {"../outside.txt", "TBS/../../outside.txt", "C:/outside.txt", "//server/share/x.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(ZipFiles({"ok.txt", name}, base, target, kPassword), ArchiveError);
    EXPECT_EQ(ReadFile(target), "old archive bytes");
  }
  EXPECT_EQ(TreeOf(scratch), (std::set<std::string>{"base/", "base/ok.txt", "bid.zip", "outside.txt"}));
}

TEST_F(ArchiveTest, OtherToolsOpenWhatZipFilesWritesWithChineseAndOtherNames) {
  REQUIRE_TOOL("unzip");
  REQUIRE_TOOL("7z");
  const std::string emojiName = "附件/한국😀.txt";  // GBK holds 附件 but not the rest
  const std::vector<std::pair<std::string, std::string>> files = {
      {"config.xml", TextBytes(3000)},
      {"技术标/报告.pdf", RandomBytes(50000, 2)},
      {"淺水.txt", TextBytes(700)},
      {emojiName, "emoji"},
  };
  const fs::path target = scratch / "bid.zip";
  ASSERT_TRUE(ZipFiles(Put(files), base, target, kPassword));

  auto central = CentralByName(target);
  ASSERT_EQ(central.size(), 4u);
  ASSERT_TRUE(central.count("config.xml"));
  EXPECT_FALSE(central["config.xml"].flags & kUtf8Flag);
  ASSERT_TRUE(central.count(kGbkReport)) << "the Chinese name is not stored as GBK";
  EXPECT_FALSE(central[kGbkReport].flags & kUtf8Flag);
  ASSERT_TRUE(central.count(kGbkShallow));
  EXPECT_FALSE(central[kGbkShallow].flags & kUtf8Flag);
  ASSERT_TRUE(central.count(emojiName)) << "a name GBK cannot hold is not stored as UTF-8";
  EXPECT_TRUE(central[emojiName].flags & kUtf8Flag);

  EXPECT_EQ(ListArchiveEntries(target),
            (std::vector<std::string>{"config.xml", "技术标/报告.pdf", "淺水.txt", emojiName}));

  auto tested = RunCommand("unzip -P " + kPassword + " -t " + Quote(target));
  EXPECT_EQ(tested.status, 0) << tested.output;
  auto sevenTested = RunCommand("7z t -p" + kPassword + " " + Quote(target));
  EXPECT_EQ(sevenTested.status, 0) << sevenTested.output;
  EXPECT_NE(sevenTested.output.find("Everything is Ok"), std::string::npos) << sevenTested.output;

  // Info-ZIP on Linux writes names without the UTF-8 flag as the bytes they are: GBK here.
  const fs::path byUnzip = scratch / "by-unzip";
  auto unzipped = RunCommand("unzip -P " + kPassword + " -q " + Quote(target) + " -d " + Quote(byUnzip));
  ASSERT_EQ(unzipped.status, 0) << unzipped.output;
  ExpectSameFiles(byUnzip, {files[0], files[3]});
  EXPECT_TRUE(ReadFile(byUnzip / fs::path(kGbkReport)) == files[1].second);
  EXPECT_TRUE(ReadFile(byUnzip / fs::path(kGbkShallow)) == files[2].second);

  const fs::path bySevenZip = scratch / "by-7z";
  auto extracted = RunCommand("7z x -y -p" + kPassword + " -o" + Quote(bySevenZip) + " " + Quote(target));
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  ExpectSameFiles(bySevenZip, {files[0], files[3]});  // 7z guesses the code page of the GBK names
}

TEST_F(ArchiveTest, PasswordDecidesWhetherEntriesAreEncrypted) {
  REQUIRE_TOOL("unzip");
  REQUIRE_TOOL("setsid");
  const std::vector<std::pair<std::string, std::string>> files = {{"config.xml", TextBytes(4000)},
                                                                  {"a.bin", RandomBytes(4000, 3)}};
  for (const std::string password : {"", "geheim"}) {
    SCOPED_TRACE("password '" + password + "'");
    const fs::path target = scratch / ("bid-" + password + ".zip");
    ASSERT_TRUE(ZipFiles(Put(files), base, target, password));
    for (const auto& e : ReadCentralDirectory(target)) EXPECT_EQ((e.flags & 1u) != 0, !password.empty()) << e.name;
    // Without a terminal unzip cannot ask for a password, so it fails instead of waiting.
    auto plain = RunCommand("setsid -w unzip -t " + Quote(target) + " < /dev/null");
    auto wrong = RunCommand("unzip -P wrong -t " + Quote(target));
    EXPECT_EQ(plain.status == 0, password.empty()) << plain.output;
    EXPECT_EQ(wrong.status == 0, password.empty()) << wrong.output;
    auto right = RunCommand("unzip -P '" + password + "' -t " + Quote(target));
    EXPECT_EQ(right.status, 0) << right.output;
  }
}

TEST_F(ArchiveTest, StoresWhatDeflateCannotShrinkAndDeflatesTheRest) {
  struct Case {
    const char* name;
    std::string content;
    std::uint32_t method;  // 0 stored, 8 deflated
  };
  // A scanned cover page first, then text: the start alone does not show that deflate pays.
  const std::string mixed = RandomBytes(1024 * 1024 + 65536, 5) + TextBytes(2 * 1024 * 1024);
  const Case cases[] = {
      {"small-random.pdf", RandomBytes(64 * 1024, 4), 0},
      {"small-text.xml", TextBytes(64 * 1024), 8},
      {"tiny.txt", "x", 0},
      {"empty.txt", "", 0},
      {"large-random.pdf", RandomBytes(3 * 1024 * 1024, 6), 0},
      {"large-text.xml", TextBytes(3 * 1024 * 1024 + 17), 8},
      {"large-mixed.pdf", mixed, 8},
  };
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& c : cases) files.emplace_back(c.name, c.content);
  for (const std::string password : {"", kPassword.c_str()}) {
    SCOPED_TRACE("password '" + password + "'");
    const fs::path target = scratch / "bid.zip";
    ASSERT_TRUE(ZipFiles(Put(files), base, target, password));
    if (!password.empty()) {
      EXPECT_EQ(test::ExpectPlatformEncryptionHeaders(target, password), std::size(cases));
    }
    auto central = CentralByName(target);
    for (const auto& c : cases) {
      ASSERT_TRUE(central.count(c.name)) << c.name;
      EXPECT_EQ(central[c.name].method, c.method) << c.name;
      if (c.method == 8) {
        EXPECT_LT(central[c.name].compressedSize, c.content.size() * 3 / 4) << c.name;
      }
    }
    const fs::path out = scratch / "out";
    fs::remove_all(out);
    ASSERT_TRUE(UnzipAll(target, out, "*", password));
    ExpectSameFiles(out, files);
  }
}

TEST_F(ArchiveTest, PackingOverAnExistingTargetReplacesItCompletely) {
  const fs::path target = scratch / "bid.zip";
  WriteFile(target, "not an archive at all");
  Put({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
  ASSERT_TRUE(ZipFiles({"a.txt", "b.txt"}, base, target, kPassword));
  EXPECT_EQ(ListArchiveEntries(target), (std::vector<std::string>{"a.txt", "b.txt"}));
  ASSERT_TRUE(ZipFiles({"c.txt"}, base, target, kPassword));
  EXPECT_EQ(ListArchiveEntries(target), (std::vector<std::string>{"c.txt"}));
  EXPECT_EQ(TreeOf(scratch), (std::set<std::string>{"base/", "base/a.txt", "base/b.txt", "base/c.txt", "bid.zip"}));
}

// Archives past 4 GB or 65535 entries take the ZIP64 forms. The limits are lowered here so
// that every form (large entry, late offset, many entries) appears in a small archive.
TEST_F(ArchiveTest, Zip64FormsAreReadByOtherToolsAndByUs) {
  REQUIRE_TOOL("unzip");
  REQUIRE_TOOL("7z");
  const ZipLimits lowered{4000, 3};
  const std::vector<std::pair<std::string, std::string>> files = {
      {"config.xml", TextBytes(1500)},      // small, at the start
      {"scan.pdf", RandomBytes(9000, 21)},  // larger than the limit, stored
      {"boq.xml", TextBytes(12000)},        // larger than the limit, deflated
      {"技术标/附件.txt", TextBytes(300)},  // small, at an offset past the limit
  };
  for (const std::string password : {"", kPassword.c_str()}) {
    SCOPED_TRACE("password '" + password + "'");
    const fs::path target = scratch / "big.zip";
    ASSERT_TRUE(ZipFilesWithLimits(lowered, Put(files), base, target, password));
    ASSERT_NE(ReadFile(target).find(std::string("PK\x06\x06", 4)), std::string::npos) << "no ZIP64 end record";
    if (!password.empty()) {
      EXPECT_EQ(test::ExpectPlatformEncryptionHeaders(target, password), files.size());
    }

    const std::string p = password.empty() ? "" : " -P " + password;
    auto tested = RunCommand("unzip -tq" + p + " " + Quote(target));
    EXPECT_EQ(tested.status, 0) << tested.output;
    auto seven = RunCommand("7z t -p" + (password.empty() ? std::string("x") : password) + " " + Quote(target));
    EXPECT_EQ(seven.status, 0) << seven.output;

    EXPECT_EQ(ListArchiveEntries(target),
              (std::vector<std::string>{"config.xml", "scan.pdf", "boq.xml", "技术标/附件.txt"}));
    const fs::path out = scratch / "out";
    fs::remove_all(out);
    ASSERT_TRUE(UnzipAll(target, out, "*.*", password));
    ExpectSameFiles(out, files);
  }
}

TEST_F(ArchiveTest, NothingToPackGivesAnEmptyArchive) {
  const fs::path target = scratch / "bid.zip";
  Put({{"a.txt", "a"}});
  ASSERT_TRUE(ZipFiles({"a.txt"}, base, target, kPassword));
  ASSERT_TRUE(ZipFiles({}, base, target, kPassword));
  ASSERT_TRUE(fs::is_regular_file(target));
  EXPECT_TRUE(ListArchiveEntries(target).empty());
  EXPECT_TRUE(UnzipAll(target, scratch / "out", "*.*", kPassword));
  EXPECT_EQ(TreeOf(scratch), (std::set<std::string>{"base/", "base/a.txt", "bid.zip", "out/"}));
}

TEST_F(ArchiveTest, TargetFolderThatCannotBeMadeGivesClearError) {
  Put({{"a.txt", "a"}});
  WriteFile(scratch / "taken", "a file where the folder should be");
  const fs::path target = scratch / "taken" / "bid.zip";
  try {
    ZipFiles({"a.txt"}, base, target, kPassword);
    FAIL() << "no error";
  } catch (const ArchiveError& e) {
    EXPECT_NE(std::string(e.what()).find("bid.zip"), std::string::npos) << e.what();
  }
}

#if !defined(_WIN32)
// Writing past RLIMIT_FSIZE fails like a full disk does, and unlike file permissions it also
// stops root. The limit must not reach this process, so the packing runs in a child.
TEST_F(ArchiveTest, FullDiskKeepsTheOldTargetAndLeavesNoTemporaryFile) {
  Put({{"big.pdf", RandomBytes(3 * 1024 * 1024, 7)}});
  const fs::path folder = scratch / "out";
  const fs::path target = folder / "bid.zip";
  const std::string oldBytes = "PK old archive " + RandomBytes(1000, 8);
  WriteFile(target, oldBytes);
  const fs::path messageFile = scratch / "message.txt";

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024 * 1024, 1024 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    int code = 1;
    std::string message;
    try {
      ZipFiles({"big.pdf"}, base, target, kPassword);
    } catch (const ArchiveError& e) {
      message = e.what();
      code = 0;
    } catch (const std::exception& e) {
      message = e.what();
      code = 2;
    }
    std::ofstream(messageFile) << message;
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string message = ReadFile(messageFile);
  ASSERT_EQ(WEXITSTATUS(status), 0) << "expected ArchiveError, got: " << message;
  EXPECT_NE(message.find("bid.zip"), std::string::npos) << message;
  EXPECT_TRUE(ReadFile(target) == oldBytes) << "the old archive was changed";
  EXPECT_EQ(TreeOf(folder), (std::set<std::string>{"bid.zip"}));
}
#endif

TEST_F(ArchiveTest, CancellingStopsPackingAndLeavesTheTargetAlone) {
  Put({{"a.pdf", RandomBytes(1024 * 1024, 9)},
       {"b.pdf", RandomBytes(1024 * 1024, 10)},
       {"c.xml", TextBytes(1024 * 1024)}});
  const std::vector<std::string> names = {"a.pdf", "b.pdf", "c.xml"};
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing target" : "new target");
    const fs::path folder = scratch / (existing ? "existing" : "new");
    const fs::path target = folder / "bid.zip";
    if (existing) WriteFile(target, "old bytes");
    std::atomic<bool> cancel{false};
    std::uint64_t lastDone = 0, lastTotal = 0;
    OperationControl control;
    control.cancel = &cancel;
    control.progress = [&](std::uint64_t done, std::uint64_t total) {
      lastDone = done;
      lastTotal = total;
      if (done > total / 3) cancel = true;
    };
    EXPECT_THROW(ZipFiles(names, base, target, kPassword, control), CancelledError);
    EXPECT_GT(lastDone, 0u) << "cancelled before writing began";
    EXPECT_LT(lastDone, lastTotal);
    if (existing) {
      EXPECT_EQ(ReadFile(target), "old bytes");
      EXPECT_EQ(TreeOf(folder), (std::set<std::string>{"bid.zip"}));
    } else {
      EXPECT_EQ(TreeOf(folder), std::set<std::string>{});
    }
  }
  std::atomic<bool> already{true};
  OperationControl control;
  control.cancel = &already;
  EXPECT_THROW(ZipFiles(names, base, scratch / "never" / "bid.zip", kPassword, control), CancelledError);
  EXPECT_FALSE(fs::exists(scratch / "never"));
}

// An encrypted entry's header carries the CRC read before the file is encrypted; a file that
// changes in between would give an entry no reader accepts, so packing stops.
TEST_F(ArchiveTest, AFileChangedAfterItsCrcWasReadIsNotPacked) {
  const std::string content = RandomBytes(300 * 1024, 31);
  Put({{"a.pdf", content}});
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  {
    ZipWriter writer(out, "bid.zip");
    const ZipWriter::Entry changed{"a.pdf", false, base / "a.pdf", true, Crc32(content) ^ 1u, {}, {}};
    try {
      writer.Add(changed, kPassword, [](std::size_t) {});
      ADD_FAILURE() << "no error";
    } catch (const ArchiveError& e) {
      EXPECT_NE(std::string(e.what()).find("被修改"), std::string::npos) << e.what();
    }
  }
  std::fclose(out);
}

TEST_F(ArchiveTest, ProgressCountsInputBytesUpToTheTotal) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"text.xml", TextBytes(100 * 1024)},
      {"scan.pdf", RandomBytes(2 * 1024 * 1024, 11)},
      {"empty.txt", ""},
      {"photo.jpg", RandomBytes(300 * 1024, 12)},
  };
  const std::uint64_t total = 100 * 1024 + 2 * 1024 * 1024 + 300 * 1024;
  const fs::path target = scratch / "bid.zip";

  ProgressLog packing;
  ASSERT_TRUE(ZipFiles(Put(files), base, target, kPassword, packing.Control()));
  SCOPED_TRACE("packing");
  packing.Check(total);

  ProgressLog unpacking;
  ASSERT_TRUE(UnzipAll(target, scratch / "out", "*.*", kPassword, unpacking.Control()));
  SCOPED_TRACE("unpacking");
  unpacking.Check(total);
}

// A small file must not move the bar as far as a large one does: libzip's own fraction gives
// every entry the same share.
TEST_F(ArchiveTest, ProgressMovesWithBytesNotEntries) {
  const std::uint64_t large = 4 * 1024 * 1024;
  Put({{"a.txt", "tiny"}, {"scan.pdf", RandomBytes(large, 16)}, {"b.txt", "tiny"}});
  ProgressLog log;
  ASSERT_TRUE(ZipFiles({"a.txt", "scan.pdf", "b.txt"}, base, scratch / "bid.zip", kPassword, log.Control()));
  log.Check(large + 8);
  std::uint64_t previous = 0, largestStep = 0;
  for (const auto& [done, total] : log.calls) {
    largestStep = std::max(largestStep, done - previous);
    previous = done;
  }
  EXPECT_LT(largestStep, large / 10);
}

// ---------------------------------------------------------------------------------------------
// Packing on several threads

class ParallelPackingTest : public ArchiveTest {
 protected:
  // Files of every kind the writer treats apart: stored and deflated, empty, with the CRC given,
  // read ahead or read by the writer, and longer than may wait in memory for their turn.
  void SetUp() override {
    ArchiveTest::SetUp();
    entries.clear();
    files = {
        {"config.xml", TextBytes(3000)},
        {"a.pdf", RandomBytes(700 * 1024, 41)},
        {"empty.txt", ""},
        {"技术标/b.xml", TextBytes(400 * 1024)},
        {"c.pdf", RandomBytes(90 * 1024, 42)},
        {"d.pdf", RandomBytes(30 * 1024, 43)},
        {"e.xml", TextBytes(200)},
        {"f.pdf", RandomBytes(300 * 1024, 44)},
        {"g.pdf", RandomBytes(5 * 1024, 45)},
        {"h.xml", TextBytes(120 * 1024)},
    };
    Put(files);
    for (const auto& [name, content] : files) {
      ZipWriter::Entry entry{name, true, base / PathFromUtf8(name), !name.ends_with(".xml"), {}, {}, {}};
      if (name == "a.pdf" || name == "c.pdf") entry.crc = Crc32(content);
      if (name == "f.pdf") entry.crcLater = [crc = Crc32(content)] { return crc; };
      entries.push_back(entry);
    }
    limits.waitingAhead = 64 * 1024;
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.first);
    return names;
  }

  // Writes `entries` into target with AddAll on `workers` threads.
  void Write(const fs::path& target, const std::string& password, unsigned workers,
             const std::function<void(std::size_t)>& consumed, const OutputWatch& watch = {}) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(OpenStdioFile(target, "wb+"), &std::fclose);
    ASSERT_TRUE(out);
    ZipWriter writer(out.get(), "bid.zip", limits);
    writer.ObserveOutput(watch.written);
    writer.ObserveSettled(watch.settled);
    writer.AddAll(entries, password, consumed, workers);
    writer.Finish();
  }

  std::vector<std::pair<std::string, std::string>> files;
  std::vector<ZipWriter::Entry> entries;
  ZipLimits limits;
};

// Whatever the number of threads, the entries come out whole and in the listed order, with
// headers other tools accept; a watcher is told of every byte in the order written (so that
// replaying what it heard gives the file) and of settled offsets that never go back over
// bytes written later.
TEST_F(ParallelPackingTest, EntriesComeOutWholeInOrderAndAsTheWatcherHeardThem) {
  for (const std::string password : {"", kPassword.c_str()}) {
    for (unsigned workers : {1u, 2u, 4u}) {
      SCOPED_TRACE("password '" + password + "', " + std::to_string(workers) + " threads");
      const fs::path target = scratch / "bid.zip";
      std::string heard;
      std::uint64_t settled = 0, consumed = 0;
      OutputWatch watch;
      watch.written = [&](std::uint64_t at, const char* data, std::size_t size) {
        if (at == heard.size()) heard.append(data, size);
        else if (at < settled || at + size > heard.size()) ADD_FAILURE() << "written over at " << at;
        else heard.replace(at, size, data, size);
      };
      watch.settled = [&](std::uint64_t offset) {
        EXPECT_GE(offset, settled);
        EXPECT_LE(offset, heard.size());
        settled = offset;
      };
      Write(
          target, password, workers, [&](std::size_t n) { consumed += n; }, watch);

      EXPECT_EQ(ListArchiveEntries(target), Names());
      const fs::path out = scratch / "out";
      fs::remove_all(out);
      ASSERT_TRUE(UnzipAll(target, out, "*.*", password));
      ExpectSameFiles(out, files);
      EXPECT_TRUE(heard == ReadFile(target)) << "what the watcher heard is not the file";
      EXPECT_EQ(settled, heard.size());
      std::uint64_t total = 0;
      for (const auto& file : files) total += file.second.size();
      EXPECT_EQ(consumed, total);
      if (workers == 4) test::ExpectReadableByOtherTools(target, password);
      if (!password.empty()) {
        EXPECT_EQ(test::ExpectPlatformEncryptionHeaders(target, password), files.size());
      }
    }
  }
}

// The first failure on any thread stops the others and is what the caller sees, whether the
// failing entry is the one being written or one that waits for its turn.
TEST_F(ParallelPackingTest, TheFirstFailureStopsTheOthersAndIsThrown) {
  enum class Fault { WrongCrc, Missing, Cancelled };
  const struct {
    std::string entry;
    Fault fault;
    std::string message;  // empty: cancelled
  } cases[] = {
      {"config.xml", Fault::Missing, "无法读取文件"},
      {"a.pdf", Fault::WrongCrc, "被修改"},
      {"c.pdf", Fault::WrongCrc, "被修改"},
      {"h.xml", Fault::Missing, "无法读取文件"},
      {"f.pdf", Fault::Cancelled, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    SetUp();
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.nameBytes == c.entry; });
    ASSERT_NE(it, entries.end());
    std::function<void(std::size_t)> consumed = [](std::size_t) {};
    if (c.fault == Fault::WrongCrc) it->crc = *it->crc ^ 1u;
    if (c.fault == Fault::Missing) it->source = base / "gone";
    if (c.fault == Fault::Cancelled) it->crcLater = []() -> std::uint32_t { throw CancelledError(); };
    try {
      Write(scratch / "bid.zip", kPassword, 4, consumed);
      ADD_FAILURE() << "no error";
    } catch (const CancelledError&) {
      EXPECT_TRUE(c.message.empty()) << "cancelled instead of the failure";
    } catch (const ArchiveError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_FALSE(c.message.empty());
    }
    TearDown();
  }
}

// ---------------------------------------------------------------------------------------------
// Unpacking

TEST_F(ArchiveTest, UnzipAllReadsWhatInfoZipWrites) {
  REQUIRE_TOOL("zip");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"config.xml", TextBytes(20000)},
      {"TBS/A/1.pdf", RandomBytes(100 * 1024, 13)},
      {"TBS/B/notes.txt", TextBytes(3000)},
  };
  Put(files);
  struct Case {
    const char* options;
    const char* password;
    std::uint32_t method;
  };
  const Case cases[] = {{"-P geheim", "geheim", 8}, {"-0 -P geheim", "geheim", 0}, {"", "", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const fs::path archive = scratch / "infozip.zip";
    fs::remove(archive);
    auto made =
        RunCommand("cd " + Quote(base) + " && zip -q -r " + c.options + " " + Quote(archive) + " config.xml TBS");
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_EQ(CentralByName(archive)["config.xml"].method, c.method);
    // Info-ZIP's form of an encrypted entry, which readers must keep accepting: a data
    // descriptor, and a check byte taken from the time instead of the CRC.
    for (const auto& e : test::ReadLocalEntries(archive, c.password)) {
      if (!e.Encrypted()) continue;
      EXPECT_TRUE(e.HasDescriptor()) << e.name;
      EXPECT_EQ(e.header[11], e.time >> 8) << e.name;
    }

    const fs::path out = scratch / "out";
    fs::remove_all(out);
    ASSERT_TRUE(UnzipAll(archive, out, "*.*", c.password));
    ExpectSameFiles(out, files);
  }
}

// 7-Zip writes encrypted entries without a data descriptor, so their check byte comes from
// the CRC rather than the time.
TEST_F(ArchiveTest, UnzipAllReadsWhat7ZipWrites) {
  REQUIRE_TOOL("7z");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"config.xml", TextBytes(20000)},
      {"TBS/A/1.pdf", RandomBytes(100 * 1024, 17)},
  };
  Put(files);
  for (const char* method : {"Copy", "Deflate"}) {
    SCOPED_TRACE(method);
    const fs::path archive = scratch / "7zip.zip";
    fs::remove(archive);
    auto made = RunCommand("cd " + Quote(base) + " && 7z a -tzip -pgeheim -mem=ZipCrypto -mm=" + method + " " +
                           Quote(archive) + " config.xml TBS");
    ASSERT_EQ(made.status, 0) << made.output;
    // 7-Zip's form: no data descriptor, only the last header byte taken from the CRC.
    for (const auto& e : test::ReadLocalEntries(archive, "geheim")) {
      EXPECT_FALSE(e.HasDescriptor()) << e.name;
      EXPECT_EQ(e.header[11], e.crc >> 24) << e.name;
    }
    const fs::path out = scratch / "out";
    fs::remove_all(out);
    ASSERT_TRUE(UnzipAll(archive, out, "*.*", "geheim"));
    ExpectSameFiles(out, files);
    EXPECT_THROW(UnzipAll(archive, scratch / "wrong", "*.*", "falsch"), ArchiveError);
  }
}

TEST_F(ArchiveTest, EntryNamesAreDecodedByTheirFlag) {
  const fs::path archive = scratch / "names.zip";
  WriteStoredZip(archive, {
                              {kGbkReport, "report", 0},
                              {kGbkShallow, "shallow", 0},
                              {"附件/한국😀.txt", "emoji", kUtf8Flag},
                              {"plain/ascii.txt", "ascii", 0},
                          });
  EXPECT_EQ(ListArchiveEntries(archive),
            (std::vector<std::string>{"技术标/报告.pdf", "淺水.txt", "附件/한국😀.txt", "plain/ascii.txt"}));
  const fs::path out = scratch / "out";
  ASSERT_TRUE(UnzipAll(archive, out, "*.*", ""));
  ExpectSameFiles(out, {{"技术标/报告.pdf", "report"},
                        {"淺水.txt", "shallow"},
                        {"附件/한국😀.txt", "emoji"},
                        {"plain/ascii.txt", "ascii"}});
}

TEST_F(ArchiveTest, UnsafeEntriesRefuseTheWholeArchive) {
  const fs::path outside = scratch / "x.txt";
  const fs::path absolute = scratch / "absolute.txt";
  struct Case {
    std::string label;
    RawEntry bad;
  };
  const Case cases[] = {
      {"parent", {"../x.txt", "evil"}},
      {"deep parent", {"a/../../x.txt", "evil"}},
      {"absolute", {absolute.generic_string(), "evil"}},
      {"drive letter", {"C:/x.txt", "evil"}},
      {"drive relative", {"C:x.txt", "evil"}},
      {"backslash", {"a\\b.txt", "evil"}},
      {"backslash parent", {"..\\x.txt", "evil"}},
      {"symbolic link", {"link", "../../../etc", 0, 3, test::kUnixSymlink}},
      {"symbolic link in folder", {"docs/link.pdf", "/etc/passwd", 0, 3, test::kUnixSymlink | 0644}},
      // The form of the file another member is written to while it is extracted.
      {"partial file's name", {"docs/.ok.txt.tbm-partial-0123456789ab.txt", "evil"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path archive = scratch / "unsafe.zip";
    WriteStoredZip(archive, {{"ok.txt", "harmless"}, c.bad, {"later.txt", "harmless"}});
    const fs::path out = scratch / "out";
    try {
      UnzipAll(archive, out, "*.*", "");
      ADD_FAILURE() << "accepted";
    } catch (const ArchiveError& e) {
      EXPECT_NE(std::string(e.what()).find(c.bad.name), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(out)) << "written before the names were checked";
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(absolute));
  }
}

// Members are extracted side by side, each through a partial file of its own: a member named
// after another's partial file ("X.part") neither lands on X nor, when X fails, loses its own
// finished file; every file ends up under its own name with its own bytes and nothing else
// stays behind.
TEST_F(ArchiveTest, AMemberNamedLikeAnotherMembersPartialFileKeepsToItsOwnName) {
  const std::string pdf = RandomBytes(600 * 1024, 41), hidden = std::string(37, 'h');
  const std::vector<RawEntry> entries = {
      {"TBS/a.pdf", pdf}, {"TBS/a.pdf.part", hidden}, {"TBS/a.pdf.part1", "x"}, {"TBS/a.pdf.part.part", "y"}};
  const fs::path archive = scratch / "part.zip";
  WriteStoredZip(archive, entries);
  const fs::path out = scratch / "out";
  ASSERT_TRUE(UnzipAll(archive, out, "*.*", ""));
  EXPECT_EQ(TreeOf(out),
            (std::set<std::string>{"TBS/", "TBS/a.pdf", "TBS/a.pdf.part", "TBS/a.pdf.part1", "TBS/a.pdf.part.part"}));
  for (const RawEntry& entry : entries) EXPECT_TRUE(ReadFile(out / entry.name) == entry.data) << entry.name;

  // The large member fails its CRC check half-way while the small ones are complete: its
  // partial file goes, theirs stay.
  std::string damaged = test::RawZipBytes(entries);
  ASSERT_EQ(test::FlipRecordedCrc(damaged, "TBS/a.pdf", 0x00010000u), 2);
  WriteFile(archive, damaged);
  const fs::path members = scratch / "members";
  ArchiveMembers archiveMembers(archive, members, "");
  ArchiveMembers::Reader reader = archiveMembers.OpenReader();
  std::size_t next = 0;
  std::map<std::string, bool> failed;
  archiveMembers.ExtractSeveral(
      reader,
      {[&](bool) -> std::optional<std::size_t> {
         if (next == archiveMembers.Members().size()) return std::nullopt;
         return next++;
       },
       [&](std::size_t index, std::exception_ptr failure) { failed[archiveMembers.Members()[index].name] = !!failure; },
       [](std::size_t) { ADD_FAILURE() << "abandoned"; }},
      [](std::uint64_t) {});
  EXPECT_EQ(
      failed,
      (std::map<std::string, bool>{
          {"TBS/a.pdf", true}, {"TBS/a.pdf.part", false}, {"TBS/a.pdf.part1", false}, {"TBS/a.pdf.part.part", false}}));
  EXPECT_EQ(TreeOf(members),
            (std::set<std::string>{"TBS/", "TBS/a.pdf.part", "TBS/a.pdf.part1", "TBS/a.pdf.part.part"}));
  for (const RawEntry& entry : entries)
    if (entry.name != "TBS/a.pdf") {
      EXPECT_TRUE(ReadFile(members / entry.name) == entry.data) << entry.name;
    }
}

// A second catalogue in the comment of the first: readers that take the first or the last end
// record would see different archives, so every reader refuses it before writing anything, and
// a packing that would copy from it copies nothing.
TEST_F(ArchiveTest, AnArchiveWithTwoCataloguesIsRefusedByEveryReader) {
  const fs::path archive = scratch / "two.zip";
  WriteFile(archive, test::TwoCatalogues({{"a.txt", "shown"}, {"a.txt", "hidden"}}, 1));
  const std::string refused =
      "压缩包中的文件目录不止一种读法，可能是恶意构造的压缩包，已拒绝打开：" + PathToUtf8(archive);
  const fs::path out = scratch / "out";
  const std::vector<std::pair<const char*, std::function<void()>>> readers = {
      {"ListArchiveEntries", [&] { ListArchiveEntries(archive); }},
      {"ListArchiveCatalogue", [&] { ListArchiveCatalogue(archive); }},
      {"UnzipAll", [&] { UnzipAll(archive, out, "*.*", ""); }},
      {"ReadArchiveEntries",
       [&] { ReadArchiveEntries(archive, "", [](const std::string&, const char*, std::size_t) {}); }},
      {"ArchiveMembers", [&] { ArchiveMembers(archive, out, ""); }},
  };
  for (const auto& [name, read] : readers) {
    SCOPED_TRACE(name);
    try {
      read();
      ADD_FAILURE() << "accepted";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.what(), refused);
    }
    EXPECT_FALSE(fs::exists(out));
  }
  // The file's content is only in the archive: with nothing to copy, the packing fails.
  const PreviousArchive previous{archive, [](const std::string&) { return true; }};
  EXPECT_THROW(ZipFiles({"a.txt"}, base, scratch / "new.zip", "", previous), ArchiveError);
  EXPECT_FALSE(fs::exists(scratch / "new.zip"));
}

// Names are taken in their one form: "./", doubled separators and the dots and spaces Windows
// drops at the end of a segment name the same file as without them; two entries that name one
// file (letter case ignored, as on Windows) refuse the archive, as do names that cannot be a
// file there.
TEST_F(ArchiveTest, EntryNamesAreTakenInTheirOneForm) {
  struct Case {
    const char* what;
    std::vector<RawEntry> entries;
    std::vector<std::string> names;  // as listed and extracted; empty: refused
    std::string refused = {};        // the name the refusal gives
  };
  const Case cases[] = {
      {"dot slash", {{"./TBS/a.pdf", "a"}, {"./b.xml", "b"}}, {"TBS/a.pdf", "b.xml"}},
      {"doubled separator", {{"TBS//a.pdf", "a"}, {"TBS/./b.xml", "b"}}, {"TBS/a.pdf", "TBS/b.xml"}},
      {"dropped at the end", {{"TBS /a.pdf.", "a"}, {"b.xml ", "b"}}, {"TBS/a.pdf", "b.xml"}},
      {"one file, dot slash", {{"TBS/a.pdf", "a"}, {"./TBS/a.pdf", "b"}}, {}, "./TBS/a.pdf"},
      {"one file, letter case", {{"TBS/a.pdf", "a"}, {"tbs/A.PDF", "b"}}, {}, "tbs/A.PDF"},
      {"one file, full-width case", {{"ａ.pdf", "a", kUtf8Flag}, {"Ａ.pdf", "b", kUtf8Flag}}, {}, "Ａ.pdf"},
      {"one file, trailing dot", {{"a.pdf", "a"}, {"a.pdf.", "b"}}, {}, "a.pdf."},
      {"stream name", {{"a.pdf:zone", "a"}}, {}, "a.pdf:zone"},
      {"only dots", {{"TBS/.../a.pdf", "a"}}, {}, "TBS/.../a.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path archive = scratch / "names.zip";
    WriteStoredZip(archive, c.entries);
    const fs::path out = scratch / "out";
    fs::remove_all(out);
    if (c.names.empty()) {
      try {
        UnzipAll(archive, out, "*.*", "");
        ADD_FAILURE() << "accepted";
      } catch (const ArchiveError& e) {
        EXPECT_EQ(e.Entry(), c.refused) << e.what();
      }
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    EXPECT_EQ(ListArchiveEntries(archive), c.names);
    ASSERT_TRUE(UnzipAll(archive, out, "*.*", ""));
    std::set<std::string> files;
    for (const std::string& name : TreeOf(out))
      if (name.back() != '/') files.insert(name);
    EXPECT_EQ(files, std::set<std::string>(c.names.begin(), c.names.end()));
    for (std::size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(ReadFile(out / c.names[i]), c.entries[i].data);
  }
}

#if !defined(_WIN32)
TEST_F(ArchiveTest, SymbolicLinksFromInfoZipAndOnDiskAreNotFollowed) {
  REQUIRE_TOOL("zip");
  const fs::path elsewhere = scratch / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, base / "link");
  WriteFile(base / "real.txt", "real");

  const fs::path linkArchive = scratch / "link.zip";
  auto made = RunCommand("cd " + Quote(base) + " && zip -q -y " + Quote(linkArchive) + " real.txt link");
  ASSERT_EQ(made.status, 0) << made.output;
  const fs::path out = scratch / "out";
  EXPECT_THROW(UnzipAll(linkArchive, out, "*.*", ""), ArchiveError);
  EXPECT_FALSE(fs::exists(out));

  // A link already in the folder must not carry an entry outside.
  const fs::path throughLink = scratch / "through.zip";
  WriteStoredZip(throughLink, {{"link/planted.txt", "evil"}});
  EXPECT_THROW(UnzipAll(throughLink, base, "*.*", ""), ArchiveError);
  EXPECT_TRUE(TreeOf(elsewhere).empty());
}
#endif

TEST_F(ArchiveTest, BadArchivesAndPasswordsFailWithClearErrors) {
  Put({{"scan.pdf", RandomBytes(300 * 1024, 14)}, {"config.xml", TextBytes(300 * 1024)}});
  const fs::path plain = scratch / "plain.zip";
  const fs::path locked = scratch / "locked.zip";
  ASSERT_TRUE(ZipFiles({"scan.pdf"}, base, plain, ""));
  ASSERT_TRUE(ZipFiles({"scan.pdf", "config.xml"}, base, locked, kPassword));
  const std::string plainBytes = ReadFile(plain);

  const fs::path truncated = scratch / "truncated.zip";
  WriteFile(truncated, plainBytes.substr(0, plainBytes.size() / 2));
  const fs::path damaged = scratch / "damaged.zip";
  std::string damagedBytes = plainBytes;
  for (std::size_t i = 0; i < 64; ++i) damagedBytes[damagedBytes.size() / 2 + i] ^= 0x5A;
  WriteFile(damaged, damagedBytes);
  const fs::path notZip = scratch / "notzip.zip";
  WriteFile(notZip, TextBytes(5000));
  // Under a password the data is decrypted before it is inflated and checked: damage in the
  // stored scan and in the deflated text must both be caught.
  const std::string lockedBytes = ReadFile(locked);
  auto damage = [&](const char* name, std::size_t at) {
    std::string bytes = lockedBytes;
    for (std::size_t i = 0; i < 16; ++i) bytes[at + i] ^= 0x5A;
    WriteFile(scratch / name, bytes);
    return scratch / name;
  };
  const fs::path damagedStored = damage("damaged-stored.zip", lockedBytes.size() / 4);
  const fs::path damagedDeflated = damage("damaged-deflated.zip", lockedBytes.size() - 2000);

  struct Case {
    const char* label;
    fs::path archive;
    std::string password;
    std::string mentions;
  };
  const Case cases[] = {
      {"missing", scratch / "missing.zip", "", "missing.zip"},
      {"truncated", truncated, "", "truncated.zip"},
      {"damaged data", damaged, "", "damaged.zip"},
      {"not a zip", notZip, "", "notzip.zip"},
      {"damaged stored entry under password", damagedStored, kPassword, "damaged-stored.zip"},
      {"wrong password", locked, "wrong", "locked.zip"},
      {"no password", locked, "", "locked.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path out = scratch / "out";
    fs::remove_all(out);
    WriteFile(out / "scan.pdf", "from an earlier extraction");
    ExpectUnpackingFails(c.archive, out, c.password, c.mentions);
    // An entry that fails half-way leaves neither a part of itself nor a damaged old file. The
    // entries read beside it may be left whole: the text, only where it is intact.
    std::set<std::string> left = TreeOf(out);
    left.erase("config.xml");
    EXPECT_EQ(left, std::set<std::string>{"scan.pdf"});
    EXPECT_TRUE(ReadFile(out / "scan.pdf") == "from an earlier extraction");
    if (fs::exists(out / "config.xml")) {
      EXPECT_TRUE(ReadFile(out / "config.xml") == TextBytes(300 * 1024));
    }
  }
  // Damage in the deflated text: it is not unpacked, nor any part of it, and the scan read
  // beside it is either whole or not there.
  const fs::path out = scratch / "out";
  fs::remove_all(out);
  ExpectUnpackingFails(damagedDeflated, out, kPassword, "damaged-deflated.zip");
  const std::set<std::string> left = TreeOf(out);
  EXPECT_TRUE(left.empty() || left == std::set<std::string>{"scan.pdf"});
  if (!left.empty()) {
    EXPECT_TRUE(ReadFile(out / "scan.pdf") == ReadFile(base / "scan.pdf"));
  }

  EXPECT_THROW(ListArchiveEntries(scratch / "missing.zip"), ArchiveError);
  EXPECT_THROW(ListArchiveEntries(truncated), ArchiveError);
  EXPECT_THROW(ListArchiveEntries(notZip), ArchiveError);
}

TEST_F(ArchiveTest, MaskSelectsEntriesByFileName) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"config.xml", "c"}, {"TBS/sub.XML", "s"}, {"TBS/A/1.pdf", "p"}, {"readme", "r"}, {"TBS/A/12.pdf", "q"}};
  const fs::path archive = scratch / "bid.zip";
  ASSERT_TRUE(ZipFiles(Put(files), base, archive, ""));
  struct Case {
    const char* mask;
    std::set<std::string> files;
  };
  const std::set<std::string> all = {"config.xml", "TBS/sub.XML", "TBS/A/1.pdf", "readme", "TBS/A/12.pdf"};
  const Case cases[] = {
      {"*.*", all},
      {"*", all},
      {"*.xml", {"config.xml", "TBS/sub.XML"}},
      {"?.pdf", {"TBS/A/1.pdf"}},
      {"1*.pdf", {"TBS/A/1.pdf", "TBS/A/12.pdf"}},
      {"config.xml", {"config.xml"}},
      {"*.doc", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    const fs::path out = scratch / "out";
    fs::remove_all(out);
    ASSERT_TRUE(UnzipAll(archive, out, c.mask, ""));
    std::set<std::string> extracted;
    for (const auto& name : TreeOf(out))
      if (name.back() != '/') extracted.insert(name);
    EXPECT_EQ(extracted, c.files);
  }
}

// A bid of many megabytes is unpacked by several threads at once: the result, the progress
// and the behaviour on damage and on cancelling must be those of one thread.
TEST_F(ArchiveTest, UnpackingOnSeveralThreadsKeepsEveryGuarantee) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 8; ++i)
    files.emplace_back("TBS/" + std::to_string(i) + "/scan.pdf", RandomBytes(3 * 1024 * 1024 + i, 30 + i));
  files.emplace_back("config.xml", TextBytes(200 * 1024));
  std::uint64_t total = 0;
  std::vector<std::string> names;
  for (const auto& [name, content] : files) total += content.size(), names.push_back(name);
  Put(files);
  const fs::path archive = scratch / "bid.zip";
  ASSERT_TRUE(ZipFiles(names, base, archive, kPassword));

  const fs::path out = scratch / "out";
  ProgressLog log;
  ASSERT_TRUE(UnzipAll(archive, out, "*.*", kPassword, log.Control()));
  log.Check(total);
  ExpectSameFiles(out, files);

  auto noPartialFiles = [&] {
    for (const std::string& name : TreeOf(out)) {
      EXPECT_EQ(name.find(".part"), std::string::npos) << name;
      EXPECT_FALSE(IsPartialFileName(fs::path(name).filename().string())) << name;
    }
  };
  // Damage in the fifth scan: the error names the archive and no partial file stays behind.
  std::string bytes = ReadFile(archive);
  const std::size_t at = bytes.find("TBS/4/scan.pdf") + 4096;
  for (std::size_t i = 0; i < 32; ++i) bytes[at + i] ^= 0x33;
  const fs::path damaged = scratch / "damaged.zip";
  WriteFile(damaged, bytes);
  fs::remove_all(out);
  ExpectUnpackingFails(damaged, out, kPassword, "damaged.zip");
  noPartialFiles();
  EXPECT_FALSE(fs::exists(out / "TBS/4/scan.pdf"));

  fs::remove_all(out);
  std::atomic<bool> cancel{false};
  OperationControl control;
  control.cancel = &cancel;
  control.progress = [&](std::uint64_t done, std::uint64_t all) {
    if (done > all / 3) cancel = true;
  };
  EXPECT_THROW(UnzipAll(archive, out, "*.*", kPassword, control), CancelledError);
  noPartialFiles();
  EXPECT_LT(TreeOf(out).size(), TreeOf(base).size());
}

TEST_F(ArchiveTest, UnzipAllReplacesFilesAndKeepsFoldersPrivate) {
  const std::vector<std::pair<std::string, std::string>> files = {{"config.xml", "new"}, {"TBS/A/1.pdf", "pdf"}};
  const fs::path archive = scratch / "bid.zip";
  ASSERT_TRUE(ZipFiles(Put(files), base, archive, kPassword));
  const fs::path out = scratch / "work" / "unpacked";
  WriteFile(out / "config.xml", "an older and much longer content that must not survive");
  ASSERT_TRUE(UnzipAll(archive, out, "*.*", kPassword));
  ExpectSameFiles(out, files);
  EXPECT_EQ(TreeOf(out), (std::set<std::string>{"config.xml", "TBS/", "TBS/A/", "TBS/A/1.pdf"}));
#if !defined(_WIN32)
  for (const fs::path& folder : {out / "TBS", out / "TBS" / "A"}) {
    auto perms = fs::status(folder).permissions();
    EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_all) << folder;
  }
  const fs::path fresh = scratch / "fresh" / "unpacked";
  ASSERT_TRUE(UnzipAll(archive, fresh, "*.*", kPassword));
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
}

// ---------------------------------------------------------------------------------------------
// Large files: memory must not grow with the size of what is packed. About 10 s.

#if defined(__linux__)
std::uint64_t StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)));
  return 0;
}

// Peak resident memory since the call, in MiB: clearing the peak makes the measurement
// independent of what ran earlier in this process.
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = StatusKiB("VmRSS:");
  }
  double GrowthMiB() const { return (static_cast<double>(StatusKiB("VmHWM:")) - static_cast<double>(start_)) / 1024.0; }

 private:
  std::uint64_t start_;
};

bool SameFileContent(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> bx(1 << 20), by(1 << 20);
  for (;;) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount()) return false;
    if (!std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) return false;
    if (x.gcount() == 0) return true;
  }
}

TEST_F(ArchiveTest, LargeFileMemoryStaysFlat) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  constexpr std::uint64_t kSize = 300 * kMiB;
  {
    // A random block repeated at a distance deflate's 32 KiB window cannot see, with a
    // counter so no two blocks are equal: incompressible and quick to make.
    std::string block = RandomBytes(kMiB, 15);
    std::ofstream out(base / "drawings.pdf", std::ios::binary);
    for (std::uint64_t i = 0; i < kSize / kMiB; ++i) {
      std::memcpy(block.data(), &i, sizeof i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const fs::path target = scratch / "bid.zip";
  {
    PeakMemory peak;
    ASSERT_TRUE(ZipFiles({"drawings.pdf"}, base, target, kPassword));
    EXPECT_LT(peak.GrowthMiB(), 100.0) << "packing";
  }
  auto central = ReadCentralDirectory(target);
  ASSERT_EQ(central.size(), 1u);
  EXPECT_EQ(central[0].method, 0u) << "incompressible data should be stored";
  EXPECT_LT(fs::file_size(target), kSize + kMiB);

  const fs::path out = scratch / "out";
  {
    PeakMemory peak;
    ASSERT_TRUE(UnzipAll(target, out, "*.*", kPassword));
    EXPECT_LT(peak.GrowthMiB(), 100.0) << "unpacking";
  }
  fs::remove(target);
  EXPECT_TRUE(SameFileContent(base / "drawings.pdf", out / "drawings.pdf"));
}
#endif

}  // namespace
}  // namespace tbm
