#pragma once
// What sealing and the signature reader share about PDF files on disk: opening one with qpdf
// the careful way, reading byte ranges without loading the file, PDF dates and text strings.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "certificates/PadesSignature.h"
#include "core/Errors.h"

#include <qpdf/QPDFObjectHandle.hh>

class QPDF;

namespace tbm {

// A PDF file that cannot be read, sealed or written; the text says which file and why.
class PdfError : public TbmError {
 public:
  using TbmError::TbmError;
};

// Opens a PDF with qpdf; a file qpdf cannot read at all throws PdfError. For sealing, qpdf
// may not repair anything (a file whose cross-reference data it would have to reconstruct
// throws) and an encrypted file throws too; for reading, qpdf repairs what it can.
enum class PdfOpenPurpose { Sealing, Reading };
std::unique_ptr<QPDF> OpenPdf(const std::filesystem::path& file, PdfOpenPurpose purpose);

// The error for a file qpdf cannot read: which file, and qpdf's reason.
PdfError UnreadablePdf(const std::filesystem::path& file, const std::string& why);

// qpdf reads a file's objects when they are first used, so a damaged object throws qpdf's own
// exceptions long after the file opened. Runs read and turns such a throw into PdfError; the
// program's own errors (cancelling among them) pass unchanged.
template <typename Read>
auto WithPdfErrors(const std::filesystem::path& file, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const TbmError&) {
    throw;
  } catch (const std::exception& e) {
    throw UnreadablePdf(file, e.what());
  }
}

// The value of a dictionary's key; null when h is no dictionary (qpdf would warn).
QPDFObjectHandle DictKey(QPDFObjectHandle h, const std::string& key);

// Where the newest cross-reference section of a file starts, as its last "startxref" says,
// and whether it is a classic table or a cross-reference stream.
struct XrefSection {
  std::uint64_t offset = 0;
  bool isStream = false;
};
XrefSection LastXrefSection(const std::filesystem::path& file);

// Byte ranges of a file as (offset, length) pairs.
using ByteRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
// Reads the ranges from the file in pieces when called; throws PdfError when the file is
// shorter than a range.
ByteFeed FileRangesFeed(const std::filesystem::path& file, ByteRanges ranges);
// Reads one range whole (for small ones such as a signature's hole).
std::string ReadFileRange(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t length);

// "D:20260315093000+08'00'" for a moment in local time.
std::string PdfDateText(std::time_t moment);
// "2026-03-15 09:30:00 +08:00" from a PDF date; the text as given when it is not one.
std::string ReadablePdfDate(const std::string& pdfDate);

// A PDF text string for UTF-8 text: a literal for printable ASCII, else UTF-16BE with a
// byte-order mark, written in hexadecimal.
std::string PdfTextString(const std::string& utf8);
// A name or a number as PDF syntax ("/Name", "12.5").
std::string PdfName(const std::string& name);
std::string PdfNumber(double value);

// The subject's common name and organisation (O, else OU) of a certificate, UTF-8.
std::string CertificateCommonName(X509* cert);
std::string CertificateOrganisation(X509* cert);

}  // namespace tbm
