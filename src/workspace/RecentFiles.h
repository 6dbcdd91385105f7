#pragma once
#include <filesystem>
#include <functional>
#include <vector>

namespace tbm {

class IniFile;

// The recently opened files, most recent first, mirrored in the settings section Reopen
// (Count, File1..FileN, at most five written).
class RecentFiles {
 public:
  static constexpr int kMaxEntries = 5;

  // settings: the file the list lives in, which must outlive the list; null keeps no list.
  explicit RecentFiles(IniFile* settings = nullptr) : settings_(settings) {}

  const std::vector<std::filesystem::path>& Files() const { return files_; }

  // Reads the list; files that no longer exist are left out.
  void Load();
  // Moves or inserts the path at the front (an equal path, compared without regard to case,
  // is removed first), then saves and reloads.
  void Add(const std::filesystem::path& file);
  // Drops the entry (used when a chosen file no longer exists), saves and reloads.
  void Remove(const std::filesystem::path& file);

 private:
  void LoadFrom(const IniFile& settings);
  void SaveTo(IniFile& settings) const;
  // Applies change to the list as the settings file holds it now, saves and reloads.
  void Change(const std::function<void()>& change);
  // Removes an entry equal to file (compared without regard to case) from the list only.
  void Drop(const std::filesystem::path& file);

  IniFile* settings_;
  std::vector<std::filesystem::path> files_;
};

}  // namespace tbm
