#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/Errors.h"
#include "core/Paths.h"
#include "core/zip/Archive.h"
#include "core/zip/ArchiveStream.h"
#include "core/zip/Packing.h"
#include "support/RawZip.h"
#include "support/TestSupport.h"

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

// A file read in small, uneven pieces, as a pipe delivers them.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const fs::path& file) : in_(file, std::ios::binary) {}
  std::size_t Read(char* data, std::size_t size) override {
    in_.read(data, static_cast<std::streamsize>(std::min<std::size_t>(size, 7777)));
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::ifstream in_;
};

struct Streamed {
  std::vector<std::string> names;
  std::map<std::string, std::string> contents;
};

Streamed Stream(ByteSource& source, const std::string& password) {
  Streamed result;
  std::string current;
  result.names = ReadArchiveStream(
      source, "bid.zip", password,
      [&](const std::string& name, const char* data, std::size_t size) {
        if (data) current.append(data, size);
        else result.contents[name] = std::move(current), current.clear();
      },
      [](std::uint64_t) {});
  return result;
}

Streamed StreamFile(const fs::path& archive, const std::string& password) {
  FileSource source(archive);
  return Stream(source, password);
}

class ArchiveStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = test::NewScratchFolder();
    base = scratch / "base";
    for (const auto& [name, content] : files) WriteFile(base / PathFromUtf8(name), content), names.push_back(name);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  }
  void ExpectAllFiles(const Streamed& streamed) {
    ASSERT_EQ(streamed.contents.size(), files.size());
    for (const auto& [name, content] : files) EXPECT_TRUE(streamed.contents.at(name) == content) << name;
  }

  const std::vector<std::pair<std::string, std::string>> files = {
      {"config.xml", TextBytes(40000)},
      {"技术标/报告.pdf", RandomBytes(600 * 1024, 1)},
      {"附件/한국.txt", "flagged UTF-8 name"},
      {"empty.txt", ""},
  };
  std::vector<std::string> names;
  fs::path scratch, base;
};

// What our writer makes, with and without a password and in the ZIP64 forms, reads front to
// back to the same files and names as from the file.
TEST_F(ArchiveStreamTest, ReadsOurArchivesAsTheyArrive) {
  for (bool zip64 : {false, true}) {
    const ZipLimits limits = zip64 ? ZipLimits{5000, 2} : ZipLimits{};
    for (const std::string password : {"", kPassword.c_str()}) {
      SCOPED_TRACE(std::string(zip64 ? "ZIP64, " : "") + "password '" + password + "'");
      const fs::path archive = scratch / "bid.zip";
      ASSERT_TRUE(ZipFilesWithLimits(limits, names, base, archive, password));
      Streamed streamed = StreamFile(archive, password);
      ExpectAllFiles(streamed);
      EXPECT_EQ(streamed.names, ListArchiveEntries(archive));
    }
  }
}

TEST_F(ArchiveStreamTest, ReadsInfoZipArchivesAndRefusesWhatCannotBeStreamed) {
  if (RunCommand("command -v zip").status != 0) GTEST_SKIP() << "zip is not installed";
  const fs::path archive = scratch / "infozip.zip";
  // Info-ZIP stores names as the system's bytes without the UTF-8 flag: ASCII names only.
  auto made = RunCommand("cd " + Quote(base) + " && zip -q -P geheim " + Quote(archive) + " config.xml empty.txt");
  ASSERT_EQ(made.status, 0) << made.output;
  Streamed streamed = StreamFile(archive, "geheim");
  ASSERT_EQ(streamed.names, (std::vector<std::string>{"config.xml", "empty.txt"}));
  EXPECT_TRUE(streamed.contents["config.xml"] == files[0].second);
  EXPECT_EQ(streamed.contents["empty.txt"], "");

  // Written to a pipe, Info-ZIP tells the sizes only after the data.
  const fs::path piped = scratch / "piped.zip";
  made = RunCommand("cd " + Quote(base) + " && zip -q -r - config.xml | cat > " + Quote(piped));
  ASSERT_EQ(made.status, 0) << made.output;
  FileSource source(piped);
  EXPECT_THROW(Stream(source, ""), NotStreamableError);
}

