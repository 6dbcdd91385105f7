#pragma once
// Shared helpers of the tests: a private scratch folder per test and an application context
// living in it, so no test touches the user's settings or another test's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/AppContext.h"
#include "core/Gbk.h"
#include "core/Progress.h"
#include "workspace/WorkspaceSetup.h"

namespace tbm::test {

namespace fs = std::filesystem;

inline fs::path NewScratchFolder() {
  const char* base = std::getenv("TBM_TEST_TMP");
  fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path() / "tbm-tests";
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  for (char& c : name)
    if (c == '/') c = '_';
  std::random_device rd;
  fs::path folder = root / (name + "-" + std::to_string(rd()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

inline std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

// A moment of the local clock, for models that stamp local times.
inline std::chrono::system_clock::time_point LocalMoment(int year, int month, int day, int hour, int minute,
                                                         int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Runs a shell command and returns its exit status and standard output.
struct CommandResult {
  int status;
  std::string output;
};
inline CommandResult RunCommand(const std::string& command) {
  CommandResult result{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Incompressible bytes, the same for the same seed.
inline std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

// Text that deflate shrinks well, with Chinese in it, as bills of quantities are.
inline std::string TextBytes(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line)
    text += "<item no=\"" + std::to_string(line) + "\">土方开挖 excavation, unit m3, quantity " +
            std::to_string(line * 37 % 1000) + "</item>\n";
  text.resize(size);
  return text;
}

// Every progress report of an operation, in order.
struct ProgressLog {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  OperationControl Control() {
    OperationControl control;
    control.progress = [this](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); };
    return control;
  }
  // Every call names the same total, done never goes back, and the last call is complete.
  void Check(std::uint64_t expectedTotal) const {
    ASSERT_FALSE(calls.empty());
    std::uint64_t previous = 0;
    std::size_t between = 0;
    for (const auto& [done, total] : calls) {
      EXPECT_EQ(total, expectedTotal);
      EXPECT_GE(done, previous);
      EXPECT_LE(done, total);
      if (done > 0 && done < total) ++between;
      previous = done;
    }
    EXPECT_EQ(calls.front().first, 0u);
    EXPECT_EQ(calls.back().first, expectedTotal);
    EXPECT_GE(between, 3u) << "no progress in between";
  }
};

// Every file below a folder, by its path relative to the folder ("a/b.txt").
inline std::set<std::string> FilesBelow(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(folder).generic_string());
  return files;
}

// Makes every save of a file fail, also for root, until Lift: the file waits aside and a
// folder that is not empty takes its place, so no new content can be renamed over it.
class SaveBlocker {
 public:
  explicit SaveBlocker(fs::path file) : file_(std::move(file)), aside_(fs::path(file_) += ".aside") {
    fs::rename(file_, aside_);
    fs::create_directory(file_);
    std::ofstream(file_ / "blocker") << "x";
  }
  ~SaveBlocker() { Lift(); }
  SaveBlocker(const SaveBlocker&) = delete;
  SaveBlocker& operator=(const SaveBlocker&) = delete;
  // Puts the file back as it was.
  void Lift() {
    if (lifted_) return;
    lifted_ = true;
    fs::remove_all(file_);
    fs::rename(aside_, file_);
  }

 private:
  fs::path file_, aside_;
  bool lifted_ = false;
};

inline std::string Quote(const fs::path& path) {
  std::string text = path.string(), out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The application log's entries in UTF-8, without their time stamps and with every duration
// written "用时 N 秒".
inline std::vector<std::string> LogEntries(const fs::path& logFile) {
  const std::string text = GbkToUtf8(ReadFile(logFile));
  const std::string separator = "\r\n\r\n";
  const size_t stamp = std::string("yyyy-mm-dd hh:nn:ss  ").size();
  const std::string rule(46, '=');
  const size_t bannerEnd = text.find(rule + "\r\n", text.find("程序日志输出文件"));
  std::vector<std::string> entries;
  if (bannerEnd == std::string::npos) return entries;
  for (size_t at = text.find(separator, bannerEnd + rule.size() + 2); at != std::string::npos;) {
    const size_t next = text.find(separator, at + separator.size());
    const std::string entry = text.substr(at + separator.size(), next - at - separator.size());
    entries.push_back(std::regex_replace(entry.substr(std::min(stamp, entry.size())),
                                         std::regex("用时 [0-9]+\\.[0-9]{2} 秒"), "用时 N 秒"));
    at = next;
  }
  return entries;
}

// A test with its own scratch folder and an application context in scratch/app, made before
// the fixture's members so they can use it.
class AppTest : public ::testing::Test {
 protected:
  AppTest() : scratch(NewScratchFolder()), context_(InitApplication(scratch / "app")), app(*context_) {}
  // The context's folders, archive password and settings, as the program hands them out.
  WorkspaceSetup Workspace() const { return WorkspaceSetupOf(app); }

  fs::path scratch;

 private:
  std::unique_ptr<AppContext> context_;

 protected:
  AppContext& app;
};

}  // namespace tbm::test
