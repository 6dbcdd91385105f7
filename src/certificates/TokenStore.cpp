#include "certificates/TokenStore.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "core/AtomicFile.h"
#include "core/Errors.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

// A token.object holds a label, a serial number, flags and two PIN blobs: a few hundred bytes.
// Anything far larger is not one, and is not read.
constexpr std::uintmax_t kMaxTokenObject = 1 << 20;

// Where the copy of a token's token.object is kept: beside its store, where SoftHSM (which
// takes every folder there for a token's store) does not look.
fs::path KeptTokenObject(const fs::path& store) { return store.parent_path() / (store.filename().string() + ".token"); }

// A small file whole; nothing when it cannot be read or is too large to be a token object.
std::optional<std::string> ReadSmallFile(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size > kMaxTokenObject) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.is_open() || in.bad()) return std::nullopt;
  return bytes;
}

// Reads SoftHSM's object file format (object_store/File.cpp and ObjectFile.cpp of SoftHSM 2).
class ObjectFileReader {
 public:
  explicit ObjectFileReader(std::string_view bytes) : rest_(bytes) {}

  // The attribute types of a whole file; nothing when it is empty, cut short or malformed.
  std::optional<std::set<std::uint64_t>> AttributeTypes() {
    std::uint64_t generation = 0;
    if (!Number(generation)) return std::nullopt;
    std::set<std::uint64_t> types;
    while (!rest_.empty()) {
      std::uint64_t type = 0, kind = 0;
      if (!Number(type) || !Number(kind) || !Value(kind)) return std::nullopt;
      types.insert(type);
    }
    return types;
  }

 private:
  // The kinds of value: the file's own numbering for attributes, and that of an attribute map's
  // entries, which is the same but for the map itself (maps do not nest).
  enum Kind : std::uint64_t { kBoolean = 1, kInteger = 2, kBytes = 3, kAttributeMap = 4, kMechanismSet = 5 };

  bool Number(std::uint64_t& value) {
    if (rest_.size() < 8) return false;
    value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | static_cast<unsigned char>(rest_[i]);
    rest_.remove_prefix(8);
    return true;
  }

  bool Skip(std::uint64_t count) {
    if (rest_.size() < count) return false;
    rest_.remove_prefix(count);
    return true;
  }

  bool Value(std::uint64_t kind, bool inMap = false) {
    std::uint64_t count = 0;
    switch (kind) {
      case kBoolean: return Skip(1);
      case kInteger: return Skip(8);
      case kBytes: return Number(count) && Skip(count);
      case kMechanismSet: return Number(count) && count <= rest_.size() / 8 && Skip(count * 8);
      case kAttributeMap: return !inMap && Map();
      default: return false;
    }
  }

  // A map is its length in bytes, then entries of a type, a kind and a value filling it exactly.
  bool Map() {
    std::uint64_t length = 0;
    if (!Number(length) || length > rest_.size()) return false;
    ObjectFileReader entries(rest_.substr(0, length));
    rest_.remove_prefix(length);
    while (!entries.rest_.empty()) {
      std::uint64_t type = 0, kind = 0;
      if (!entries.Number(type) || !entries.Number(kind) || !entries.Value(kind, true)) return false;
    }
    return true;
  }

  std::string_view rest_;
};

// Replaces the kept copy of a store by its live token.object when that reads whole.
void KeepTokenObject(const fs::path& store) {
  const fs::path kept = KeptTokenObject(store);
  const std::optional<std::string> bytes = ReadSmallFile(store / "token.object");
  const std::string previous = ReadSmallFile(kept).value_or("");
  if (!bytes || previous == *bytes || !TokenObjectReadable(*bytes, previous)) return;
  try {
    WriteFileAtomically(kept, *bytes);
  } catch (const FileWriteError&) {
    // The previous copy stays; it is still a token that opens.
  }
}

}  // namespace

bool TokenObjectReadable(const std::string& bytes, const std::string& keptCopy) {
  const auto types = ObjectFileReader(bytes).AttributeTypes();
  if (!types || types->empty()) return false;
  const auto required = ObjectFileReader(keptCopy).AttributeTypes();
  return !required || std::includes(types->begin(), types->end(), required->begin(), required->end());
}

void KeepTokenObjects(const fs::path& tokenFolder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tokenFolder, ec))
    if (entry.is_directory(ec)) KeepTokenObject(entry.path());
}

void RepairDemoTokens(const fs::path& tokenFolder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tokenFolder, ec)) {
    if (!entry.is_directory(ec)) continue;
    const std::optional<std::string> kept = ReadSmallFile(KeptTokenObject(entry.path()));
    if (!kept || !TokenObjectReadable(*kept)) continue;
    const fs::path current = entry.path() / "token.object";
    const std::optional<std::string> live = ReadSmallFile(current);
    if (live && TokenObjectReadable(*live, *kept)) continue;
    try {
      WriteFileAtomically(current, *kept);
    } catch (const FileWriteError&) {
      // SoftHSM reports the token as it finds it.
    }
  }
}

}  // namespace tbm
