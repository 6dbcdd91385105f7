// The limits that keep an archive from expanding without bound (ZIP bombs): what the settings
// hold, and that each reader refuses an archive past a limit, or one whose declared sizes lie,
// with a message naming the entry and the limit.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "core/zip/Archive.h"
#include "core/zip/ArchiveLimits.h"
#include "core/zip/ArchiveStream.h"
#include "support/RawZip.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::RandomBytes;
using test::RawEntry;
using test::WriteFile;
using test::WriteRawZip;

constexpr std::uint64_t kMB = 1024 * 1024;

TEST(ArchiveLimitsSettings, DefaultsHoldRealBidsAndTheSettingsFileOverridesThem) {
  const ArchiveLimits defaults;
  EXPECT_EQ(defaults.maxRatio, 500u);
  EXPECT_EQ(defaults.ratioFreeSize, 16 * kMB);
  EXPECT_EQ(defaults.maxTotalSize, 16384 * kMB);
  EXPECT_EQ(defaults.maxEntries, 100000u);
  EXPECT_EQ(defaults.maxTotalRatio, 50u);
  EXPECT_EQ(defaults.totalRatioFreeSize, 64 * kMB);

  const fs::path scratch = test::NewScratchFolder();
  struct Case {
    const char* ini;
    std::uint64_t ratio, total, entries;
  };
  const Case cases[] = {
      {"", 500, 16384 * kMB, 100000},
      {"[Archive]\nMaxRatio=50\nMaxTotalMB=2\nMaxEntries=7\n", 50, 2 * kMB, 7},
      {"[Archive]\nMaxRatio=0\nMaxTotalMB=-5\nMaxEntries=many\n", 500, 16384 * kMB, 100000},
      {"[Archive]\nMaxTotalMB=99999999999999\n", 500, ~std::uint64_t{0}, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    WriteFile(scratch / "tbm.ini", c.ini);
    IniFile ini(scratch / "tbm.ini");
    const ArchiveLimits limits = ArchiveLimitsOf(&ini);
    EXPECT_EQ(limits.maxRatio, c.ratio);
    EXPECT_EQ(limits.maxTotalSize, c.total);
    EXPECT_EQ(limits.maxEntries, c.entries);
    EXPECT_EQ(limits.ratioFreeSize, defaults.ratioFreeSize);
  }
  WriteFile(scratch / "tbm.ini", "[Archive]\nMaxTotalRatio=30\n");
  IniFile ini(scratch / "tbm.ini");
  EXPECT_EQ(ArchiveLimitsOf(&ini).maxTotalRatio, 30u);
}

// Extraction asks for the room its files need before it writes anything; a folder not made yet
// is asked about on the disk of the nearest one above it.
TEST(ArchiveLimitsRoom, TooLittleFreeSpaceIsRefusedWithWhatIsNeededAndFree) {
  const fs::path scratch = test::NewScratchFolder();
  const std::uintmax_t available = fs::space(scratch).available;
  EXPECT_NO_THROW(CheckRoomFor("a.zip", scratch / "not" / "made", 1 * kMB));
  try {
    CheckRoomFor("a.zip", scratch / "not" / "made", available + 1024 * kMB);
    ADD_FAILURE() << "no refusal";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.Kind(), ErrorKind::ArchiveNoRoom);
    EXPECT_EQ(std::string(e.what()).rfind("磁盘空间不足，已拒绝解压：a.zip（需要 ", 0), 0u) << e.what();
  }
  EXPECT_FALSE(fs::exists(scratch / "not"));
}

