#include "certificates/TokenStore.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "core/AtomicFile.h"
#include "core/Errors.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

// Where the copy of a token's token.object is kept: beside its store, where SoftHSM (which
// takes every folder there for a token's store) does not look.
fs::path KeptTokenObject(const fs::path& store) { return store.parent_path() / (store.filename().string() + ".token"); }

// A small file whole; nothing when it cannot be read.
std::optional<std::string> ReadSmallFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.is_open() || in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

void KeepTokenObjects(const fs::path& tokenFolder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tokenFolder, ec)) {
    if (!entry.is_directory(ec) || fs::exists(KeptTokenObject(entry.path()), ec)) continue;
    const std::optional<std::string> bytes = ReadSmallFile(entry.path() / "token.object");
    if (!bytes || bytes->empty()) continue;
    WriteFileAtomically(KeptTokenObject(entry.path()), *bytes);
  }
}

void RepairDemoTokens(const fs::path& tokenFolder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tokenFolder, ec)) {
    if (!entry.is_directory(ec)) continue;
    const fs::path kept = KeptTokenObject(entry.path());
    const auto keptSize = fs::file_size(kept, ec);
    if (ec || keptSize == 0) continue;
    const fs::path current = entry.path() / "token.object";
    const auto currentSize = fs::file_size(current, ec);
    if (!ec && currentSize == keptSize) continue;
    const std::optional<std::string> bytes = ReadSmallFile(kept);
    if (!bytes || bytes->size() != keptSize) continue;
    try {
      WriteFileAtomically(current, *bytes);
    } catch (const FileWriteError&) {
      // SoftHSM reports the token as it finds it.
    }
  }
}

}  // namespace tbm
