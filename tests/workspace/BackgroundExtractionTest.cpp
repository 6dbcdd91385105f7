#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/Errors.h"
#include "core/Paths.h"
#include "core/zip/Archive.h"
#include "support/RawZip.h"
#include "support/SampleBids.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"
#include "support/ZipHeaders.h"
#include "workspace/BidSession.h"
#include "workspace/PackageFiles.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Every file member of an archive with its content (the sample bids are small).
std::map<std::string, std::string> MembersOf(const fs::path& archive, const std::string& password) {
  std::map<std::string, std::string> members;
  ReadArchiveEntries(archive, password, [&](const std::string& name, const char* data, std::size_t size) {
    if (data) members[name].append(data, size);
    else members[name];
  });
  return members;
}

// How many of this process's open files are `file` (Linux; 0 elsewhere).
int OpenHandlesOf(const fs::path& file) {
  int count = 0;
#if defined(__linux__)
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code gone;
    if (fs::read_symlink(fd.path(), gone) == file) ++count;
  }
#else
  (void)file;
#endif
  return count;
}

template <typename Condition>
bool WaitUntil(Condition condition) {
  for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

class BackgroundExtractionTest : public test::AppTest {
 protected:
  void SetUp() override {
    bid = test::MakeSampleBid(Workspace(), scratch / "bids");
    password = Workspace().archivePassword;
  }
  // Every member in the background, whatever its size; held: the workers wait to be let go.
  BidSession LazySession(bool held) {
    BidSession session(Workspace());
    session.SetBackgroundExtraction({0, 2, held});
    return session;
  }
  std::vector<fs::path> WorkingFolders() const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(app.TempDir)) folders.push_back(entry.path());
    return folders;
  }
  // A member that only the background extraction brings: an attached document (not one of
  // the XML files read at open), ASCII-named.
  std::string AttachedMember(const fs::path& archive) const {
    std::string chosen;
    for (const std::string& name : ListArchiveEntries(archive)) {
      bool ascii = true;
      for (unsigned char c : name) ascii = ascii && c < 0x80;
      if (ascii && !name.ends_with("/") && !name.ends_with(".xml")) chosen = name;
    }
    return chosen;
  }
  // The sample bid with a large random attachment, saved: a member that takes the workers
  // a while.
  fs::path BigBid() {
    const fs::path big = scratch / "bids" / "big.tbt";
    fs::copy_file(bid, big, fs::copy_options::overwrite_existing);
    BidSession session(Workspace());
    ScriptedUserInterface ui;
    EXPECT_TRUE(session.LoadTBS(big, ui));
    const fs::path source = scratch / "big.pdf";
    WriteFile(source, "%PDF-1.4\n" + test::RandomBytes(24 * 1024 * 1024, 7));
    EXPECT_TRUE(session.AddFileToNode(*FindNodeByPath(*session.Tree(), "TBS/JSBBF/JSBWJ"), source, ui));
    session.SaveBidPackage(big);
    fs::remove(source);
    return big;
  }

  // The sample bid with `count` random attachments of `size` bytes, saved: members that
  // a thread reads several of side by side.
  fs::path BidWithAttachments(int count, std::size_t size) {
    const fs::path many = scratch / "bids" / "many.tbt";
    fs::copy_file(bid, many, fs::copy_options::overwrite_existing);
    BidSession session(Workspace());
    ScriptedUserInterface quiet;
    EXPECT_TRUE(session.LoadTBS(many, quiet));
    for (int i = 0; i < count; ++i) {
      const fs::path source = scratch / ("attachment" + std::to_string(i) + ".pdf");
      WriteFile(source, "%PDF-1.4\n" + test::RandomBytes(size, static_cast<std::uint32_t>(100 + i)));
      EXPECT_TRUE(session.AddFileToNode(*FindNodeByPath(*session.Tree(), "TBS/JSBBF/JSBWJ"), source, quiet));
      fs::remove(source);
    }
    session.SaveBidPackage(many);
    return many;
  }
  static std::vector<fs::path> FilesOf(const BidSession& session, const std::map<std::string, std::string>& members) {
    std::vector<fs::path> files;
    for (const auto& [name, content] : members) files.push_back(session.FWorkDir() / PathFromUtf8(name));
    return files;
  }
  // Every file of the working folder is a member whole, or missing and still pending; no part
  // of a file is left.
  void ExpectWholeOrPending(BidSession& session, const std::map<std::string, std::string>& original,
                            std::size_t& pending) {
    for (const std::string& file : test::FilesBelow(session.FWorkDir())) EXPECT_FALSE(file.ends_with(".part")) << file;
    pending = 0;
    for (const auto& [name, content] : original) {
      const fs::path file = session.FWorkDir() / PathFromUtf8(name);
      if (session.MemberExtracted(name)) {
        EXPECT_EQ(ReadFile(file), content) << name;
      } else {
        ++pending;
        EXPECT_FALSE(fs::exists(file)) << name;
        EXPECT_TRUE(session.ExtractionPending(file)) << name;
      }
    }
  }

  fs::path bid;
  std::string password;
  ScriptedUserInterface ui;
};