// A stream of the file in pieces.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const fs::path& file) : in_(file, std::ios::binary) {}
  std::size_t Read(char* data, std::size_t size) override {
    in_.read(data, static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::ifstream in_;
};

// Each way of reading an archive, with the bytes its sink was handed.
struct Reader {
  const char* name;
  std::function<void(const fs::path& archive, const fs::path& out, const ArchiveLimits&, std::uint64_t& handed)> read;
};

const Reader kReaders[] = {
    {"UnzipAll", [](const fs::path& archive, const fs::path& out, const ArchiveLimits& limits,
                    std::uint64_t&) { UnzipAll(archive, out, "*.*", "", {}, {}, limits); }},
    {"ReadArchiveEntries",
     [](const fs::path& archive, const fs::path&, const ArchiveLimits& limits, std::uint64_t& handed) {
       ReadArchiveEntries(
           archive, "", [&](const std::string&, const char*, std::size_t size) { handed += size; }, {}, {}, limits);
     }},
    {"ReadArchiveStream",
     [](const fs::path& archive, const fs::path&, const ArchiveLimits& limits, std::uint64_t& handed) {
       FileSource source(archive);
       ReadArchiveStream(
           source, PathToUtf8(archive), "", [&](const std::string&, const char*, std::size_t size) { handed += size; },
           [](std::uint64_t) {}, limits);
     }},
    {"UnzipStream",
     [](const fs::path& archive, const fs::path& out, const ArchiveLimits& limits, std::uint64_t&) {
       FileSource source(archive);
       UnzipStream(source, PathToUtf8(archive), out, "", {}, limits);
     }},
};

TEST(ArchiveLimitsReading, EveryReaderRefusesWhatPassesALimitOrLiesAboutItsSize) {
  const fs::path scratch = test::NewScratchFolder();
  ArchiveLimits limits;
  limits.maxRatio = 100;
  limits.ratioFreeSize = 1 * kMB;
  limits.maxTotalSize = 3 * kMB;
  limits.maxEntries = 4;
  limits.maxTotalRatio = 10;
  limits.totalRatioFreeSize = 1 * kMB;
  const std::string zeros(2 * kMB, '\0');
  const std::string random = RandomBytes(1200 * 1024, 7);

  struct Case {
    const char* label;
    std::vector<RawEntry> entries;
    std::string message;                // "{}" stands for the archive
    std::uint64_t handedAtMost = 0;     // content bytes a reader may see before it stops
    std::string catalogueMessage = {};  // where the readers of the catalogue say something else
  };
  const Case cases[] = {
      {"compressed beyond the ratio",
       {{"a.txt", "small"}, {"炸弹.xml", zeros, test::kUtf8Flag, 0, 0, true}},
       "压缩包中的文件压缩比异常，可能是恶意构造的压缩包，已拒绝解压：{} 中的 炸弹.xml（解压后超过压缩数据的 100 倍）",
       5},
      {"total past the limit",
       {{"1.pdf", random}, {"2.pdf", random}, {"3.pdf", random}},
       "压缩包解压后的总大小超过限制，已拒绝解压：{} 中的 3.pdf（超过 3 MB）",
       2 * random.size()},
      {"too many entries",
       {{"1", "1"}, {"2", "2"}, {"d/", ""}, {"3", "3"}, {"4", "4"}},
       "压缩包中的文件个数超过限制，已拒绝解压：{}（超过 4 个）",
       3},
      // Declared small enough to pass every limit, the content inflates far beyond it.
      {"content longer than declared",
       {{"a.txt", "small"}, {"lie.xml", zeros, 0, 0, 0, true, 1000}},
       "压缩包已损坏，文件长度不符：{} 中的 lie.xml",
       5 + 1000},
      {"content shorter than declared",
       {{"short.txt", "short", 0, 0, 0, true, 900 * 1024}},
       "压缩包已损坏，文件长度不符：{} 中的 short.txt",
       5},
      // Each entry small enough to compress any amount, together far past the whole
      // archive's ratio.
      {"whole archive beyond its ratio",
       {{"a.bin", std::string(kMB, '\0'), 0, 0, 0, true}, {"b.bin", std::string(kMB, '\0'), 0, 0, 0, true}},
       "压缩包的压缩比异常，可能是恶意构造的压缩包，已拒绝解压：{}（解压后超过压缩数据的 10 倍）",
       kMB},
      {"one name twice",
       {{"config.xml", "<a/>"}, {"config.xml", "<b/>"}},
       "压缩包中有重名的文件，无法确定使用哪一个：{} 中的 config.xml",
       4,
       // libzip refuses the catalogue as a whole
       "压缩包中有重名的文件，无法确定使用哪一个：{}"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path archive = scratch / ("case" + std::to_string(n++) + ".zip");
    WriteRawZip(archive, c.entries);
    for (const Reader& reader : kReaders) {
      SCOPED_TRACE(std::string(c.label) + " / " + reader.name);
      const bool catalogue = std::string(reader.name).find("Stream") == std::string::npos;
      std::string message = catalogue && !c.catalogueMessage.empty() ? c.catalogueMessage : c.message;
      message.replace(message.find("{}"), 2, PathToUtf8(archive));
      const fs::path out = scratch / "out";
      fs::remove_all(out);
      std::uint64_t handed = 0;
      try {
        reader.read(archive, out, limits, handed);
        ADD_FAILURE() << "accepted";
      } catch (const ArchiveError& e) {
        EXPECT_EQ(e.what(), message);
      }
      EXPECT_LE(handed, c.handedAtMost);
      // No file past the limit, and no part of one, was written.
      if (!fs::exists(out)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (entry.is_regular_file()) {
          EXPECT_LE(entry.file_size(), random.size()) << entry.path();
        }
      }
    }
  }
}

TEST(ArchiveLimitsReading, AnArchiveJustWithinTheLimitsIsRead) {
  const fs::path scratch = test::NewScratchFolder();
  ArchiveLimits limits;
  limits.maxRatio = 100;
  limits.ratioFreeSize = 1 * kMB;
  limits.maxEntries = 3;
  const std::string zeros(1 * kMB, '\0');  // any ratio up to the free size
  const std::string text = test::TextBytes(3 * kMB);
  limits.maxTotalSize = zeros.size() + text.size() + 1;
  const fs::path archive = scratch / "fits.zip";
  WriteRawZip(archive, {{"zeros.bin", zeros, 0, 0, 0, true}, {"text.xml", text, 0, 0, 0, true}, {"d/", ""}});
  for (const Reader& reader : kReaders) {
    SCOPED_TRACE(reader.name);
    const fs::path out = scratch / "out";
    fs::remove_all(out);
    std::uint64_t handed = 0;
    EXPECT_NO_THROW(reader.read(archive, out, limits, handed));
    if (handed) {
      EXPECT_EQ(handed, zeros.size() + text.size());
    } else {
      EXPECT_EQ(fs::file_size(out / "text.xml"), text.size());
    }
  }
}

}  // namespace
}  // namespace tbm
