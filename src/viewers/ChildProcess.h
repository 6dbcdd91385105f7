#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tbm {

// One run of an outside program, started without a shell: the arguments reach it exactly as
// given, none is interpreted.
struct ChildRun {
  std::filesystem::path program;     // an existing executable (see FindProgram); it is argv[0]
  std::vector<std::string> args;     // argv[1..]
  std::filesystem::path outputFile;  // standard output and error go here; empty: discarded
  std::chrono::milliseconds timeout{60000};
};

struct ChildResult {
  enum class Outcome {
    Exited,       // the program ended by itself; exitCode holds its status (-1: by a signal)
    StartFailed,  // it could not be started; startError holds the system's error number
    TimedOut,     // it ran longer than the time limit and was ended
    Stopped,      // shouldStop asked for the end
  };
  Outcome outcome = Outcome::StartFailed;
  int exitCode = -1;
  int startError = 0;
};

// Runs the program in a process group of its own and waits for it, asking shouldStop every
// few milliseconds. On a time-out or a stop the whole group is killed (the program and what it
// started), and the call returns only once none of them is left; after a normal end anything
// the program left running in its group is killed as well. Standard input is empty.
ChildResult RunChild(const ChildRun& run, const std::function<bool()>& shouldStop);

// The program to run for a setting: a name without a folder is looked up on PATH, a path is
// taken as it is. Nothing when no executable file is there.
std::optional<std::filesystem::path> FindProgram(const std::filesystem::path& program);

}  // namespace tbm
