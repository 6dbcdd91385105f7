#pragma once
#include "cli/CliContext.h"

namespace tbm {

// tbm-cli pdf seal | signatures: sealing a PDF with the company's seal and listing the
// signatures of a PDF as a reader's signature panel shows them.
int CmdPdf(CliContext& c);

// The overview of the pdf subcommands.
const char* PdfUsageText();

}  // namespace tbm
