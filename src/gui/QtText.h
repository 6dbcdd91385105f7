#pragma once
// Conversions between the program's UTF-8 texts and paths and Qt's strings.
#include <QString>

#include <filesystem>
#include <string>

#include "core/Paths.h"

namespace tbm {

inline QString QStr(const std::string& utf8) { return QString::fromStdString(utf8); }
inline std::string StdStr(const QString& text) { return text.toStdString(); }
inline QString QPath(const std::filesystem::path& path) { return QString::fromStdString(PathToUtf8(path)); }
inline std::filesystem::path FsPath(const QString& text) { return PathFromUtf8(text.toStdString()); }

// Messages keep the "\r\n" line breaks the rest of the program writes; Qt wants "\n".
inline QString QMessageText(const std::string& utf8) {
  return QString::fromStdString(utf8).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace tbm
