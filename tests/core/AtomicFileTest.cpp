// A file replaced through AtomicFile is either the old one or the complete new one, and no
// partial file outlives the writer that made it.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "core/AtomicFile.h"
#include "core/Paths.h"
#include "support/TestSupport.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Whether the file system of folder has unnamed files (Linux's O_TMPFILE; ext4, xfs, btrfs
// and tmpfs have them).
bool HasUnnamedFiles(const fs::path& folder) {
#if defined(O_TMPFILE)
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
#else
  return false;
#endif
}

std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(PathToUtf8(entry.path().filename()));
  return names;
}

void Write(AtomicFile& file, const std::string& content) {
  ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file.Stream()), content.size());
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = test::NewScratchFolder();
    target = scratch / "工程(投标).tbt";
  }
  void TearDown() override { fs::remove_all(scratch); }
  fs::path scratch;
  fs::path target;
};

TEST_F(AtomicFileTest, CommitReplacesTheTargetAndAnythingElseLeavesItAsItWas) {
  for (auto method : {AtomicFile::Method::Unnamed, AtomicFile::Method::NamedPartial}) {
    const bool named = method == AtomicFile::Method::NamedPartial;
    SCOPED_TRACE(named ? "named partial file" : "unnamed file");
    WriteFile(target, "old bid");
    {
      AtomicFile file(target, method);
      Write(file, "half of a new");
      // The unnamed form shows nothing in the folder while it is written.
      EXPECT_EQ(file.HasName(), named || !HasUnnamedFiles(scratch));
      EXPECT_EQ(NamesIn(scratch).size(), file.HasName() ? 2u : 1u);
      EXPECT_EQ(ReadFile(target), "old bid");
    }
    EXPECT_EQ(ReadFile(target), "old bid");
    EXPECT_EQ(NamesIn(scratch), std::set<std::string>{"工程(投标).tbt"});

    {
      AtomicFile file(target, method);
      Write(file, "new bid");
      file.Commit();
    }
    EXPECT_EQ(ReadFile(target), "new bid");
    EXPECT_EQ(NamesIn(scratch), std::set<std::string>{"工程(投标).tbt"});
    fs::remove(target);
  }
}

TEST_F(AtomicFileTest, AFailedCommitKeepsTheTargetAndRemovesTheNewFile) {
  // A folder with something in it cannot be replaced by a file.
  fs::create_directories(target / "inside");
  for (auto method : {AtomicFile::Method::Unnamed, AtomicFile::Method::NamedPartial}) {
    AtomicFile file(target, method);
    Write(file, "new bid");
    try {
      file.Commit();
      ADD_FAILURE() << "no error";
    } catch (const FileWriteError& e) {
      EXPECT_NE(std::string(e.what()).find("工程(投标).tbt"), std::string::npos) << e.what();
      EXPECT_FALSE(e.Cause().empty());
    }
  }
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(NamesIn(scratch), std::set<std::string>{"工程(投标).tbt"});
  EXPECT_THROW(AtomicFile(scratch / "missing" / "x.tbt"), FileWriteError);
}

TEST_F(AtomicFileTest, ALongTargetNameStillGetsAPartialName) {
  std::string longName;
  while (longName.size() < 240) longName += "投标";
  target = scratch / PathFromUtf8(longName + ".tbt");
  AtomicFile file(target, AtomicFile::Method::NamedPartial);
  Write(file, "new bid");
  file.Commit();
  EXPECT_EQ(ReadFile(target), "new bid");
  EXPECT_EQ(NamesIn(scratch).size(), 1u);
}

