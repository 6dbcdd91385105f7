// Packing that takes unchanged entries byte for byte from the archive it replaces.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/FileIdentity.h"
#include "core/Paths.h"
#include "core/zip/Archive.h"
#include "core/zip/Packing.h"
#include "support/TestSupport.h"
#include "support/ZipHeaders.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tbm {
namespace {

namespace fs = std::filesystem;

using test::Quote;
using test::RandomBytes;
using test::ReadFile;
using test::RunCommand;
using test::TextBytes;
using test::WriteFile;

const std::string kPassword = "7a0d4c19e8b2f605a9d3c17e40b8f26d";
using Files = std::vector<std::pair<std::string, std::string>>;

class PreviousArchiveTest : public ::testing::Test {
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

  std::vector<std::string> Put(const Files& files) {
    std::vector<std::string> names;
    for (const auto& [name, content] : files) {
      WriteFile(base / PathFromUtf8(name), content);
      names.push_back(name);
    }
    return names;
  }

  // Every entry unpacks to what the base folder holds now.
  void ExpectContentOfBase(const fs::path& archive, const std::string& password) {
    const fs::path out = scratch / "out";
    fs::remove_all(out);
    ASSERT_TRUE(UnzipAll(archive, out, "*.*", password));
    for (const std::string& name : ListArchiveEntries(archive)) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(ReadFile(out / PathFromUtf8(name)) == ReadFile(base / PathFromUtf8(name)));
    }
  }

  // The previous archive, with unchanged saying yes to every name but those given.
  PreviousArchive AllBut(const fs::path& file, std::set<std::string> changed) {
    return {file, [changed](const std::string& name) { return !changed.count(name); }};
  }

  fs::path scratch;
  fs::path base;
};

// A mix of names (GBK, UTF-8 only, nested), stored and deflated entries; the unchanged ones
// come over byte for byte, a changed and a new one are packed, and the result is read by
// other tools and by us, with and without a password.
TEST_F(PreviousArchiveTest, UnchangedEntriesAreCopiedByteForByte) {
  const Files files = {
      {"config.xml", "<bid>" + TextBytes(20000) + "</bid>"},
      {"scan.pdf", RandomBytes(300 * 1024, 3)},
      {"技术标/报告.txt", TextBytes(5000)},
      {"한국어.txt", TextBytes(700)},
      {"empty.txt", ""},
  };
  for (const std::string& password : {kPassword, std::string()}) {
    SCOPED_TRACE("password '" + password + "'");
    const fs::path old = scratch / "old.zip", target = scratch / "new.zip";
    std::vector<std::string> names = Put(files);
    ASSERT_TRUE(ZipFiles(names, base, old, password));
    WriteFile(base / "config.xml", "<bid>changed</bid>");
    WriteFile(base / "new.pdf", RandomBytes(1000, 4));
    names.push_back("new.pdf");

    std::vector<std::uint64_t> progress;
    OperationControl control;
    control.progress = [&](std::uint64_t done, std::uint64_t total) {
      progress.push_back(done);
      EXPECT_LE(done, total);
    };
    const PackedEntries made = ZipFiles(names, base, target, password, AllBut(old, {"config.xml", "new.pdf"}), control);
    EXPECT_EQ(made.copied, (std::vector<std::string>{"scan.pdf", "技术标/报告.txt", "한국어.txt", "empty.txt"}));
    EXPECT_EQ(made.packed, (std::vector<std::string>{"config.xml", "new.pdf"}));
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.size(), 2u);

    const auto before = test::RawEntryBytes(old, password), after = test::RawEntryBytes(target, password);
    EXPECT_EQ(ListArchiveEntries(target), (std::vector<std::string>{"config.xml", "scan.pdf", "技术标/报告.txt",
                                                                    "한국어.txt", "empty.txt", "new.pdf"}));
    EXPECT_NE(before.at("config.xml"), after.at("config.xml"));
    for (const std::string& stored :
         {std::string("scan.pdf"), std::string("\xbc\xbc\xca\xf5\xb1\xea/\xb1\xa8\xb8\xe6.txt"),
          std::string("한국어.txt"), std::string("empty.txt")})
      EXPECT_TRUE(before.at(stored) == after.at(stored)) << stored << " was not copied as it was";
    test::ExpectReadableByOtherTools(target, password);
    ExpectContentOfBase(target, password);
    fs::remove_all(base);
    fs::create_directories(base);
  }
}