// Damage, a wrong password and a directory that does not match the content all fail with
// an archive error naming the archive.
TEST_F(ArchiveStreamTest, DamageAndMismatchesAreFound) {
  const fs::path archive = scratch / "bid.zip";
  ASSERT_TRUE(ZipFiles(names, base, archive, kPassword));
  const std::string bytes = ReadFile(archive);
  const std::size_t directory = bytes.rfind(std::string("PK\x01\x02", 4), bytes.find(std::string("PK\x05\x06", 4)));
  const std::size_t firstCentral = bytes.find(std::string("PK\x01\x02", 4));

  struct Case {
    const char* label;
    std::size_t at;  // byte to change
    std::string password;
  };
  const Case cases[] = {
      {"content of the scan", bytes.find("报告") + 5000, kPassword},
      {"CRC recorded in the directory", firstCentral + 16, kPassword},
      {"size recorded in the directory", directory + 24, kPassword},
      {"wrong password", std::string::npos, "wrong"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string changed = bytes;
    if (c.at != std::string::npos) changed[c.at] = static_cast<char>(changed[c.at] ^ 0x21);
    const fs::path file = scratch / "changed.zip";
    WriteFile(file, changed);
    try {
      StreamFile(file, c.password);
      ADD_FAILURE() << "not found";
    } catch (const NotStreamableError& e) {
      ADD_FAILURE() << "reported as not streamable: " << e.what();
    } catch (const ArchiveError& e) {
      EXPECT_NE(std::string(e.what()).find("bid.zip"), std::string::npos) << e.what();
    }
  }
  WriteFile(scratch / "cut.zip", bytes.substr(0, bytes.size() / 2));
  EXPECT_THROW(StreamFile(scratch / "cut.zip", kPassword), ArchiveError);
}

// Content that does not match its CRC is reported as such by every reader, naming the archive
// and the entry; under a password it may also be a wrong one that passed the check byte.
TEST_F(ArchiveStreamTest, ACrcFailureSaysSoAndNamesArchiveAndEntry) {
  for (const std::string password : {"", kPassword.c_str()}) {
    SCOPED_TRACE("password '" + password + "'");
    const fs::path archive = scratch / "bid.zip";
    ASSERT_TRUE(ZipFiles({"技术标/报告.pdf"}, base, archive, password));
    // The scan does not deflate, so it is stored: a changed byte of its data changes the
    // content (and, under a password, what follows it), never the format.
    std::string bytes = ReadFile(archive);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x21);
    const fs::path changed = scratch / "changed.zip";
    WriteFile(changed, bytes);

    auto expectCrcMessage = [&](const ArchiveError& error, const std::string& archiveName) {
      const std::string message = error.what();
      EXPECT_NE(message.find("CRC 校验失败"), std::string::npos) << message;
      EXPECT_NE(message.find(archiveName), std::string::npos) << message;
      EXPECT_NE(message.find("技术标/报告.pdf"), std::string::npos) << message;
      EXPECT_EQ(message.find("密码错误") != std::string::npos, !password.empty()) << message;
      EXPECT_EQ(error.Kind(), password.empty() ? ErrorKind::EntryDamaged : ErrorKind::EntryDamagedOrWrongPassword);
      EXPECT_NE(error.File().find(archiveName), std::string::npos) << error.File();
      EXPECT_EQ(error.Entry(), "技术标/报告.pdf");
      EXPECT_EQ(error.Cause(), "CRC 校验失败");
    };
    struct Reader {
      const char* label;
      std::function<void()> read;
      std::string archiveName;
    };
    const Reader readers[] = {
        {"unpacking", [&] { UnzipAll(changed, scratch / "out", "*.*", password); }, "changed.zip"},
        {"reading entries", [&] { ReadArchiveEntries(changed, password, [](auto&&...) {}); }, "changed.zip"},
        {"reading front to back", [&] { StreamFile(changed, password); }, "bid.zip"},
    };
    for (const auto& reader : readers) {
      SCOPED_TRACE(reader.label);
      try {
        reader.read();
        ADD_FAILURE() << "not found";
      } catch (const ArchiveError& e) {
        expectCrcMessage(e, reader.archiveName);
      }
    }
  }
}

