#include "core/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/AtomicFile.h"
#include "core/CommUtil.h"
#include "core/Gbk.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

#if !defined(_WIN32)
// An exclusive lock on the settings file for one read-change-write. Every write replaces
// the file by a rename, so a lock won on a file that was replaced while we waited guards
// nothing: it is taken again on the file that carries the name now.
class SettingsLock {
 public:
  explicit SettingsLock(const fs::path& file) {
    for (;;) {
      // The settings name the person's projects and folders: a file made here is the
      // owner's alone, and every later version keeps its rights.
      const int fd = open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) return;
      int rc;
      do rc = flock(fd, LOCK_EX);
      while (rc != 0 && errno == EINTR);
      struct stat held {
      }, named{};
      const bool current = rc == 0 && fstat(fd, &held) == 0 && stat(file.c_str(), &named) == 0 &&
                           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
      if (current) {
        fd_ = fd;
        return;
      }
      close(fd);
      if (rc != 0) return;
    }
  }
  ~SettingsLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

#else
// Windows has no advisory lock that survives the file being replaced; the re-read right
// before each write keeps the window for lost keys small.
class SettingsLock {
 public:
  explicit SettingsLock(const fs::path&) {}
  explicit operator bool() const { return true; }
};

#endif

// Target is always the old or the new content whole, also after a crash or a power loss,
// and keeps its access rights.
bool ReplaceFileContents(const fs::path& target, const std::string& bytes) {
  try {
    WriteFileAtomically(target, bytes);
    return true;
  } catch (const FileWriteError&) {
    return false;
  }
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The bytes of a value on disk: GBK where it can hold the value, else the marked UTF-8 form,
// escaped when it holds a control character. A value that itself begins with a marker is
// marked too, so it reads back as written.
std::string EncodeValue(const std::string& value) {
  if (HasControlCharacters(value)) return IniFile::kEscapedMarker + EscapeControlCharacters(value, Backslashes::Double);
  const bool looksMarked = StartsWith(value, IniFile::kUtf8Marker) || StartsWith(value, IniFile::kEscapedMarker);
  if (!looksMarked && CanEncodeGbk(value)) return Utf8ToGbk(value);
  return IniFile::kUtf8Marker + value;
}

// The marked text after the marker, when the bytes carry that marker and a well-formed text.
std::optional<std::string> MarkedValue(std::string_view bytes) {
  const std::string_view escapedMarker = IniFile::kEscapedMarker;
  const std::string_view utf8Marker = IniFile::kUtf8Marker;
  std::optional<std::string> text;
  if (StartsWith(bytes, escapedMarker)) text = UnescapeControlCharacters(bytes.substr(escapedMarker.size()));
  else if (StartsWith(bytes, utf8Marker)) text = std::string(bytes.substr(utf8Marker.size()));
  if (text && !IsValidUtf8(*text)) text.reset();
  return text;
}

// A value that only looks marked (written by hand) reads as the plain text it is.
std::string DecodeValue(std::string_view bytes, bool utf8File) {
  if (std::optional<std::string> marked = MarkedValue(bytes)) return std::move(*marked);
  return utf8File ? std::string(bytes) : GbkToUtf8(bytes);
}

// Names a reader of the file takes back as they were written: one line, and for a key
// nothing that makes its line read as a comment, a section or another key.
bool IsWritableSectionName(const std::string& section) { return !HasControlCharacters(section); }

bool IsWritableKey(const std::string& key) {
  return !key.empty() && !HasControlCharacters(key) && key.find('=') == std::string::npos &&
         key.find_first_of(";#[") != 0 && TrimAscii(key) == key;
}

std::string KeyLine(const std::string& key, const std::string& value) {
  return Utf8ToGbk(key) + "=" + EncodeValue(value);
}

bool IsBlank(const std::string& bytes) { return TrimAscii(bytes).empty(); }

}  // namespace

IniFile::IniFile(fs::path path) : path_(std::move(path)) { Reload(); }

void IniFile::Reload() {
  preamble_.clear();
  sections_.clear();
  lineBreak_ = "\r\n";
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (StartsWith(raw, kBom)) raw.erase(0, kBom.size());
  // Settings written by hand in UTF-8 are taken as they are, and stored in GBK again at the
  // next write; everything else is GBK and keeps its bytes.
  const bool utf8File = IsValidUtf8(raw);
  if (const size_t first = raw.find('\n'); first != std::string::npos)
    lineBreak_ = first > 0 && raw[first - 1] == '\r' ? "\r\n" : "\n";

  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\n', start);
    if (end == std::string::npos) end = raw.size();
    std::string bytes = raw.substr(start, end - start);
    start = end + 1;
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();

    const std::string text = utf8File ? bytes : GbkToUtf8(bytes);
    const std::string trimmed = TrimAscii(text);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      sections_.push_back({utf8File ? Utf8ToGbk(text) : bytes, TrimAscii(trimmed.substr(1, trimmed.size() - 2)), {}});
      continue;
    }
    Line line{utf8File ? Utf8ToGbk(text) : bytes, {}, {}};
    // '=' never occurs inside a GBK character, so the raw bytes split where the text does.
    const size_t eq = bytes.find('=');
    if (eq != std::string::npos && trimmed[0] != ';' && trimmed[0] != '#') {
      const std::string keyText = utf8File ? bytes.substr(0, eq) : GbkToUtf8(bytes.substr(0, eq));
      line.key = TrimAscii(keyText);
      line.value = DecodeValue(std::string_view(bytes).substr(eq + 1), utf8File);
      if (utf8File) line.raw = Utf8ToGbk(keyText) + "=" + EncodeValue(line.value);
    }
    (sections_.empty() ? preamble_ : sections_.back().lines).push_back(std::move(line));
  }
}

