#include "core/IniFile.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/CommUtil.h"
#include "core/Gbk.h"

namespace tbm {

namespace fs = std::filesystem;

IniFile::IniFile(fs::path path) : path_(std::move(path)) { Reload(); }

void IniFile::Reload() {
  preamble_.clear();
  sections_.clear();
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Settings written by hand in UTF-8 are taken as they are; everything else is GBK.
  std::string text = IsValidUtf8(raw) ? raw : GbkToUtf8(raw);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string trimmed = TrimAscii(line);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      sections_.push_back({TrimAscii(trimmed.substr(1, trimmed.size() - 2)), {}});
      continue;
    }
    Line entry{line, {}, {}};
    auto eq = line.find('=');
    if (eq != std::string::npos && !trimmed.empty() && trimmed[0] != ';' && trimmed[0] != '#') {
      entry.key = TrimAscii(line.substr(0, eq));
      entry.value = line.substr(eq + 1);
    }
    (sections_.empty() ? preamble_ : sections_.back().lines).push_back(std::move(entry));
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

std::vector<std::string> IniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  if (const Section* s = Find(section))
    for (const auto& l : s->lines)
      if (!l.key.empty()) keys.push_back(l.key);
  return keys;
}

bool IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  Section* s = Find(section);
  if (!s) {
    sections_.push_back({section, {}});
    s = &sections_.back();
  }
  for (auto& l : s->lines) {
    if (!l.key.empty() && EqualsNoCase(l.key, key)) {
      l.value = value;
      l.text = l.key + "=" + value;
      return Save();
    }
  }
  // New keys go after the last key line, before trailing blank lines.
  auto pos = s->lines.end();
  while (pos != s->lines.begin() && TrimAscii(std::prev(pos)->text).empty()) --pos;
  s->lines.insert(pos, Line{key + "=" + value, key, value});
  return Save();
}

bool IniFile::WriteInteger(const std::string& section, const std::string& key, long long value) {
  return WriteString(section, key, std::to_string(value));
}

bool IniFile::EraseSection(const std::string& section) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    if (EqualsNoCase(it->name, section)) {
      sections_.erase(it);
      return Save();
    }
  }
  return true;
}

bool IniFile::ReplaceSection(const std::string& section,
                             const std::vector<std::pair<std::string, std::string>>& entries) {
  Section* s = Find(section);
  if (!s) {
    sections_.push_back({section, {}});
    s = &sections_.back();
  }
  s->lines.clear();
  for (const auto& [key, value] : entries) s->lines.push_back(Line{key + "=" + value, key, value});
  return Save();
}

bool IniFile::DeleteKey(const std::string& section, const std::string& key) {
  if (Section* s = Find(section)) {
    for (auto it = s->lines.begin(); it != s->lines.end(); ++it) {
      if (!it->key.empty() && EqualsNoCase(it->key, key)) {
        s->lines.erase(it);
        return Save();
      }
    }
  }
  return true;
}

bool IniFile::Save() const {
  if (path_.empty()) return false;
  std::string text;
  for (const auto& l : preamble_) text += l.text + "\r\n";
  for (const auto& s : sections_) {
    text += "[" + s.name + "]\r\n";
    for (const auto& l : s.lines) text += l.text + "\r\n";
  }
  // Written beside the file and moved over it, so a crash never leaves half a settings file.
  fs::path temp = path_;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    std::string gbk = Utf8ToGbk(text);
    out.write(gbk.data(), static_cast<std::streamsize>(gbk.size()));
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(temp, path_, ec);
  if (ec) fs::remove(temp, ec);
  return !ec;
}

}  // namespace tbm
