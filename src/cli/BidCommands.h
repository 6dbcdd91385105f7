#pragma once
#include <filesystem>
#include <optional>

#include "cli/CliArgs.h"
#include "cli/ConsoleUserInterface.h"
#include "core/Progress.h"
#include "workspace/BidSession.h"

namespace tbm {

struct AppContext;
class BidSession;
class CertDevice;
class Pkcs11CertDevice;

// What a command works with: its arguments, the person at the terminal, and what the tool's
// start-up made (the application context, the key, the bill-of-quantities checks).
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

// Commands on a bid file: each opens the file the way the window does, runs one operation
// on a node named by its element-name path below XMXX, and saves the bid.
int CmdTree(CliContext& c);
int CmdAdd(CliContext& c);
int CmdRename(CliContext& c);
int CmdDelete(CliContext& c);
int CmdExport(CliContext& c);
// Opens a bid and packs it again, into the same file or into -o TARGET.
int CmdSave(CliContext& c);
// Prints the bid information rows, or checks and saves given answers like the dialog.
int CmdBidInfo(CliContext& c);
// Prints the bid's inspection list, or prices it like the grid and saves the bid.
int CmdInspection(CliContext& c);
// Converts a .tbt whose bid information was confirmed into a bid ready for sealing.
int CmdConvert(CliContext& c);
// The formal bid: written from a .tbz with the key, opened with it, checked as the platform would.
int CmdGenerate(CliContext& c);
int CmdOpen(CliContext& c);
int CmdVerify(CliContext& c);
// Bills of quantities: the checks before adding (boq check) and the viewer's tables (boq show).
int CmdBoq(CliContext& c);

int Usage(const std::string& problem);

// The file named by the first positional argument, when it exists; tells the person otherwise.
std::optional<std::filesystem::path> ExistingFileArg(CliContext& c);
// Applies the key options (--token, --pin-file) to the tool's key; nothing when the options
// cannot be used (the person was told).
CertDevice* PrepareKey(CliContext& c);
// Opens the bid named by the first positional argument the way the window does, a formal
// bid with the key.
bool OpenBidArg(CliContext& c, BidSession& bid);
// Packs the open bid into target (its own file unless given) and logs it.
bool SaveBid(CliContext& c, BidSession& bid, const std::filesystem::path& target = {});

}  // namespace tbm
