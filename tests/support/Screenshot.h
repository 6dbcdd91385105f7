#pragma once
// Screenshots that the shots tools write for a person to look at.
#include <QCoreApplication>
#include <QWidget>

#include <filesystem>
#include <iostream>

#include "core/Paths.h"
#include "gui/QtText.h"

namespace tbm::test {

// Saves what the widget shows now as a PNG file and prints the file's path.
inline void SaveScreenshot(QWidget& widget, const std::filesystem::path& file) {
  QCoreApplication::processEvents();
  widget.grab().save(QPath(file));
  std::cout << PathToUtf8(file) << "\n";
}

}  // namespace tbm::test
