#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tbm {

// An INI settings file, in GBK on disk and UTF-8 in the program. Section and key names
// compare without regard to ASCII case.
//
// Several processes share the file (the window, tbm-cli, a person with an editor), so every
// write re-reads it under an exclusive lock, changes only the keys it names and writes the
// file back in one step (beside it, then renamed over it). Lines it does not change keep
// their bytes; order of sections and keys, comments and unknown lines are kept.
//
// A value GBK cannot hold is stored as "{utf-8}" followed by its UTF-8 bytes, so it reads
// back whole; every other value stays plain GBK for the other readers of the file. A value
// with a control character (a line break in a folder's name, say) is stored as
// "{utf-8-escaped}" followed by its UTF-8 text with each control character written "\xHH"
// and each backslash "\\": one line for every reader, so no value can add a key or a
// section. Section and key names with control characters, and keys a reader would take for
// something else ("=" inside, ";", "#" or "[" first, spaces around), are refused.
class IniFile {
 public:
  // Marks a value stored in UTF-8.
  static constexpr const char* kUtf8Marker = "{utf-8}";
  // Marks a value stored in UTF-8 with its control characters and backslashes escaped. A
  // marker of its own: "{utf-8}" values written earlier hold backslashes as they are.
  static constexpr const char* kEscapedMarker = "{utf-8-escaped}";

  IniFile() = default;
  explicit IniFile(std::filesystem::path path);

  const std::filesystem::path& Path() const { return path_; }
  // Re-reads the file; a missing or unreadable file gives an empty settings set.
  void Reload();

  // Readers answer from the file as it was last read or written by this object.
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key, const std::string& def = {}) const;
  long long ReadInteger(const std::string& section, const std::string& key, long long def = 0) const;
  bool ReadBool(const std::string& section, const std::string& key, bool def = false) const;

  // Writers save the file at once; they return false when it could not be written or a
  // name they were given is refused (then nothing changes).
  bool WriteString(const std::string& section, const std::string& key, const std::string& value);
  bool WriteInteger(const std::string& section, const std::string& key, long long value);
  bool EraseSection(const std::string& section);
  // Replaces the section's keys by these, in order; its comments stay.
  bool ReplaceSection(const std::string& section, const std::vector<std::pair<std::string, std::string>>& entries);
  bool DeleteKey(const std::string& section, const std::string& key);

  // Reads and changes as one step that no other writer can split: edit sees the file as it
  // is now, under the lock, and what its writer calls change is saved once at the end
  // (nothing is written when it changed nothing). edit must read and write through the
  // IniFile it is given: another object on the same file would wait for this lock. Returns
  // false when the file could not be locked or written.
  bool Update(const std::function<void(IniFile&)>& edit);

 private:
  struct Line {
    std::string raw;    // the bytes on disk, without the line break
    std::string key;    // empty for comments, blanks and unknown lines
    std::string value;  // UTF-8
  };
  struct Section {
    std::string raw;  // the header line's bytes
    std::string name;
    std::vector<Line> lines;
  };
  Section* Find(const std::string& section);
  const Section* Find(const std::string& section) const;
  Section& FindOrAdd(const std::string& section);
  bool Save() const;

  std::filesystem::path path_;
  std::string lineBreak_ = "\r\n";
  std::vector<Line> preamble_;
  std::vector<Section> sections_;
  bool updating_ = false;  // inside Update: writers change memory only
  bool changed_ = false;   // something to save at the end of Update
};

}  // namespace tbm
