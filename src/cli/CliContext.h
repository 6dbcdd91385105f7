#pragma once
#include <filesystem>

#include "cli/CliArgs.h"
#include "cli/ConsoleUserInterface.h"
#include "core/Progress.h"

namespace tbm {

class IniFile;

// What every command of tbm-cli is given: its arguments, the terminal and the control of
// long operations.
struct CliContext {
  CliArgs args;
  ConsoleUserInterface& ui;
  OperationControl control;
  std::filesystem::path logFile = {};  // the application log; empty logs nothing
  const IniFile* settings = nullptr;   // the program's settings file
  std::filesystem::path appDir = {};   // the program's folder
};

}  // namespace tbm