// Entries this program would not write, or that the new password cannot open, are packed
// again from their files, never copied.
TEST_F(PreviousArchiveTest, EntriesNotInOurFormOrUnderAnotherPasswordArePackedAgain) {
  const Files files = {{"a.txt", TextBytes(3000)}, {"b.pdf", RandomBytes(5000, 5)}};
  const std::vector<std::string> names = Put(files);
  struct Case {
    const char* what;
    std::string command;           // makes previous.zip in base (Info-ZIP), or empty
    std::string previousPassword;  // otherwise: our packing under this password
    std::string newPassword;
  };
  const std::vector<Case> cases = {
      {"data descriptor (Info-ZIP, encrypted)", "zip -q -P " + kPassword + " ../previous.zip a.txt b.pdf", "",
       kPassword},
      {"another password", "", "another password", kPassword},
      {"not encrypted, new password", "", "", kPassword},
      {"encrypted, no new password", "", kPassword, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path previous = scratch / "previous.zip", target = scratch / "new.zip";
    fs::remove(previous);
    if (!c.command.empty()) {
      const auto made = RunCommand("cd " + Quote(base) + " && " + c.command);
      ASSERT_EQ(made.status, 0) << made.output;
    } else {
      ASSERT_TRUE(ZipFiles(names, base, previous, c.previousPassword));
    }
    const PackedEntries made = ZipFiles(names, base, target, c.newPassword, AllBut(previous, {}));
    EXPECT_TRUE(made.copied.empty());
    EXPECT_EQ(made.packed, names);
    ExpectContentOfBase(target, c.newPassword);
    if (!c.newPassword.empty()) {
      EXPECT_EQ(test::ExpectPlatformEncryptionHeaders(target, c.newPassword), 2u);
    }
  }
}

// A listed file whose content is only in the previous archive is copied from it; when its
// entry cannot be copied the packing fails naming it, and the target stays as it was.
TEST_F(PreviousArchiveTest, AFileOnlyInThePreviousArchiveIsCopiedOrThePackingFails) {
  const std::vector<std::string> names = Put({{"a.txt", TextBytes(3000)}, {"b.pdf", RandomBytes(5000, 6)}});
  const fs::path previous = scratch / "previous.zip", target = scratch / "new.zip";
  ASSERT_TRUE(ZipFiles(names, base, previous, kPassword));
  const std::string bContent = ReadFile(base / "b.pdf");
  fs::remove(base / "b.pdf");

  const PackedEntries made = ZipFiles(names, base, target, kPassword, AllBut(previous, {}));
  EXPECT_EQ(made.copied, names);
  EXPECT_TRUE(test::RawEntryBytes(previous, kPassword).at("b.pdf") ==
              test::RawEntryBytes(target, kPassword).at("b.pdf"));
  const fs::path out = scratch / "out";
  ASSERT_TRUE(UnzipAll(target, out, "*.*", kPassword));
  EXPECT_TRUE(ReadFile(out / "b.pdf") == bContent);

  // Under another password the entry cannot be taken over, and there is no file to pack.
  const std::string targetBytes = ReadFile(target);
  try {
    ZipFiles(names, base, target, "another password", AllBut(previous, {}));
    ADD_FAILURE() << "no error";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.Kind(), ErrorKind::EntryNotCopyable);
    EXPECT_EQ(e.Entry(), "b.pdf");
  }
  EXPECT_TRUE(ReadFile(target) == targetBytes);
  // A file that is gone and not said to be unchanged is not left out either: the packing fails
  // naming it.
  try {
    ZipFiles(names, base, target, kPassword, AllBut(previous, {"b.pdf"}));
    ADD_FAILURE() << "packed without b.pdf";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.Kind(), ErrorKind::ListedFileMissing);
    EXPECT_EQ(e.Entry(), "b.pdf");
  }
  EXPECT_TRUE(ReadFile(target) == targetBytes);
}

