/*
 * Counts pages by opening the file with qpdf in reading mode, where repair is allowed, and returns
 * nothing on any exception.
 */
#include "viewers/PdfPageCount.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "viewers/PdfFile.h"

namespace tbm {

std::optional<int> PdfPageCount(const std::filesystem::path& file) {
  try {
    const std::unique_ptr<QPDF> pdf = OpenPdf(file, PdfOpenPurpose::Reading);
    return static_cast<int>(QPDFPageDocumentHelper(*pdf).getAllPages().size());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tbm
