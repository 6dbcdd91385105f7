#pragma once
#include <filesystem>
#include <optional>

namespace tbm {

// How many pages a PDF file has, read with qpdf without loading the pages' content; nothing
// when the file cannot be read as a PDF.
std::optional<int> PdfPageCount(const std::filesystem::path& file);

}  // namespace tbm
