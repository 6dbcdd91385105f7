#include "core/AppLog.h"

#include <cstdio>
#include <ctime>
#include <string_view>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "core/CommUtil.h"
#include "core/Gbk.h"
#include "core/Paths.h"

namespace tbm {

namespace {

std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  const std::tm local = LocalTimeOf(now);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S ", &local);
  return buffer;
}

// The log names the person's projects and folders: a new log is the owner's alone. created
// tells whether this call made the file (and so owes it the banner).
int OpenLogForAppending(const std::filesystem::path& logFile, bool& created) {
#if defined(_WIN32)
  const auto openLog = [&](int flags) {
    int fd = -1;
    _wsopen_s(&fd, logFile.c_str(), flags | _O_WRONLY | _O_APPEND | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    return fd;
  };
  const int fd = openLog(_O_CREAT | _O_EXCL);
#else
  const auto openLog = [&](int flags) {
    return ::open(logFile.c_str(), flags | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
  };
  const int fd = openLog(O_CREAT | O_EXCL);
#endif
  created = fd >= 0;
  return created ? fd : openLog(0);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
#if defined(_WIN32)
    const int written = _write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
#else
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
#endif
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

bool WriteAppLogTo(const std::filesystem::path& logFile, const std::string& text) {
  if (logFile.empty()) return false;
  bool created = false;
  const int fd = OpenLogForAppending(logFile, created);
  if (fd < 0) return false;
  std::string entry;
  if (created) {
    const std::string rule(46, '=');
    entry = rule + "\r\n" + std::string(13, ' ') + "程序日志输出文件" + "\r\n" + rule + "\r\n";
  }
  // Texts carry names from outside (a bid's folder, a file of a tender): a line break in one
  // must not start what reads as an entry of its own.
  entry += "\r\n\r\n" + LocalTimeText() + " " + EscapeControlCharacters(text, Backslashes::Keep);
  // One write per entry: entries of processes logging at once do not interleave.
  const bool written = WriteAll(fd, Utf8ToGbk(entry));
#if defined(_WIN32)
  const bool closed = _close(fd) == 0;
#else
  const bool closed = ::close(fd) == 0;
#endif
  return written && closed;
}

bool LogShownError(const std::filesystem::path& logFile, const std::string& errorText) {
  return WriteAppLogTo(logFile, "错误：" + errorText);
}

TimedLogEntry::TimedLogEntry(std::filesystem::path logFile, std::string operation, std::filesystem::path file)
    : logFile_(std::move(logFile)), operation_(std::move(operation)), file_(std::move(file)) {}

TimedLogEntry::~TimedLogEntry() {
  if (logFile_.empty()) return;
  const char* outcome = std::uncaught_exceptions() > exceptionsAtStart_ ? "中断" : completed_ ? "完成" : "未完成";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char duration[64];
  std::snprintf(duration, sizeof duration, "%.2f", seconds);
  std::string text = operation_ + "：" + PathToUtf8(file_);
  if (!target_.empty()) text += " → " + PathToUtf8(target_);
  WriteAppLogTo(logFile_, text + "（" + outcome + "，用时 " + duration + " 秒）");
}

ProgramRunLog::ProgramRunLog(std::filesystem::path logFile, std::string program, const std::string& version)
    : logFile_(std::move(logFile)), program_(std::move(program)) {
  WriteAppLogTo(logFile_, "程序启动：" + program_ + "（版本 " + version + "）");
}

ProgramRunLog::~ProgramRunLog() {
  WriteAppLogTo(logFile_, "程序结束：" + program_ + (status_ >= 0 ? "，退出码 " + std::to_string(status_) : ""));
}

}  // namespace tbm