TEST_F(BackgroundExtractionTest, TheTreeShowsFirstAndAnOperationWaitsForItsFile) {
  BidSession session = LazySession(true);
  std::mutex mutex;
  std::multiset<std::string> recorded;
  session.onMemberExtracted = [&](const std::string& name, const fs::path& file) {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.insert(name);
    EXPECT_TRUE(fs::is_regular_file(file)) << name;
  };
  ASSERT_TRUE(session.LoadTBS(bid, ui));
  ASSERT_NE(session.Tree(), nullptr);
  const fs::path work = session.FWorkDir();
  for (const char* package : {"config.xml", "pbbf.xml", "CAInfo.xml", "tbxy.xml"})
    EXPECT_TRUE(fs::exists(work / package)) << package;

  const std::map<std::string, std::string> original = MembersOf(bid, password);
  const std::string attached = AttachedMember(bid);
  ASSERT_FALSE(attached.empty());
  const fs::path file = work / PathFromUtf8(attached);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(session.ExtractionPending(file));
  EXPECT_FALSE(session.MemberExtracted(attached));
  EXPECT_GT(OpenHandlesOf(fs::canonical(bid)), 0);
  const ExtractionCount before = session.ExtractionProgress();
  EXPECT_LT(before.done, before.total);
  EXPECT_EQ(before.total, original.size());

  // The workers are held: the caller extracts what it needs itself, with its progress.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  OperationControl control;
  control.progress = [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); };
  session.EnsureExtracted({file}, control);
  EXPECT_EQ(ReadFile(file), original.at(attached));
  EXPECT_TRUE(session.MemberExtracted(attached));
  EXPECT_FALSE(session.ExtractionPending(file));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().first, progress.back().second);

  // Let go, the workers complete the folder: every member as the archive holds it, each
  // recorded once.
  session.HoldBackgroundExtraction(false);
  ASSERT_TRUE(WaitUntil([&] { return session.ExtractionProgress().done == original.size(); }));
  session.EnsureAllExtracted();
  for (const auto& [name, content] : original) EXPECT_EQ(ReadFile(work / PathFromUtf8(name)), content) << name;
  // The archive is let go once nothing is left to read from it.
  EXPECT_TRUE(WaitUntil([&] { return OpenHandlesOf(fs::canonical(bid)) == 0; }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(recorded.size(), original.size());
  for (const auto& [name, content] : original) EXPECT_EQ(recorded.count(name), 1u) << name;
}

TEST_F(BackgroundExtractionTest, ASaveDuringTheBackgroundExtractionWritesEveryMember) {
  const fs::path copy = scratch / "bids" / "copy.tbt";
  fs::copy_file(bid, copy);
  BidSession session = LazySession(true);
  ASSERT_TRUE(session.LoadTBS(copy, ui));
  ASSERT_LT(session.ExtractionProgress().done, session.ExtractionProgress().total);
  const fs::path saved = scratch / "bids" / "saved.tbt";
  session.SaveBidPackage(saved);
  session.SaveBidPackage(copy);  // over the file the workers read from
  const std::map<std::string, std::string> original = MembersOf(bid, password);
  const std::set<std::string> packed = [&] {
    const auto files = PackageFileList(*session.FConfigDoc(), session.FWorkDir());
    return std::set<std::string>(files.begin(), files.end());
  }();
  for (const fs::path& written : {saved, copy}) {
    const std::map<std::string, std::string> members = MembersOf(written, password);
    EXPECT_EQ(members.size(), packed.size());
    for (const auto& [name, content] : original) {
      if (!packed.count(name)) continue;
      ASSERT_TRUE(members.count(name)) << name;
      EXPECT_EQ(members.at(name), content) << name;
    }
  }
}

// Bids whose members saving cannot copy from the file as they stand (another tool wrote them
// unencrypted, or under another spelling of their names) are read alike: such members are
// extracted while the bid opens, so a save with the workers still held packs them from their
// files instead of failing for them, and every member is saved with its bytes.
TEST_F(BackgroundExtractionTest, MembersSavingCannotCopyAreExtractedAtOpenAndSavedWhole) {
  const std::map<std::string, std::string> original = MembersOf(bid, password);
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> name;  // the stored name of a member
  };
  const Case cases[] = {
      {"not encrypted", [](const std::string& name) { return name; }},
      {"\"./\" in front of every name", [](const std::string& name) { return "./" + name; }},
      {"a doubled separator",
       [](const std::string& name) {
         const std::size_t slash = name.find('/');
         return slash == std::string::npos ? name : name.substr(0, slash) + "/" + name.substr(slash);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<test::RawEntry> entries;
    for (const auto& [name, content] : original) entries.push_back({c.name(name), content, test::kUtf8Flag});
    const fs::path other = scratch / "bids" / "other.tbt";
    test::WriteRawZip(other, entries);
    BidSession session = LazySession(true);
    ASSERT_TRUE(session.LoadTBS(other, ui));
    const fs::path saved = scratch / "bids" / "saved.tbt";
    ASSERT_NO_THROW(session.SaveBidPackage(saved));
    const std::map<std::string, std::string> members = MembersOf(saved, password);
    for (const std::string& listed : PackageFileList(*session.FConfigDoc(), session.FWorkDir())) {
      ASSERT_TRUE(members.count(listed)) << listed;
      EXPECT_EQ(members.at(listed), original.at(listed)) << listed;
    }
  }
}

// A sync client, a restored backup or another copy of the program puts another file under the
// open bid's name: the next save copies nothing from it. What the workers have not extracted
// yet comes from the file as it was opened, and the saved bid holds that version whole. A file
// written over in place no longer holds that version: the save is refused, and writes nothing.
TEST_F(BackgroundExtractionTest, ASaveAfterTheFileWasReplacedNeverMixesTwoVersions) {
  const std::map<std::string, std::string> original = MembersOf(bid, password);
  // The other version: every member changed, packed as the program packs, so that each of its
  // entries could be copied.
  const fs::path folder = scratch / "other-version";
  ASSERT_TRUE(UnzipAll(bid, folder, "*.*", password));
  std::vector<std::string> names;
  for (const auto& [name, content] : original) {
    names.push_back(name);
    WriteFile(folder / PathFromUtf8(name), content + "<!-- the other version -->");
  }
  const fs::path otherVersion = scratch / "other.tbt";
  ASSERT_TRUE(ZipFiles(names, folder, otherVersion, password));

  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "written over in place" : "replaced by another file");
    const fs::path open = scratch / "bids" / "open.tbt";
    fs::copy_file(bid, open, fs::copy_options::overwrite_existing);
    BidSession session = LazySession(true);
    ASSERT_TRUE(session.LoadTBS(open, ui));
    ASSERT_LT(session.ExtractionProgress().done, session.ExtractionProgress().total);
    if (inPlace) {
      WriteFile(open, ReadFile(otherVersion));
      try {
        session.SaveBidPackage(open);
        ADD_FAILURE() << "saved";
      } catch (const ArchiveError& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::ArchiveChangedOutside) << e.what();
      }
      EXPECT_EQ(ReadFile(open), ReadFile(otherVersion));
      continue;
    } else {
      fs::copy_file(otherVersion, scratch / "bids" / "incoming.tbt", fs::copy_options::overwrite_existing);
      fs::rename(scratch / "bids" / "incoming.tbt", open);
    }
    ASSERT_NO_THROW(session.SaveBidPackage(open));
    const std::map<std::string, std::string> saved = MembersOf(open, password);
    for (const std::string& listed : PackageFileList(*session.FConfigDoc(), session.FWorkDir())) {
      ASSERT_TRUE(saved.count(listed)) << listed;
      EXPECT_EQ(saved.at(listed), original.at(listed)) << listed;
    }
    // The file saved is the one the next save copies from.
    ASSERT_NO_THROW(session.SaveBidPackage(open));
    EXPECT_EQ(MembersOf(open, password), saved);
  }
}

