#pragma once
#include <filesystem>
#include <string>

namespace tbm {

// Appends one entry to the application log (GBK): a new file starts with the 127-byte
// banner; each entry is "\r\n\r\n", "yyyy-mm-dd hh:nn:ss ", " " and the text. Returns false
// when the file cannot be written; nothing is reported.
bool WriteAppLog(const std::string& text);
bool WriteAppLogTo(const std::filesystem::path& logFile, const std::string& text);

}  // namespace tbm
