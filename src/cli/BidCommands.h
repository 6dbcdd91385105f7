#pragma once
#include <filesystem>
#include <optional>

#include "cli/CliArgs.h"
#include "cli/ConsoleUserInterface.h"
#include "core/Progress.h"

namespace tbm {

class BidSession;

struct CliContext {
  CliArgs args;
  ConsoleUserInterface& ui;
  OperationControl control;
};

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
// Opens the bid named by the first positional argument the way the window does.
bool OpenBidArg(CliContext& c, BidSession& bid);

}  // namespace tbm