TEST_F(BackgroundExtractionTest, ClosingOrOpeningAnotherStopsTheWorkersAndLeavesNoFolder) {
  const fs::path big = BigBid();
  const fs::path other = scratch / "bids" / "other.tbt";
  fs::copy_file(bid, other);
  struct Case {
    const char* name;
    std::function<void(BidSession&)> leave;
  };
  const std::vector<Case> cases = {
      {"close", [](BidSession& s) { s.CloseDocument(); }},
      {"open another", [&](BidSession& s) { ASSERT_TRUE(s.LoadTBS(other, ui)); }},
      {"destroy", [](BidSession& s) { BidSession gone = std::move(s); }},
      {"failed load",
       [&](BidSession& s) {
         // A load that fails leaves the open document (and its workers) as they were.
         const fs::path broken = scratch / "bids" / "broken.tbt";
         WriteFile(broken, "not a zip");
         EXPECT_THROW(s.LoadTBS(broken, ui), ArchiveError);
         EXPECT_EQ(s.FTBSFile(), big);
         s.CloseDocument();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app.TempDir);
    fs::create_directories(app.TempDir);
    BidSession session = LazySession(false);
    ASSERT_TRUE(session.LoadTBS(big, ui));
    const fs::path work = session.FWorkDir();
    ASSERT_TRUE(WaitUntil([&] { return !test::FilesBelow(work).empty(); }));
    c.leave(session);
    const std::vector<fs::path> left = WorkingFolders();
    if (session.IsOpen()) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0], session.FWorkDir());
      EXPECT_NE(left[0], work);
    } else {
      EXPECT_TRUE(left.empty());
    }
  }
}

