#pragma once
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>

namespace tbm {

// Appends one entry to the application log (GBK): a new file starts with the 127-byte
// banner; each entry is "\r\n\r\n", "yyyy-mm-dd hh:nn:ss ", " " and the text. Returns false
// when the file cannot be written; nothing is reported.
//
// What the log is for: where the program started and ended, each error the person was shown
// by the general error report, and each open, save, conversion and generation. Never a PIN,
// a password or a sealed password.
bool WriteAppLogTo(const std::filesystem::path& logFile, const std::string& text);

// The entry for an error the general error report shows the person.
bool LogShownError(const std::filesystem::path& logFile, const std::string& errorText);

// One entry for an operation run for the person, written when this goes out of scope: the
// operation, its file (and target), how it ended and how long it took, for example
// "保存投标书：/bids/甲.tbt（完成，用时 1.25 秒）". It ended "完成" after Finished(true),
// "中断" when an exception leaves the scope (the error report logs the error itself), else
// "未完成" (refused, declined or stopped by the person). An empty logFile logs nothing.
class TimedLogEntry {
 public:
  TimedLogEntry(std::filesystem::path logFile, std::string operation, std::filesystem::path file);
  ~TimedLogEntry();
  TimedLogEntry(const TimedLogEntry&) = delete;
  TimedLogEntry& operator=(const TimedLogEntry&) = delete;

  // The file the operation writes, once it is known.
  void SetTarget(std::filesystem::path target) { target_ = std::move(target); }
  // Returns completed, so a result can be recorded where it is used.
  bool Finished(bool completed) {
    completed_ = completed;
    return completed;
  }
  // Nothing happened worth a line (the person chose not to run it after all).
  void Dismiss() { logFile_.clear(); }

 private:
  std::filesystem::path logFile_;
  std::string operation_;
  std::filesystem::path file_;
  std::filesystem::path target_;
  bool completed_ = false;
  int exceptionsAtStart_ = std::uncaught_exceptions();
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The start of a program run, logged at once ("程序启动：tbm（版本 1.0.0.120）"), and its end,
// logged when this goes out of scope ("程序结束：tbm，退出码 0").
class ProgramRunLog {
 public:
  ProgramRunLog(std::filesystem::path logFile, std::string program, const std::string& version);
  ~ProgramRunLog();
  ProgramRunLog(const ProgramRunLog&) = delete;
  ProgramRunLog& operator=(const ProgramRunLog&) = delete;

  // Records the exit status and returns it: `return run.Exit(app.exec());`.
  int Exit(int status) {
    status_ = status;
    return status;
  }

 private:
  std::filesystem::path logFile_;
  std::string program_;
  int status_ = -1;
};

}  // namespace tbm
