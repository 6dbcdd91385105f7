#pragma once
#include <filesystem>

namespace tbm {

// Keeps a copy of token.object beside every token store of tokenFolder that has none yet (see
// RepairDemoTokens); called when a token has been made.
void KeepTokenObjects(const std::filesystem::path& tokenFolder);

// SoftHSM rewrites a token's token.object in place at every login (to clear its PIN flags), so
// a program killed in that moment leaves the file empty or cut short and the token unreadable
// for good. KeepTokenObjects keeps a copy of it when the token is made (nothing in it changes
// with use but those flags, of the same size); this puts the copy back for every token of
// tokenFolder whose file is missing or not of the copy's size. Run before SoftHSM loads the
// tokens. Failures are left for SoftHSM to report.
void RepairDemoTokens(const std::filesystem::path& tokenFolder);

}  // namespace tbm