// The pipe carries an archive from one thread to the other; a reader that stops lets the
// writer run on, a writer that fails stops the reader.
TEST_F(ArchiveStreamTest, PipeHandsBytesFromOneThreadToAnother) {
  const fs::path archive = scratch / "bid.zip";
  ASSERT_TRUE(ZipFiles(names, base, archive, kPassword));
  const std::string bytes = ReadFile(archive);

  BytePipe pipe(64 * 1024);
  std::thread writer([&] {
    for (std::size_t at = 0; at < bytes.size(); at += 10000)
      pipe.Write(bytes.data() + at, std::min<std::size_t>(10000, bytes.size() - at));
    pipe.Close();
  });
  Streamed streamed = Stream(pipe, kPassword);
  writer.join();
  ExpectAllFiles(streamed);

  BytePipe stopped(1024);
  std::thread eager([&] {
    for (int i = 0; i < 100; ++i) stopped.Write(bytes.data(), 4096);  // more than fits: must not block
    stopped.Close();
  });
  char some[16];
  EXPECT_EQ(stopped.Read(some, sizeof some), sizeof some);
  stopped.StopReading();
  eager.join();

  BytePipe failing;
  std::thread failer([&] {
    failing.Write(bytes.data(), 100);
    failing.Fail();
  });
  EXPECT_THROW(Stream(failing, kPassword), BrokenPipeError);
  failer.join();
}

// Unpacking as the bytes arrive: the files appear complete, names that would leave the folder
// and links are refused, and a damaged entry leaves no part of itself.
TEST_F(ArchiveStreamTest, UnpackingAsTheBytesArriveKeepsTheRules) {
  const fs::path archive = scratch / "bid.zip";
  ASSERT_TRUE(ZipFiles(names, base, archive, kPassword));
  const fs::path out = scratch / "out";
  {
    FileSource source(archive);
    UnzipStream(source, "bid.zip", out, kPassword);
  }
  for (const auto& [name, content] : files) EXPECT_TRUE(ReadFile(out / PathFromUtf8(name)) == content) << name;

  const fs::path outside = scratch / "x.txt";
  constexpr std::uint32_t kUnixLink = 0120777u << 16;
  const test::RawEntry unsafe[] = {
      {"../x.txt", "evil"},
      {"a/../../x.txt", "evil"},
      {"C:/x.txt", "evil"},
      {"a\\b.txt", "evil"},
      {"link", "../../../etc", 0, 3, kUnixLink},
  };
  for (const auto& bad : unsafe) {
    SCOPED_TRACE(bad.name);
    const fs::path raw = scratch / "unsafe.zip";
    test::WriteStoredZip(raw, {{"ok.txt", "harmless"}, bad, {"later.txt", "harmless"}});
    const fs::path fresh = scratch / "fresh";
    fs::remove_all(fresh);
    FileSource source(raw);
    try {
      UnzipStream(source, "unsafe.zip", fresh, "");
      ADD_FAILURE() << "accepted";
    } catch (const ArchiveError& e) {
      EXPECT_NE(std::string(e.what()).find(bad.name), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(outside));
    for (const auto& entry : fs::recursive_directory_iterator(fresh)) {
      EXPECT_FALSE(entry.is_symlink()) << entry.path();
      EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
  }

  std::string bytes = ReadFile(archive);
  bytes[bytes.find("报告") + 9000] ^= 0x10;
  WriteFile(scratch / "damaged.zip", bytes);
  const fs::path damagedOut = scratch / "damaged";
  FileSource source(scratch / "damaged.zip");
  EXPECT_THROW(UnzipStream(source, "damaged.zip", damagedOut, kPassword), ArchiveError);
  for (const auto& entry : fs::recursive_directory_iterator(damagedOut))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  EXPECT_FALSE(fs::exists(damagedOut / PathFromUtf8("技术标/报告.pdf")));
}

}  // namespace
}  // namespace tbm