// Saving over the previous archive itself: it is read through the handle opened first while
// the new file is written, and then replaced.
TEST_F(PreviousArchiveTest, PackingOverThePreviousArchiveItself) {
  const std::vector<std::string> names = Put({{"a.pdf", RandomBytes(400 * 1024, 7)}, {"b.xml", TextBytes(9000)}});
  const fs::path archive = scratch / "bid.zip";
  ASSERT_TRUE(ZipFiles(names, base, archive, kPassword));
  const auto before = test::RawEntryBytes(archive, kPassword);
  WriteFile(base / "b.xml", TextBytes(100));
  const PackedEntries made = ZipFiles(names, base, archive, kPassword, AllBut(archive, {"b.xml"}));
  EXPECT_EQ(made.copied, std::vector<std::string>{"a.pdf"});
  EXPECT_TRUE(test::RawEntryBytes(archive, kPassword).at("a.pdf") == before.at("a.pdf"));
  test::ExpectReadableByOtherTools(archive, kPassword);
  ExpectContentOfBase(archive, kPassword);
  EXPECT_EQ(test::ReadLocalEntries(archive, kPassword).size(), 2u);
}

// Asked to keep an archive that would be written exactly as it stands, packing leaves the file
// itself in place (its identity unchanged: never written or replaced); anything that would change it (a changed file,
// one more or one fewer, another order, another target, or not being asked) writes as before.
TEST_F(PreviousArchiveTest, AnArchiveThatWouldBeWrittenAsItStandsIsKeptWhenAsked) {
  const std::vector<std::string> names =
      Put({{"a.pdf", RandomBytes(200 * 1024, 9)}, {"b.xml", TextBytes(9000)}, {"c.txt", "c"}});
  Put({{"d.txt", "d"}});
  const fs::path archive = scratch / "bid.zip";
  const struct {
    const char* what;
    std::vector<std::string> listed;
    std::set<std::string> changed;
    bool keep;
    bool kept;
  } cases[] = {
      {"nothing changed", names, {}, true, true},
      {"not asked", names, {}, false, false},
      {"a file changed", names, {"b.xml"}, true, false},
      {"one file more", {"a.pdf", "b.xml", "c.txt", "d.txt"}, {}, true, false},
      {"one file fewer", {"a.pdf", "b.xml"}, {}, true, false},
      {"another order", {"b.xml", "a.pdf", "c.txt"}, {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(ZipFiles(names, base, archive, kPassword));
    const std::optional<FileIdentity> before = IdentityOf(archive);
    ASSERT_TRUE(before);
    PreviousArchive previous = AllBut(archive, c.changed);
    previous.keepWhenSame = c.keep;
    const PackedEntries made = ZipFiles(c.listed, base, archive, kPassword, previous);
    EXPECT_EQ(IdentityOf(archive) == before, c.kept);
    if (c.kept) {
      EXPECT_EQ(made.copied, names);
    }
    EXPECT_EQ(ListArchiveEntries(archive), c.listed);
    ExpectContentOfBase(archive, kPassword);
  }
  // Packing elsewhere never keeps: the previous archive is not the target.
  ASSERT_TRUE(ZipFiles(names, base, archive, kPassword));
  PreviousArchive previous = AllBut(archive, {});
  previous.keepWhenSame = true;
  const fs::path copy = scratch / "copy.zip";
  ZipFiles(names, base, copy, kPassword, previous);
  EXPECT_EQ(ListArchiveEntries(copy), names);
}

// Copied entries at offsets and of sizes past the (lowered) limits get the ZIP64 forms in the
// new central directory, and still read everywhere.
// Both roads of the copy: inside the system, and through memory (other systems, watched writers).
TEST_F(PreviousArchiveTest, CopiedEntriesTakeZip64FormsWhereTheNewArchiveNeedsThem) {
  const Files files = {{"scan.pdf", RandomBytes(9000, 8)}, {"boq.xml", TextBytes(12000)}, {"a.txt", TextBytes(300)}};
  for (const auto& [password, inSystem] : std::vector<std::pair<std::string, bool>>{
           {kPassword, true}, {std::string(), true}, {kPassword, false}, {std::string(), false}}) {
    SCOPED_TRACE("password '" + password + "', copied " + (inSystem ? "in the system" : "through memory"));
    const ZipLimits lowered{4000, 3, inSystem};
    fs::remove_all(base);
    fs::create_directories(base);
    std::vector<std::string> names = Put(files);
    const fs::path previous = scratch / "previous.zip", target = scratch / "new.zip";
    PackArchive(lowered, names, base, previous, password, nullptr);
    // A new file in front moves every copied entry past the offset limit.
    WriteFile(base / "front.pdf", RandomBytes(5000, 9));
    names.insert(names.begin(), "front.pdf");
    const PreviousArchive earlier = AllBut(previous, {"front.pdf"});
    const PackedEntries made = PackArchive(lowered, names, base, target, password, &earlier);
    EXPECT_EQ(made.copied.size(), 3u);
    ASSERT_NE(ReadFile(target).find(std::string("PK\x06\x06", 4)), std::string::npos) << "no ZIP64 end record";
    const auto before = test::RawEntryBytes(previous, password), after = test::RawEntryBytes(target, password);
    for (const auto& [name, content] : files) EXPECT_TRUE(before.at(name) == after.at(name)) << name;
    test::ExpectReadableByOtherTools(target, password);
    ExpectContentOfBase(target, password);
    // And the copy of a copy: an archive in the ZIP64 forms is itself a previous archive.
    const PreviousArchive again = AllBut(target, {});
    EXPECT_EQ(PackArchive(lowered, names, base, scratch / "third.zip", password, &again).copied.size(), 4u);
    ExpectContentOfBase(scratch / "third.zip", password);
  }
}

// A cancel or a failure while entries are copied leaves the previous archive, which is also
// the target, byte for byte as it was, and nothing beside it.
TEST_F(PreviousArchiveTest, CancelOrFailureWhileCopyingLeavesThePreviousArchiveAlone) {
  const std::vector<std::string> names =
      Put({{"a.pdf", RandomBytes(1024 * 1024, 10)}, {"b.pdf", RandomBytes(1024 * 1024, 11)}, {"c.txt", "c"}});
  const fs::path folder = scratch / "out";
  const fs::path archive = folder / "bid.zip";
  ASSERT_TRUE(ZipFiles(names, base, archive, kPassword));
  const std::string oldBytes = ReadFile(archive);
  WriteFile(base / "c.txt", "changed");

  std::atomic<bool> cancel{false};
  OperationControl control;
  control.cancel = &cancel;
  control.progress = [&](std::uint64_t done, std::uint64_t total) {
    if (done > total / 3) cancel = true;
  };
  EXPECT_THROW(ZipFiles(names, base, archive, kPassword, AllBut(archive, {"c.txt"}), control), CancelledError);
  EXPECT_TRUE(ReadFile(archive) == oldBytes);

#if !defined(_WIN32)
  // Writing past RLIMIT_FSIZE fails like a full disk; the limit stays in a child process.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024 * 1024, 1024 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      ZipFiles(names, base, archive, kPassword, AllBut(archive, {"c.txt"}));
    } catch (const ArchiveError&) {
      _exit(0);
    } catch (...) {
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "expected an ArchiveError";
#endif
  EXPECT_TRUE(ReadFile(archive) == oldBytes);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"bid.zip"});
}

// A previous archive that is not there or not an archive offers nothing: every file is packed.
TEST_F(PreviousArchiveTest, AMissingOrDamagedPreviousArchiveOffersNothing) {
  const std::vector<std::string> names = Put({{"a.txt", TextBytes(3000)}});
  WriteFile(scratch / "damaged.zip", "PK\x05\x06 not really an archive");
  for (const char* previous : {"missing.zip", "damaged.zip"}) {
    SCOPED_TRACE(previous);
    const PackedEntries made = ZipFiles(names, base, scratch / "new.zip", kPassword, AllBut(scratch / previous, {}));
    EXPECT_EQ(made.packed, names);
    ExpectContentOfBase(scratch / "new.zip", kPassword);
  }
}

}  // namespace
}  // namespace tbm
