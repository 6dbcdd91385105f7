#include "viewers/ChildProcess.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
extern char** environ;
#endif

namespace tbm {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// How long the processes of a killed group may take to disappear.
constexpr auto kReapLimit = std::chrono::seconds(10);

bool IsExecutableFile(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
#if defined(_WIN32)
  return true;
#else
  return access(file.c_str(), X_OK) == 0;
#endif
}

#if defined(__linux__)
// State and process group of a process from /proc/PID/stat ("pid (comm) S ppid pgrp ..."; the
// command name may hold spaces and parentheses, so the fields are read after the last ')').
bool ReadProcessState(const fs::path& statFile, char& state, long& group) {
  std::ifstream in(statFile);
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char* end = nullptr;
  state = line[close + 2];
  const char* fields = line.c_str() + close + 3;
  std::strtol(fields, &end, 10);          // ppid
  group = std::strtol(end, nullptr, 10);  // pgrp
  return true;
}

bool Running(char state) { return state != 'Z' && state != 'X' && state != 'x'; }
#endif

}  // namespace

std::optional<fs::path> FindProgram(const fs::path& program) {
  if (program.empty()) return std::nullopt;
  if (program.has_parent_path()) {
    if (IsExecutableFile(program)) return program;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
#if defined(_WIN32)
  constexpr char kSeparator = ';';
#else
  constexpr char kSeparator = ':';
#endif
  while (!folders.empty()) {
    const auto end = folders.find(kSeparator);
    const std::string_view folder = folders.substr(0, end);
    folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    // An empty entry would mean the current folder: a program is never taken from there.
    if (folder.empty()) continue;
    fs::path candidate = fs::path(std::string(folder)) / program;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

#if defined(_WIN32)

// Office previews on Windows would run the child in a job object; not built yet.
ChildResult RunChild(const ChildRun&, const std::function<bool()>&) {
  ChildResult result;
  result.startError = ENOSYS;
  return result;
}

#else

namespace {

// Whether a process of the group is still running: processes that ended but were not reaped
// yet (by whoever inherited them) do not count.
bool ProcessGroupAlive(pid_t processGroup) {
#if defined(__linux__)
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = 0;
    long group = 0;
    if (ReadProcessState(it->path() / "stat", state, group) && group == processGroup && Running(state)) return true;
  }
  return false;
#else
  return kill(-processGroup, 0) == 0 || errno == EPERM;
#endif
}

struct Descriptor {
  int fd = -1;
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// In the child between fork and exec: only async-signal-safe calls. Never returns.
[[noreturn]] void ExecChild(char* const* argv, int input, int output, int errorPipe, pid_t parent) {
  setpgid(0, 0);
#if defined(__linux__)
  // Should the program die without ending the child, the kernel ends it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
#endif
  dup2(input, STDIN_FILENO);
  dup2(output, STDOUT_FILENO);
  dup2(output, STDERR_FILENO);
#if defined(SYS_close_range) && defined(__linux__)
  // Descriptors of the program that were opened without close-on-exec stay out of the child.
  syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT})
    sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(argv[0], argv, environ);
  const int error = errno;
  [[maybe_unused]] auto written = write(errorPipe, &error, sizeof error);
  _exit(127);
}

// Kills the group while its leader is not reaped yet (so the group's number cannot have been
// given to anyone else), reaps the leader and waits until the rest of the group is gone.
int EndGroupAndReap(pid_t pid) {
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const auto limit = Clock::now() + kReapLimit;
  while (ProcessGroupAlive(pid) && Clock::now() < limit) {
    kill(-pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

}  // namespace

ChildResult RunChild(const ChildRun& run, const std::function<bool()>& shouldStop) {
  ChildResult result;
  // Everything the child needs is made before fork.
  std::vector<std::string> texts;
  texts.push_back(run.program.string());
  texts.insert(texts.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  Descriptor input(open("/dev/null", O_RDONLY | O_CLOEXEC));
  Descriptor output(run.outputFile.empty()
                        ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                        : open(run.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  int pipeEnds[2];
  if (input.fd < 0 || output.fd < 0 || pipe2(pipeEnds, O_CLOEXEC) != 0) {
    result.startError = errno;
    return result;
  }
  Descriptor errorRead(pipeEnds[0]), errorWrite(pipeEnds[1]);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) ExecChild(argv.data(), input.fd, output.fd, errorWrite.fd, parent);
  if (pid < 0) {
    result.startError = errno;
    return result;
  }
  setpgid(pid, pid);  // also here, so the group exists before anything is sent to it
  close(errorWrite.fd);
  errorWrite.fd = -1;

  // The pipe closes on a successful exec; a failed one writes its error number first.
  int error = 0;
  ssize_t got;
  while ((got = read(errorRead.fd, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof error)) {
    EndGroupAndReap(pid);
    result.startError = error;
    return result;
  }

  const auto deadline = Clock::now() + run.timeout;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT: the leader stays unreaped until its group has been dealt with.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      result.outcome = ChildResult::Outcome::Exited;
      break;
    }
    if (shouldStop && shouldStop()) {
      result.outcome = ChildResult::Outcome::Stopped;
      break;
    }
    if (Clock::now() >= deadline) {
      result.outcome = ChildResult::Outcome::TimedOut;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  const int status = EndGroupAndReap(pid);
  if (result.outcome == ChildResult::Outcome::Exited) result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

#endif

}  // namespace tbm