TEST_F(BackgroundExtractionTest, ADamagedMemberIsToldFailsItsUsersAndBlocksTheSave) {
  const fs::path damaged = scratch / "bids" / "damaged.tbt";
  fs::copy_file(bid, damaged);
  const std::string attached = AttachedMember(damaged);
  ASSERT_FALSE(attached.empty());
  test::DamageEntryData(damaged, attached, 14);  // past the encryption header
  const std::string before = ReadFile(damaged);

  BidSession session = LazySession(false);
  std::mutex mutex;
  std::vector<std::string> told;
  session.onExtractionFailure = [&](const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    told.push_back(message);
  };
  ASSERT_TRUE(session.LoadTBS(damaged, ui));
  ASSERT_TRUE(WaitUntil([&] {
    const ExtractionCount count = session.ExtractionProgress();
    return count.done == count.total;
  }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(attached), std::string::npos) << told[0];
  }
  EXPECT_FALSE(session.MemberExtracted(attached));
  const fs::path file = session.FWorkDir() / PathFromUtf8(attached);
  try {
    session.EnsureExtracted({file});
    ADD_FAILURE() << "the damaged member was not refused";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(std::string(e.what()), told[0]);
  }
  try {
    session.SaveBidPackage(damaged);
    ADD_FAILURE() << "the save went ahead without the member";
  } catch (const ArchiveError& e) {
    EXPECT_NE(std::string(e.what()).find("已停止保存"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(attached), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFile(damaged), before);
  EXPECT_TRUE(session.IsOpen());
}

// A thread reads several members side by side. When it stops, on a cancel or on a member
// that fails, the others it was reading go back to be extracted later, with nothing of
// them left in the folder; what was finished stays.
TEST_F(BackgroundExtractionTest, MembersReadSideBySideGoBackWhenTheReadingStops) {
  const fs::path many = BidWithAttachments(6, 3 * 1024 * 1024);
  const std::map<std::string, std::string> original = MembersOf(many, password);

  // Cancelled by the person after a few megabytes.
  {
    BidSession session = LazySession(true);
    ASSERT_TRUE(session.LoadTBS(many, ui));
    std::atomic<bool> cancel{false};
    OperationControl control;
    control.cancel = &cancel;
    control.progress = [&](std::uint64_t done, std::uint64_t) {
      if (done > 4 * 1024 * 1024) cancel = true;
    };
    // The workers stay held: only what the caller read is in the folder.
    EXPECT_THROW(session.EnsureExtracted(FilesOf(session, original), control), CancelledError);
    std::size_t pending = 0;
    ExpectWholeOrPending(session, original, pending);
    EXPECT_GE(pending, 2u);
    session.EnsureExtracted(FilesOf(session, original));
    ExpectWholeOrPending(session, original, pending);
    EXPECT_EQ(pending, 0u);
  }

  // One of the attachments damaged: the caller gets its error, and the rest can still be had.
  const fs::path damaged = scratch / "bids" / "damaged.tbt";
  fs::copy_file(many, damaged);
  std::string damagedMember;
  for (const auto& [name, content] : original)
    if (content.size() > 1024 * 1024 && damagedMember.empty()) damagedMember = name;
  test::DamageEntryData(damaged, damagedMember, 200 * 1024);
  BidSession session = LazySession(true);
  ASSERT_TRUE(session.LoadTBS(damaged, ui));
  try {
    session.EnsureExtracted(FilesOf(session, original));
    ADD_FAILURE() << "the damaged member was not refused";
  } catch (const ArchiveError& e) {
    EXPECT_NE(std::string(e.what()).find(damagedMember), std::string::npos) << e.what();
  }
  std::map<std::string, std::string> intact = original;
  intact.erase(damagedMember);
  std::size_t pending = 0;
  ExpectWholeOrPending(session, intact, pending);
  session.EnsureExtracted(FilesOf(session, intact));
  ExpectWholeOrPending(session, intact, pending);
  EXPECT_EQ(pending, 0u);
  EXPECT_FALSE(session.MemberExtracted(damagedMember));
}

TEST_F(BackgroundExtractionTest, SmallBidsAreExtractedWholeWhileOpening) {
  BidSession session(Workspace());
  ASSERT_TRUE(session.LoadTBS(bid, ui));
  for (const auto& [name, content] : MembersOf(bid, password)) {
    EXPECT_TRUE(session.MemberExtracted(name)) << name;
    EXPECT_EQ(ReadFile(session.FWorkDir() / PathFromUtf8(name)), content) << name;
  }
  EXPECT_EQ(session.ExtractionProgress().total, 0u);
}

}  // namespace
}  // namespace tbm
