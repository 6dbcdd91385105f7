#include "core/AppLog.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>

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

}  // namespace

bool WriteAppLogTo(const std::filesystem::path& logFile, const std::string& text) {
  if (logFile.empty()) return false;
  std::error_code ec;
  bool isNew = !std::filesystem::exists(logFile, ec);
  std::ofstream out(logFile, std::ios::binary | std::ios::app);
  if (!out) return false;
  if (isNew) {
    const std::string rule(46, '=');
    std::string banner = rule + "\r\n" + std::string(13, ' ') + "程序日志输出文件" + "\r\n" + rule + "\r\n";
    out << Utf8ToGbk(banner);
  }
  out << Utf8ToGbk("\r\n\r\n" + LocalTimeText() + " " + text);
  out.flush();
  return static_cast<bool>(out);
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
