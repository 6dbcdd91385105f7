#pragma once
// Watching the processes a test had started (by their ids), to check that none survives.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace tbm::test {

// Whether the process still runs: kill(pid, 0) finds it and it is not a finished process
// waiting to be reaped by whoever inherited it.
inline bool Running(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  const std::string stat = ReadFile(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// The process ids a stand-in program wrote into the file, white space between them.
inline std::vector<pid_t> ReadPids(const std::filesystem::path& file) {
  std::vector<pid_t> pids;
  std::istringstream in(ReadFile(file));
  for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// Waits (up to five seconds) until the file lists at least count process ids.
inline std::vector<pid_t> WaitForPids(const std::filesystem::path& file, std::size_t count) {
  for (int i = 0; i < 500; ++i) {
    auto pids = ReadPids(file);
    if (pids.size() >= count) return pids;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

}  // namespace tbm::test
