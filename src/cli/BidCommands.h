#pragma once
#include <filesystem>
#include <optional>

#include "cli/CliContext.h"

namespace tbm {

struct AppContext;
class BidSession;
class CertDevice;
class Pkcs11CertDevice;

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
// Prints the technical response's factors and pages, or writes one factor's pages like the
// dialog and saves the bid.
int CmdRespond(CliContext& c);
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