// A file to be checked before it replaces the target is read under its hidden name, which
// ends with the target's extension; a failed check discards it and leaves the target alone.
TEST_F(AtomicFileTest, AFileCheckedBeforeCommitIsReadUnderAHiddenNameWithTheTargetsExtension) {
  WriteFile(target, "old bid");
  for (const bool passes : {false, true}) {
    SCOPED_TRACE(passes ? "check passed" : "check failed");
    AtomicFile file(target, AtomicFile::Method::NamedPartial);
    Write(file, "new bid");
    const fs::path written = file.FinishedPath();
    EXPECT_EQ(written.parent_path(), scratch);
    EXPECT_EQ(PathToUtf8(written.filename()).rfind(".工程(投标).tbt.tbm-partial-", 0), 0u) << written;
    EXPECT_EQ(written.extension(), ".tbt");
    EXPECT_EQ(ReadFile(written), "new bid") << "everything written is there to be checked";
    EXPECT_EQ(ReadFile(target), "old bid");
    if (passes) file.Commit();
  }
  EXPECT_EQ(ReadFile(target), "new bid");
  EXPECT_EQ(NamesIn(scratch), std::set<std::string>{"工程(投标).tbt"});
}

#if !defined(_WIN32)
// A file that replaces another may keep the other's access rights.
TEST_F(AtomicFileTest, KeepsTheAccessRightsOfTheFileItReplacesWhenAsked) {
  WriteFile(target, "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  {
    AtomicFile kept(target);
    kept.KeepPermissionsOf(target);
    Write(kept, "new");
    kept.Commit();
  }
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  WriteFileAtomically(target, "newer");
  EXPECT_EQ(ReadFile(target), "newer");
  EXPECT_NE(fs::status(target).permissions() & fs::perms::owner_write, fs::perms::none);
}
#endif

#if !defined(_WIN32)
// A writer killed half-way leaves its named partial file; the next writer of that target and
// the cleaner remove such files, but never one whose writer is still at work.
TEST_F(AtomicFileTest, PartialFilesOfKilledWritersAreRemovedLaterAndLiveOnesKept) {
  auto killedWriter = [&](const fs::path& of) {
    const pid_t child = ::fork();
    if (child == 0) {
      AtomicFile file(of, AtomicFile::Method::NamedPartial);
      std::fputs("half a bid", file.Stream());
      std::fflush(file.Stream());
      ::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
  };
  WriteFile(target, "old bid");
  const fs::path other = scratch / "其他(投标).tbt";

  killedWriter(target);
  killedWriter(other);
  ASSERT_EQ(NamesIn(scratch).size(), 3u) << "the killed writers left no partial files";
  for (const auto& name : NamesIn(scratch)) {
    if (name == "工程(投标).tbt") continue;
    EXPECT_EQ(name.rfind(".", 0), 0u) << name << " is not hidden";
    EXPECT_NE(name.find(".tbm-partial-"), std::string::npos) << name;
  }

  // The next save of the target removes its own leftovers, not those of another target.
  {
    AtomicFile file(target);
    Write(file, "new bid");
    file.Commit();
  }
  EXPECT_EQ(ReadFile(target), "new bid");
  EXPECT_EQ(NamesIn(scratch).size(), 2u);

  // A writer at work keeps its file; the cleaner takes only the abandoned one. So does an
  // empty partial file just made, whose writer may not have locked it yet.
  AtomicFile live(target, AtomicFile::Method::NamedPartial);
  Write(live, "being written");
  std::fflush(live.Stream());
  const std::string freshEmpty = ".工程(投标).tbt.tbm-partial-0123456789ab";
  WriteFile(scratch / PathFromUtf8(freshEmpty), "");
  EXPECT_EQ(RemoveAbandonedPartials(scratch), 1u);
  EXPECT_EQ(NamesIn(scratch).size(), 3u);
  EXPECT_TRUE(NamesIn(scratch).count(freshEmpty));
  // An empty one that has waited long enough is abandoned too; files that only look alike stay.
  fs::last_write_time(scratch / PathFromUtf8(freshEmpty), fs::file_time_type::clock::now() - std::chrono::hours(1));
  for (const char* lookalike : {".工程(投标).tbt.tbm-partial-xyz", "工程(投标).tbt.tbm-partial-0123456789ab",
                                ".notes.tbm-partial-0123456789AB"})
    WriteFile(scratch / PathFromUtf8(lookalike), "mine");
  EXPECT_EQ(RemoveAbandonedPartials(scratch), 1u);
  EXPECT_EQ(NamesIn(scratch).size(), 5u);
  live.Commit();
  EXPECT_EQ(ReadFile(target), "being written");
}
#endif

}  // namespace
}  // namespace tbm
