#pragma once
// Screenshots that the shots tools write for a person to look at.
#include <QCoreApplication>
#include <QWidget>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "core/AppContext.h"
#include "core/Paths.h"
#include "gui/QtText.h"
#include "workspace/WorkspaceSetup.h"

namespace tbm::test {

// Saves what the widget shows now as a PNG file and prints the file's path.
inline void SaveScreenshot(QWidget& widget, const std::filesystem::path& file) {
  QCoreApplication::processEvents();
  widget.grab().save(QPath(file));
  std::cout << PathToUtf8(file) << "\n";
}

// What a shots tool works in: the folder named by its one argument, with a fresh application
// folder "app" inside it.
struct ShotsFolder {
  std::filesystem::path out;
  std::unique_ptr<AppContext> context;
  WorkspaceSetup setup;
};

// The folder of "TOOL OUT-FOLDER"; nothing (after printing the usage) for other arguments.
inline std::optional<ShotsFolder> OpenShotsFolder(int argc, char** argv, const char* tool) {
  if (argc != 2) {
    std::cerr << "usage: " << tool << " OUT-FOLDER\n";
    return std::nullopt;
  }
  ShotsFolder folder;
  folder.out = std::filesystem::absolute(argv[1]);
  std::filesystem::remove_all(folder.out / "app");
  std::filesystem::create_directories(folder.out);
  folder.context = InitApplication(folder.out / "app");
  folder.setup = WorkspaceSetupOf(*folder.context);
  return folder;
}

}  // namespace tbm::test
