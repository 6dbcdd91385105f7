#pragma once
#include "certificates/CertDevice.h"
#include "cli/CliContext.h"

namespace tbm {

// tbm-cli token init-demo | list | info: demo tokens in the program's data folder, the
// tokens the configured module offers, and what the program reads from the key.
int CmdToken(CliContext& c);

// For every command that uses the key: --token LABEL picks the token for this run instead of
// the setting TokenLabel, --pin-file F gives the PIN instead of asking on the terminal.
// False, after a message, when the PIN file cannot be read.
bool ApplyTokenOptions(CliContext& c);

// The key's settings for this run: section CAINFO, with --token's label when one was given.
CertDeviceSettings KeySettings(const CliContext& c);

// The overview of the token subcommands.
const char* TokenUsageText();

}  // namespace tbm
