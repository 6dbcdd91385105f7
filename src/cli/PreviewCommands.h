#pragma once
#include "cli/BidCommands.h"

namespace tbm {

// tbm-cli preview FILE NODE-PATH -o OUT.pdf: what the page shows for a node, as a PDF file
// (the node's PDF itself, or its word-processor or spreadsheet document converted).
int CmdPreview(CliContext& c);

}  // namespace tbm
