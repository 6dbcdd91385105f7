#pragma once
// The desktop's file manager, asked without waiting for it.
#include <filesystem>

namespace tbm {

// Shows the folder in the file manager.
void ShowFolderInFileManager(const std::filesystem::path& folder);
// Shows the file's folder with the file selected; where the desktop cannot select a file,
// its folder is shown.
void ShowFileInFileManager(const std::filesystem::path& file);

}  // namespace tbm
