/*
 * Checks the CommUtil text, naming and file helpers against fixed inputs and small trees on disk.
 * Each test that touches the disk takes its own folder from NewScratchFolder, so files written by
 * one test cannot affect another. Within a test the order of WriteFile calls matters: the naming
 * helpers look at which names already exist and number around them.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/CommUtil.h"
#include "core/Paths.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;

using test::NewScratchFolder;
using test::WriteFile;

// The table shows the mapping. Full-width digits and marks become ASCII, and spaces are dropped.
// Dashes, the double full-width dash, '=' and the ASCII tilde become one range '-'. Every other
// listed mark, including the full-width tilde, becomes a comma. Empty input gives empty output.
TEST(NormalizePageList, MapsEveryFullWidthAndSeparatorForm) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"３，６－８。12", "3,6-8,12"},
      {" 1 - 3 ", "1-3"},
      {"1——3", "1-3"},
      {"1=3;5；7", "1-3,5,7"},
      {"1*2/3\\4", "1,2,3,4"},
      {"1~3", "1-3"},   // the ASCII tilde is a range
      {"1～3", "1,3"},  // the full-width tilde separates
      {"1!2！3@4#5$6%7^8&9.10?11`12", "1,2,3,4,5,6,7,8,9,10,11,12"},
      {"１２３４５６７８９０", "1234567890"},
      {"", ""},
  };
  // The input is streamed on failure so that the failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(NormalizePageList(c.input), c.expected) << c.input;
}

// A single quote with no partner, no quotes, and an empty pair all give the empty string, so the
// result alone cannot tell these apart.
TEST(QuotedPart, TakesTextBetweenFirstTwoQuotes) {
  EXPECT_EQ(QuotedPart("Element 'QDXM': This element is not expected."), "QDXM");
  EXPECT_EQ(QuotedPart("a 'b' and 'c'"), "b");
  EXPECT_EQ(QuotedPart("only ' one"), "");
  EXPECT_EQ(QuotedPart("none"), "");
  EXPECT_EQ(QuotedPart("''"), "");
}

// The cut is at the first occurrence of the extension text, not at the last dot. In "a.pdf.b.pdf"
// the extension is ".pdf", which first appears right after "a".
TEST(FileNameNoExt, CutsBeforeFirstOccurrenceOfExtension) {
  EXPECT_EQ(FileNameNoExt("/x/Report.pdf"), "Report");
  EXPECT_EQ(FileNameNoExt("/x/a.pdf.b.pdf"), "a");
  EXPECT_EQ(FileNameNoExt("/x/工程(招标).zbs"), "工程(招标)");
  EXPECT_EQ(FileNameNoExt("/x/noext"), "noext");
}

// 200 draws give only a sanity check of uniqueness. The text form is 36 characters with dashes at
// 8, 13, 18 and 23, which is the 8-4-4-4-12 grouping. Both forms use uppercase hex only.
TEST(Guids, HaveTheRegistryShapeAndDoNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string hex = NewGuidHex();
    ASSERT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
    EXPECT_TRUE(seen.insert(hex).second);
  }
  std::string text = NewGuidText();
  ASSERT_EQ(text.size(), 36u);
  for (int dash : {8, 13, 18, 23}) EXPECT_EQ(text[dash], '-');
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
}

// With the bool set to true, a taken name gets "(1)", then "(2)", inserted before the marker. With
// false, the plain name is returned even though that file exists.
TEST(StageNames, DropTheTrailingMarkerAndNumberTakenNames) {
  fs::path dir = NewScratchFolder();
  EXPECT_EQ(BidNameFromTender("/in/Project(招标).zbs", dir, true), dir / "Project(投标).tbt");
  WriteFile(dir / "Project(投标).tbt", "x");
  EXPECT_EQ(BidNameFromTender("/in/Project(招标).zbs", dir, true), dir / "Project(1)(投标).tbt");
  EXPECT_EQ(BidNameFromTender("/in/Project(招标).zbs", dir, false), dir / "Project(投标).tbt");
  WriteFile(dir / "Project(1)(投标).tbt", "x");
  EXPECT_EQ(BidNameFromTender("/in/Project(招标).zbs", dir, true), dir / "Project(2)(投标).tbt");

  // Only the trailing marker is removed.
  EXPECT_EQ(SealNameFromBid(dir / "Project(1)(投标).tbt", dir, true), dir / "Project(1)(投标签章).tbz");
  // A base name without the marker keeps its whole name.
  EXPECT_EQ(SealNameFromBid("/in/Plain.tbt", dir, true), dir / "Plain(投标签章).tbz");

  // With its last argument true, the formal name takes the .zgs extension, and numbering checks
  // the .zgs name. Once P(正式投标书).zgs exists, the result becomes P(1)(正式投标书).zgs.
  EXPECT_EQ(FormalNameFromSeal("/in/P(投标签章).tbz", dir, true, false), dir / "P(正式投标书).tbs");
  WriteFile(dir / "P(正式投标书).zgs", "x");
  EXPECT_EQ(FormalNameFromSeal("/in/P(投标签章).tbz", dir, true, true), dir / "P(1)(正式投标书).zgs");
}

// Numbering counts up from 1 until a free name is found.
TEST(MakeUniqueFileName, NumbersBeforeTheExtension) {
  fs::path dir = NewScratchFolder();
  EXPECT_EQ(MakeUniqueFileName(dir / "X.tbs"), dir / "X.tbs");
  WriteFile(dir / "X.tbs", "x");
  EXPECT_EQ(MakeUniqueFileName(dir / "X.tbs"), dir / "X(1).tbs");
  WriteFile(dir / "X(1).tbs", "x");
  EXPECT_EQ(MakeUniqueFileName(dir / "X.tbs"), dir / "X(2).tbs");
}

// A folder and a missing path both report size 0. Deleting a missing path counts as success.
TEST(FileOperations, CopyDeleteSizeAndFolders) {
  fs::path dir = NewScratchFolder();
  EXPECT_EQ(FileSizeOf(dir / "missing"), 0u);
  EXPECT_TRUE(DeleteFileOrFolder(dir / "missing"));

  WriteFile(dir / "src" / "a.txt", "hello");
  WriteFile(dir / "src" / "sub" / "b.txt", "world!");
  EXPECT_EQ(FileSizeOf(dir / "src" / "a.txt"), 5u);
  EXPECT_EQ(FileSizeOf(dir / "src"), 0u);

  // Copying creates missing parent folders. It also replaces a longer existing file completely, so
  // no old tail remains.
  EXPECT_TRUE(CopyFileOrFolder(dir / "src" / "a.txt", dir / "deep" / "er" / "a.txt"));
  EXPECT_EQ(test::ReadFile(dir / "deep" / "er" / "a.txt"), "hello");
  WriteFile(dir / "deep" / "er" / "a.txt", "old content that is longer");
  EXPECT_TRUE(CopyFileOrFolder(dir / "src" / "a.txt", dir / "deep" / "er" / "a.txt"));
  EXPECT_EQ(test::ReadFile(dir / "deep" / "er" / "a.txt"), "hello");
  EXPECT_TRUE(CopyFileOrFolder(dir / "src", dir / "copy"));
  EXPECT_EQ(test::ReadFile(dir / "copy" / "sub" / "b.txt"), "world!");
  EXPECT_FALSE(CopyFileOrFolder(dir / "nothing", dir / "x"));

  // A trailing separator still removes the folder itself.
  EXPECT_TRUE(DeleteFileOrFolder(dir / "copy" / ""));
  EXPECT_FALSE(fs::exists(dir / "copy"));

  EXPECT_TRUE(EnsureFolder(dir / "n" / "m"));
  // EnsureFolder reports true only when it created the folder. A folder that already exists gives
  // false.
  EXPECT_FALSE(EnsureFolder(dir / "n" / "m"));
}

// 5 GiB is past the 32-bit range, so a narrow size type would wrap. The sparse file keeps the test
// cheap.
TEST(FileSizeOf, IsSixtyFourBit) {
  fs::path file = NewScratchFolder() / "sparse.bin";
  { std::ofstream out(file, std::ios::binary); }
  fs::resize_file(file, 5ull * 1024 * 1024 * 1024);  // sparse: takes no disk space
  EXPECT_EQ(FileSizeOf(file), 5ull * 1024 * 1024 * 1024);
}

// Five calls in quick succession must still yield five distinct folders. Each name is the prefix
// plus 17 digits, with owner-only rwx permissions.
TEST(WorkingFolders, AreUniquePrivateAndTimestamped) {
  fs::path dir = NewScratchFolder();
  std::set<fs::path> folders;
  for (int i = 0; i < 5; ++i) folders.insert(MakeWorkingFolder(dir, "TBS"));
  EXPECT_EQ(folders.size(), 5u);
  for (const auto& f : folders) {
    std::string name = f.filename().string();
    ASSERT_EQ(name.size(), 3u + 17u) << name;
    EXPECT_EQ(name.substr(0, 3), "TBS");
    EXPECT_EQ(name.find_first_not_of("0123456789", 3), std::string::npos);
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_all);
  }
}

// Backslashes and a leading slash are read relative to the base. "." and ".." are collapsed, but
// any result that leaves the base is refused. So are server paths, drive letters, a colon
// anywhere, empty input, and "/" or ".." alone.
TEST(ResolveInside, RefusesEveryWayOut) {
  const fs::path base = "/work/base";
  struct Case {
    const char* relative;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"/TBS/JSBWJ/A.pdf", "/work/base/TBS/JSBWJ/A.pdf"},
      {"TBS\\X\\b.doc", "/work/base/TBS/X/b.doc"},
      {"a/./b", "/work/base/a/b"},
      {"a/../b", "/work/base/b"},
      {"../x", nullptr},
      {"a/../../x", nullptr},
      {"//server/share", nullptr},
      {"C:/x", nullptr},
      {"C:x", nullptr},
      {"a/b:c", nullptr},
      {"", nullptr},
      {"/", nullptr},
      {"..", nullptr},
  };
  for (const auto& c : cases) {
    auto resolved = ResolveInside(base, c.relative);
    if (c.expected) {
      ASSERT_TRUE(resolved) << c.relative;
      EXPECT_EQ(*resolved, fs::path(c.expected)) << c.relative;
    } else {
      // On an unexpected success, the resolved path is printed next to the input.
      EXPECT_FALSE(resolved) << c.relative << " -> " << (resolved ? resolved->string() : "");
    }
  }
}

}  // namespace
}  // namespace tbm
