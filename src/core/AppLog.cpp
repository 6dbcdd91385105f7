#include "core/AppLog.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <system_error>

#include "core/AppContext.h"
#include "core/CommUtil.h"
#include "core/Gbk.h"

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

bool WriteAppLog(const std::string& text) {
  if (!AppInitialised()) return false;
  return WriteAppLogTo(App().LogFile, text);
}

}  // namespace tbm
