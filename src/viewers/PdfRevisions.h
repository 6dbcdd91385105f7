#pragma once
// What the revisions appended after a signature changed. A signed PDF may gain later
// signatures (a field, its widget and appearance, the form and the page's annotation list
// growing by it) without the earlier signer's document changing; anything else appended
// shows the reader something the signer never saw, though every signed byte is intact.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tbm {

struct LaterChanges {
  std::vector<std::string> changes;  // "第 1 页：页面内容", ... in page order; empty when only signatures were added
  std::vector<int> pages;            // the pages (from 1) the changes touch, ascending
};

// What the revision ending at `toEnd` changed against the one ending at `fromEnd` (the file's
// first bytes up to there, read in place). `toIsSigned`: a signature intact over the bytes up
// to `toEnd` was made in that revision, which may then carry its seal's stamps. A revision
// end that is not the end of a readable revision counts as a change.
LaterChanges ChangesBetweenRevisions(const std::filesystem::path& file, std::uint64_t fromEnd, std::uint64_t toEnd,
                                     bool toIsSigned);

// Copies the file's first `length` bytes to `out`, written beside it and moved into place, so
// that a failure leaves no partial file. Throws TbmError.
void WriteFilePrefix(const std::filesystem::path& file, std::uint64_t length, const std::filesystem::path& out);

}  // namespace tbm
