#pragma once
#include <filesystem>
#include <string>

#include "cli/CliArgs.h"
#include "cli/ConsoleUserInterface.h"
#include "core/Progress.h"
#include "workspace/BidSession.h"

namespace tbm {

struct AppContext;
class Pkcs11CertDevice;

// What every command of tbm-cli works with: its arguments, the person at the terminal, the
// control of long operations and what the tool's start-up made (the application context,
// the key, the bill-of-quantities checks).
struct CliContext {
  CliArgs args;
  ConsoleUserInterface& ui;
  AppContext& app;
  Pkcs11CertDevice& key;  // configured from the settings and this run's --token
  OperationControl control = {};
  std::filesystem::path logFile = {};  // the application log; empty logs nothing
  QuantityChecks quantityChecks = {};
  std::string tokenLabel = {};  // --token: the token for this run instead of the setting TokenLabel
};

// A session on the tool's folders and settings that opens formal bids with the key.
BidSession NewSession(CliContext& c);

}  // namespace tbm
