#pragma once
#include <filesystem>

namespace tbm {

// Keeps a copy of token.object beside every token store of tokenFolder whose file SoftHSM can
// read whole (see RepairDemoTokens): called when a token has been made, and again whenever the
// program has used a token successfully, so that the copy follows later changes (a new PIN).
void KeepTokenObjects(const std::filesystem::path& tokenFolder);

// SoftHSM rewrites a token's token.object in place at every login (to clear its PIN flags), so
// a program killed in that moment leaves the file empty or cut short and the token unreadable
// for good. This puts the kept copy back for every token of tokenFolder whose file is missing or
// cannot be read in SoftHSM's format (TokenObjectReadable); a file that reads is left alone,
// whatever its size, since it may hold a change newer than the copy. Run before SoftHSM loads
// the tokens. Failures are left for SoftHSM to report.
void RepairDemoTokens(const std::filesystem::path& tokenFolder);

// Whether bytes read as a whole token.object of SoftHSM's file store, holding at least every
// attribute that the kept copy holds (SoftHSM never removes one, so a file cut between two
// attributes lacks some): a generation number, then attributes, each a type, a kind and a value,
// numbers as 8 bytes big-endian. keptCopy empty: any attributes will do.
bool TokenObjectReadable(const std::string& bytes, const std::string& keptCopy = {});

}  // namespace tbm