IniFile::Section* IniFile::Find(const std::string& section) {
  for (auto& s : sections_)
    if (EqualsNoCase(s.name, section)) return &s;
  return nullptr;
}

const IniFile::Section* IniFile::Find(const std::string& section) const {
  return const_cast<IniFile*>(this)->Find(section);
}

IniFile::Section& IniFile::FindOrAdd(const std::string& section) {
  if (Section* s = Find(section)) return *s;
  sections_.push_back({"[" + Utf8ToGbk(section) + "]", section, {}});
  return sections_.back();
}

bool IniFile::SectionExists(const std::string& section) const { return Find(section) != nullptr; }

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
  if (const Section* s = Find(section))
    for (const auto& l : s->lines)
      if (!l.key.empty() && EqualsNoCase(l.key, key)) return true;
  return false;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
  if (const Section* s = Find(section))
    for (const auto& l : s->lines)
      if (!l.key.empty() && EqualsNoCase(l.key, key)) return l.value;
  return def;
}

long long IniFile::ReadInteger(const std::string& section, const std::string& key, long long def) const {
  std::string text = TrimAscii(ReadString(section, key));
  if (text.empty()) return def;
  try {
    size_t used = 0;
    long long value = std::stoll(text, &used, 0);
    return used == text.size() ? value : def;
  } catch (...) {
    return def;
  }
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::Update(const std::function<void(IniFile&)>& edit) {
  if (updating_) {  // part of an enclosing update, which saves
    edit(*this);
    return true;
  }
  SettingsLock lock(path_);
  // Without the lock (a folder we cannot write) the change still holds for this run.
  if (lock) Reload();
  updating_ = true;
  changed_ = false;
  try {
    edit(*this);
  } catch (...) {
    updating_ = false;
    Reload();
    throw;
  }
  updating_ = false;
  return lock && (!changed_ || Save());
}

bool IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  if (!IsWritableSectionName(section) || !IsWritableKey(key)) return false;
  if (!updating_) return Update([&](IniFile& ini) { ini.WriteString(section, key, value); });
  if (!SectionExists(section)) changed_ = true;
  Section& s = FindOrAdd(section);
  for (auto& l : s.lines) {
    if (!l.key.empty() && EqualsNoCase(l.key, key)) {
      if (l.value == value) return true;
      changed_ = true;
      l.value = value;
      l.raw = KeyLine(l.key, value);
      return true;
    }
  }
  // New keys go after the last key line, before trailing blank lines.
  auto pos = s.lines.end();
  while (pos != s.lines.begin() && IsBlank(std::prev(pos)->raw)) --pos;
  s.lines.insert(pos, Line{KeyLine(key, value), key, value});
  changed_ = true;
  return true;
}

bool IniFile::WriteInteger(const std::string& section, const std::string& key, long long value) {
  return WriteString(section, key, std::to_string(value));
}

bool IniFile::EraseSection(const std::string& section) {
  if (!updating_) return Update([&](IniFile& ini) { ini.EraseSection(section); });
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    if (EqualsNoCase(it->name, section)) {
      sections_.erase(it);
      changed_ = true;
      break;
    }
  }
  return true;
}

bool IniFile::ReplaceSection(const std::string& section,
                             const std::vector<std::pair<std::string, std::string>>& entries) {
  const auto writableEntry = [](const auto& entry) { return IsWritableKey(entry.first); };
  if (!IsWritableSectionName(section) || !std::all_of(entries.begin(), entries.end(), writableEntry)) return false;
  if (!updating_) return Update([&](IniFile& ini) { ini.ReplaceSection(section, entries); });
  if (!SectionExists(section)) changed_ = true;
  Section& s = FindOrAdd(section);
  // The new keys take the place of the first old one; comments and blank lines stay.
  std::vector<Line> lines;
  std::optional<size_t> at;
  for (const auto& l : s.lines) {
    if (l.key.empty()) lines.push_back(l);
    else if (!at) at = lines.size();
  }
  if (!at) {
    at = lines.size();
    while (*at > 0 && IsBlank(lines[*at - 1].raw)) --*at;
  }
  std::vector<Line> keys;
  for (const auto& [key, value] : entries) keys.push_back(Line{KeyLine(key, value), key, value});
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*at), keys.begin(), keys.end());
  const auto sameBytes = [](const Line& a, const Line& b) { return a.raw == b.raw; };
  if (!std::equal(lines.begin(), lines.end(), s.lines.begin(), s.lines.end(), sameBytes)) changed_ = true;
  s.lines = std::move(lines);
  return true;
}

bool IniFile::DeleteKey(const std::string& section, const std::string& key) {
  if (!updating_) return Update([&](IniFile& ini) { ini.DeleteKey(section, key); });
  if (Section* s = Find(section)) {
    for (auto it = s->lines.begin(); it != s->lines.end(); ++it) {
      if (!it->key.empty() && EqualsNoCase(it->key, key)) {
        s->lines.erase(it);
        changed_ = true;
        break;
      }
    }
  }
  return true;
}

bool IniFile::Save() const {
  std::string bytes;
  for (const auto& l : preamble_) bytes += l.raw + lineBreak_;
  for (const auto& s : sections_) {
    bytes += s.raw + lineBreak_;
    for (const auto& l : s.lines) bytes += l.raw + lineBreak_;
  }
  return ReplaceFileContents(path_, bytes);
}

}  // namespace tbm
