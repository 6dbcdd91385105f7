/*
 * Keeps the recent-files list in memory and in the settings file. Every edit goes through Change:
 * inside the settings file's Update it reloads the list as stored, applies the edit and writes the
 * list back, then reloads once more so files_ matches what was saved, with missing files left out.
 * Without a settings file, Load and every edit do nothing.
 */
#include "workspace/RecentFiles.h"

#include <algorithm>
#include <limits>
#include <string>
#include <system_error>

#include "core/CommUtil.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/Settings.h"

namespace tbm {

namespace fs = std::filesystem;

void RecentFiles::Load() {
  if (settings_) LoadFrom(*settings_);
}

void RecentFiles::LoadFrom(const IniFile& settings) {
  files_.clear();
  // Without the section nothing was ever saved, and the list stays empty.
  if (!settings.SectionExists(SectionOf(Setting::RecentCount))) return;
  const long long count = ReadIntegerSetting(settings, Setting::RecentCount);
  // The int bound keeps the cast below in range for a huge stored count; empty entries and paths
  // that are not regular files are skipped.
  for (long long i = 1; i <= count && i <= std::numeric_limits<int>::max(); ++i) {
    std::string file = ReadSetting(settings, Setting::RecentFile, static_cast<int>(i));
    std::error_code ec;
    if (!file.empty() && fs::is_regular_file(PathFromUtf8(file), ec)) files_.push_back(PathFromUtf8(file));
  }
}

void RecentFiles::SaveTo(IniFile& settings) const {
  // Only the first kMaxEntries paths are written, and Count is that number rather than the list's
  // length.
  const int count = std::min<int>(static_cast<int>(files_.size()), kMaxEntries);
  std::vector<std::pair<std::string, std::string>> entries{{KeyOf(Setting::RecentCount), std::to_string(count)}};
  for (int i = 0; i < count; ++i) entries.emplace_back(KeyOf(Setting::RecentFile, i + 1), PathToUtf8(files_[i]));
  settings.ReplaceSection(SectionOf(Setting::RecentCount), entries);
}

void RecentFiles::Add(const fs::path& file) {
  Change([&] {
    Drop(file);
    files_.insert(files_.begin(), file);
  });
}

void RecentFiles::Remove(const fs::path& file) {
  Change([&] { Drop(file); });
}

void RecentFiles::Change(const std::function<void()>& change) {
  if (!settings_) return;
  // Another copy of the program (the window, tbm-cli) may have changed the list since we
  // read it: the change applies to the list as the file holds it now.
  settings_->Update([&](IniFile& current) {
    LoadFrom(current);
    change();
    SaveTo(current);
  });
  // Reloaded after the update so the caller sees the saved list, without files that have since
  // vanished.
  LoadFrom(*settings_);
}

void RecentFiles::Drop(const fs::path& file) {
  const std::string key = PathToUtf8(file);
  files_.erase(std::remove_if(files_.begin(), files_.end(),
                              [&](const fs::path& entry) { return EqualsNoCase(PathToUtf8(entry), key); }),
               files_.end());
}

}  // namespace tbm
