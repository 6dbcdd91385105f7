/*
 * Tests the hashing routines against the md5sum, sha1sum and sha256sum tools run on the same
 * files: files of several sizes and names, algorithm numbers, progress and cancellation, several
 * files hashed at once, the digest taken while a writer writes, and fresh package passwords.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "lifecycle/Hashing.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;

// The digest a standard tool prints for the file, upper-cased.
std::string ToolDigest(const char* tool, const fs::path& file) {
  // The tool prints the hex digest, a space and the file name; the text before the first space is
  // kept and upper-cased to match HashFile's form.
  auto result = test::RunCommand(std::string(tool) + " " + test::Quote(file));
  EXPECT_EQ(result.status, 0) << result.output;
  std::string digest = result.output.substr(0, result.output.find(' '));
  std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
  return digest;
}

using test::RandomBytes;

class HashingTest : public ::testing::Test {
 protected:
  void SetUp() override { scratch = test::NewScratchFolder(); }
  fs::path scratch;
};

TEST_F(HashingTest, DigestIsTheStandardMd5OfTheBytes) {
  struct Case {
    const char* name;
    std::string content;
  };
  // The cases cover an empty file, NUL, CR, LF and 0xFF bytes, and a name with spaces and
  // non-ASCII letters.
  const Case cases[] = {
      {"empty.pdf", ""},
      {"abc.txt", "abc"},
      {"nul bytes.bin", std::string("a\0b\0\r\n\xff", 7)},
      // Larger than one read, and not a multiple of it.
      {"large.bin", RandomBytes((1 << 20) * 2 + 17, 1)},
      {"技术标 第1册.pdf", "投标文件"},
  };
  for (const Case& c : cases) {
    fs::path file = scratch / c.name;
    test::WriteFile(file, c.content);
    const std::string digest = HashFile(file);
    EXPECT_EQ(digest.size(), 32u) << c.name;
    EXPECT_EQ(digest, ToolDigest("md5sum", file)) << c.name;
  }
  // The standard MD5 of empty input, fixed here so the check does not rest on the tool alone.
  EXPECT_EQ(HashFile(scratch / "empty.pdf"), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST_F(HashingTest, SameNameInTwoFoldersAndAChangedFileGiveTheirOwnDigests) {
  fs::path first = scratch / "a" / "tbxy.xml";
  fs::path second = scratch / "b" / "tbxy.xml";
  test::WriteFile(first, "<TBXY>1</TBXY>");
  test::WriteFile(second, "<TBXY>2</TBXY>");
  const std::string one = HashFile(first);
  const std::string two = HashFile(second);
  EXPECT_NE(one, two);
  EXPECT_EQ(one, ToolDigest("md5sum", first));
  EXPECT_EQ(two, ToolDigest("md5sum", second));
  // Hashing the same file again gives the same digest.
  EXPECT_EQ(HashFile(first), one);

  // After a rewrite the digest must change, so a result is not kept by path.
  test::WriteFile(first, "<TBXY>1 edited</TBXY>");
  EXPECT_NE(HashFile(first), one);
  EXPECT_EQ(HashFile(first), ToolDigest("md5sum", first));
}

// The file is read where it lies: no copy of bid content is left in a shared folder.
TEST_F(HashingTest, LeavesNoCopyInTheTemporaryFolder) {
  // The name carries the scratch folder's own name, so a file of that name in the system temporary
  // folder could only be a copy left by HashFile.
  const std::string name = "tbm-hash-" + fs::path(scratch).filename().string() + ".pdf";
  test::WriteFile(scratch / name, "sealed bid content");
  HashFile(scratch / name);
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / name));
}

TEST_F(HashingTest, UnreadableFilesThrow) {
  // Both a missing path and a directory named like a file fail to read.
  fs::create_directories(scratch / "folder.pdf");
  for (const fs::path& file : {scratch / "missing.pdf", scratch / "folder.pdf"})
    EXPECT_THROW(HashFile(file), TbmError) << file;
}

TEST_F(HashingTest, AlgorithmNumbers) {
  fs::path file = scratch / "f.bin";
  test::WriteFile(file, RandomBytes(5000, 2));
  const std::string md5 = ToolDigest("md5sum", file);
  // 3, 0, 11 and -1 all select MD5; SHA-256 and SHA-1 have their own constants, and 1 throws.
  for (int number : {3, 0, 11, -1}) EXPECT_EQ(HashFile(file, number), md5) << number;
  EXPECT_EQ(HashFile(file, kDigestSha256), ToolDigest("sha256sum", file));
  EXPECT_EQ(HashFile(file, kDigestSha1), ToolDigest("sha1sum", file));
  EXPECT_THROW(HashFile(file, 1), TbmError);  // HAVAL is not offered; never a silent MD5
}

TEST_F(HashingTest, ReportsProgressAndStopsWhenCancelled) {
  fs::path file = scratch / "big.bin";
  const std::string content = RandomBytes((1 << 20) * 3, 3);
  test::WriteFile(file, content);

  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  OperationControl control;
  control.progress = [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); };
  HashFile(file, kDigestMd5, control);
  // Three MiB gives at least three reports; the last is the whole size twice, and the pairs never
  // go backwards.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.back().first, content.size());
  EXPECT_EQ(reports.back().second, content.size());
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));

  std::atomic<bool> cancel{false};
  OperationControl cancelling;
  cancelling.cancel = &cancel;
  cancelling.progress = [&](std::uint64_t done, std::uint64_t) {
    // Asks to stop after the first report of progress, so the hash is cut short and throws
    // CancelledError instead of returning a digest.
    if (done > 0) cancel = true;
  };
  EXPECT_THROW(HashFile(file, kDigestMd5, cancelling), CancelledError);
}

// Several files are hashed by several threads at once: the digests still come back in the
// files' order, one unreadable file fails the whole, and progress adds up over all files.
TEST_F(HashingTest, SeveralFilesAtOnceKeepTheirOrder) {
  std::vector<fs::path> files;
  std::uint64_t total = 0;
  for (int i = 0; i < 9; ++i) {
    files.push_back(scratch / ("part" + std::to_string(i) + ".pdf"));
    // Files 0, 3 and 6 are 2 MiB plus their index, the others 1000 bytes plus their index, each
    // from its own seed, so sizes differ widely across the threads.
    const std::string content = RandomBytes((i % 3 == 0 ? (1 << 20) * 2 : 1000) + i, 10 + i);
    test::WriteFile(files.back(), content);
    total += content.size();
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  OperationControl control;
  control.progress = [&](std::uint64_t done, std::uint64_t all) { reports.emplace_back(done, all); };
  const std::vector<std::string> digests = HashFiles(files, kDigestMd5, control);
  ASSERT_EQ(digests.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(digests[i], ToolDigest("md5sum", files[i])) << i;
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  // Progress counts over all files: the last report is the sum of all sizes, twice.
  EXPECT_EQ(reports.back(), std::make_pair(total, total));
  EXPECT_TRUE(HashFiles({}).empty());

  // The missing file sits at index 4, between readable files, so one failure must fail the whole
  // call.
  files.insert(files.begin() + 4, scratch / "missing.pdf");
  EXPECT_THROW(HashFiles(files), TbmError);

  std::atomic<bool> cancel{false};
  OperationControl cancelling;
  cancelling.cancel = &cancel;
  cancelling.progress = [&](std::uint64_t done, std::uint64_t) {
    if (done > 0) cancel = true;
  };
  // Removed again, so only the cancellation can make the next call throw.
  files.erase(files.begin() + 4);
  EXPECT_THROW(HashFiles(files, kDigestMd5, cancelling), CancelledError);
}

// A digest taken from what a writer writes equals the digest of the file it wrote, header
// fields filled in after their data included; anything it cannot follow gives it up, so that
// the file is read instead, and never gives a digest of bytes the file does not hold.
TEST_F(HashingTest, DigestWhileWrittenFollowsTheWriterOrGivesUp) {
  struct Step {
    std::uint64_t offset;
    std::string bytes;  // empty: the writer says everything before offset is settled
  };
  const std::string data = RandomBytes(300 * 1024, 7);
  const std::string tooMuch = RandomBytes(17 * 1024 * 1024, 8);
  // In the header case, bytes 2 to 5 are written as "0000", the data follows at 6, then bytes 2 to
  // 5 are written again as "CRC!" before the end settles, so the file holds "PK", "CRC!" and the
  // data. Writing over settled bytes, a gap at bytes 2 and 3, an end left unsettled, or 17 MiB
  // held while byte 0 is still open, each give no result.
  const struct {
    const char* what;
    std::vector<Step> steps;
    std::optional<std::string> file;  // what the steps leave in the file; nothing: given up
  } cases[] = {
      {"nothing written", {}, ""},
      {"pieces settled as written", {{0, "head"}, {4, ""}, {4, data}, {4 + data.size(), ""}}, "head" + data},
      {"a header filled in after its data",
       {{0, "PK"}, {2, ""}, {2, "0000"}, {6, data}, {2, "CRC!"}, {6 + data.size(), ""}},
       "PKCRC!" + data},
      {"settled bytes written over", {{0, "abcd"}, {4, ""}, {1, "x"}, {4, ""}}, std::nullopt},
      {"a gap", {{0, "ab"}, {4, "cd"}, {6, ""}}, std::nullopt},
      {"the end never settled", {{0, "abcd"}, {2, ""}}, std::nullopt},
      {"too much waiting", {{0, "h"}, {1, tooMuch}, {0, "H"}, {1 + tooMuch.size(), ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DigestWhileWritten digest;
    for (const Step& step : c.steps) {
      if (step.bytes.empty()) digest.Settled(step.offset);
      else digest.Written(step.offset, step.bytes.data(), step.bytes.size());
    }
    const std::optional<FileDigest> result = digest.Result();
    ASSERT_EQ(result.has_value(), c.file.has_value());
    if (!c.file) continue;
    // The same bytes written to a file and read back by DigestFile give the expected MD5, CRC and
    // size.
    const fs::path file = scratch / "written.bin";
    test::WriteFile(file, *c.file);
    const FileDigest expected = DigestFile(file);
    EXPECT_EQ(result->md5, expected.md5);
    EXPECT_EQ(result->crc, expected.crc);
    EXPECT_EQ(result->size, expected.size);
  }
}

TEST(PackagePassword, ThirtyTwoUpperHexCharactersFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const std::string password = NewPackagePassword();
    ASSERT_EQ(password.size(), 32u) << password;
    EXPECT_TRUE(std::all_of(password.begin(), password.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    })) << password;
    seen.insert(password);
  }
  // 32 hex characters hold 128 bits, so any repeat among 500 would mean the passwords are not
  // fresh.
  EXPECT_EQ(seen.size(), 500u);
}

}  // namespace
}  // namespace tbm
