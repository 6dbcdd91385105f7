#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tbm {

// An INI settings file held in memory and written back after every change, in GBK on disk
// and UTF-8 in the program. Section and key names compare without regard to ASCII case.
// Order of sections and keys, comments and unknown lines are kept.
class IniFile {
 public:
  IniFile() = default;
  explicit IniFile(std::filesystem::path path);

  const std::filesystem::path& Path() const { return path_; }
  // Re-reads the file; a missing or unreadable file gives an empty settings set.
  void Reload();

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key, const std::string& def = {}) const;
  long long ReadInteger(const std::string& section, const std::string& key, long long def = 0) const;
  bool ReadBool(const std::string& section, const std::string& key, bool def = false) const;
  std::vector<std::string> ReadSection(const std::string& section) const;  // key names

  // Writers save the file at once; they return false when it could not be written.
  bool WriteString(const std::string& section, const std::string& key, const std::string& value);
  bool WriteInteger(const std::string& section, const std::string& key, long long value);
  bool EraseSection(const std::string& section);
  // Replaces the section's whole content by these keys, in order, with one write.
  bool ReplaceSection(const std::string& section, const std::vector<std::pair<std::string, std::string>>& entries);
  bool DeleteKey(const std::string& section, const std::string& key);

 private:
  struct Line {
    std::string text;     // the whole line for comments and blanks
    std::string key;      // empty for non key lines
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };
  Section* Find(const std::string& section);
  const Section* Find(const std::string& section) const;
  bool Save() const;

  std::filesystem::path path_;
  std::vector<Line> preamble_;
  std::vector<Section> sections_;
};

}  // namespace tbm
