#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "core/AtomicFile.h"
#include "core/WrittenBytes.h"
#include "core/zip/Archive.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

class WrittenBytesTest : public ::testing::Test {
 protected:
  void SetUp() override { scratch = test::NewScratchFolder(); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  }
  fs::path scratch;
};

// An archive written with its record compares equal to itself, and any change of the file
// after writing is found: a bit in a header filled in after its data, in the middle of a long
// entry, in the central directory at the end, a byte missing or one too many.
TEST_F(WrittenBytesTest, AFileComparesEqualOnlyWhileItHoldsWhatWasWritten) {
  const fs::path base = scratch / "base";
  std::mt19937 random(7);
  std::string large(3 * 1024 * 1024 + 17, '\0');
  for (char& c : large) c = static_cast<char>(random());
  WriteFile(base / "large.bin", large);
  WriteFile(base / "small.xml", "<a>" + std::string(2000, 'x') + "</a>");
  WriteFile(base / "名字.txt", "short");

  const fs::path archive = scratch / "out.zip";
  WrittenBytes written;
  {
    AtomicFile out(archive);
    ZipFiles({"small.xml", "large.bin", "名字.txt"}, base, out, "secret", {}, written);
    out.Commit();
  }
  ASSERT_TRUE(written.Comparable());
  EXPECT_EQ(written.Size(), fs::file_size(archive));
  EXPECT_EQ(written.DifferenceIn(archive), std::nullopt);
  const std::string bytes = ReadFile(archive);

  struct Case {
    const char* name;
    std::function<std::string(std::string)> change;
  };
  const auto flipAt = [](std::size_t at) {
    return [at](std::string b) {
      b[at] ^= 0x10;
      return b;
    };
  };
  const std::size_t largeHeader = bytes.find(std::string("large.bin")) - 30;
  const Case cases[] = {
      {"the CRC of the first local header", flipAt(14)},
      {"the sizes of the large entry's local header", flipAt(largeHeader + 18)},
      {"the middle of the large entry", flipAt(largeHeader + large.size() / 2)},
      {"the end record", flipAt(bytes.size() - 10)},
      {"a byte missing", [](std::string b) { return b.substr(0, b.size() - 1); }},
      {"a byte too many", [](std::string b) { return b + "x"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(archive, c.change(bytes));
    EXPECT_NE(written.DifferenceIn(archive), std::nullopt);
  }
  WriteFile(archive, bytes);
  EXPECT_EQ(written.DifferenceIn(archive), std::nullopt);
}

// Bytes written over a long piece, of which only the CRC is kept, or past the end, cannot be
// compared afterwards; the record says so instead of passing or failing the file.
TEST_F(WrittenBytesTest, OverwritingWhatIsKeptOnlyByItsCrcMakesTheRecordIncomparable) {
  const std::string header(40, 'h'), data(4096, 'd');
  WrittenBytes overHeader;
  overHeader.Written(0, header.data(), header.size());
  overHeader.Written(header.size(), data.data(), data.size());
  overHeader.Written(10, "xy", 2);
  EXPECT_TRUE(overHeader.Comparable());
  WriteFile(scratch / "f", header.substr(0, 10) + "xy" + header.substr(12) + data);
  EXPECT_EQ(overHeader.DifferenceIn(scratch / "f"), std::nullopt);

  WrittenBytes overData = overHeader;
  overData.Written(header.size() + 100, "xy", 2);
  EXPECT_FALSE(overData.Comparable());
  EXPECT_NE(overData.DifferenceIn(scratch / "f"), std::nullopt);

  WrittenBytes gap;
  gap.Written(0, header.data(), header.size());
  gap.Written(header.size() + 1, "x", 1);
  EXPECT_FALSE(gap.Comparable());
}

}  // namespace
}  // namespace tbm
