/*
 * Helpers that sealing and the signature reader share for PDF files on disk. OpenPdf loads a file
 * with qpdf and, for sealing, refuses any file qpdf would have to repair, whose header does not
 * come first, that drew warnings or that is encrypted. LastXrefSection reads only the file's tail
 * and the start of its newest cross-reference section, through ReadFileRange; FileRangesFeed
 * streams larger ranges piece by piece. The remaining functions write values as PDF syntax, turn
 * PDF dates back into readable text, and read a certificate subject's name entries through
 * OpenSSL. Faults reach callers as PdfError, naming the file.
 */
#include "viewers/PdfFile.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <qpdf/Constants.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "core/CommUtil.h"
#include "core/Paths.h"

namespace tbm {

namespace {

std::string FileLabel(const std::filesystem::path& file) { return PathToUtf8(file.filename()); }

bool IsPdfSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// timegm reads the local broken-down time as if it were UTC, so the difference is the zone's
// offset at that moment, daylight saving included: at UTC+8, local 09:30 read as UTC lies 28800
// seconds after the moment.
std::int64_t UtcOffsetSeconds(std::time_t moment) {
  std::tm local = LocalTimeOf(moment);
#if defined(_WIN32)
  const std::time_t asUtc = _mkgmtime(&local);
#else
  const std::time_t asUtc = timegm(&local);
#endif
  return static_cast<std::int64_t>(asUtc) - static_cast<std::int64_t>(moment);
}

// Code points of UTF-8 text; broken sequences become U+FFFD.
std::vector<char32_t> CodePoints(const std::string& utf8) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // Only the lead byte sets the length; a lone continuation byte (0x80 to 0xBF) gives 0, and so
    // does a sequence cut off by the text's end, and either yields one U+FFFD per byte.
    int length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > utf8.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload bits (0x1F, 0x0F or 0x07); for "é" (C3 A9): 0xC3 &
    // 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t cp = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(cp);
    i += length;
  }
  return out;
}

// Exactly five bytes are read; a shorter or unopenable file gives false.
bool StartsWithPdfHeader(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[5] = {};
  return in.read(head, sizeof head) && std::string_view(head, sizeof head) == "%PDF-";
}

// The first subject entry with that NID; empty for a null certificate, a missing entry or a failed
// conversion. The buffer ASN1_STRING_to_UTF8 allocates is freed either way.
std::string NameEntry(X509* cert, int nid) {
  if (!cert) return {};
  X509_NAME* name = X509_get_subject_name(cert);
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  std::string out = length > 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length)) : "";
  OPENSSL_free(utf8);
  return out;
}

}  // namespace

// "\r\n" separates the fixed text from qpdf's reason.
PdfError UnreadablePdf(const std::filesystem::path& file, const std::string& why) {
  return PdfError("无法读取 PDF 文件“" + FileLabel(file) + "”，文件可能已损坏或不是 PDF 文件。\r\n" + why);
}

std::unique_ptr<QPDF> OpenPdf(const std::filesystem::path& file, PdfOpenPurpose purpose) {
  const bool sealing = purpose == PdfOpenPurpose::Sealing;
  auto pdf = std::make_unique<QPDF>();
  // Suppressing only stops qpdf printing warnings; it still records them, which the anyWarnings
  // check below relies on.
  pdf->setSuppressWarnings(true);
  // A file qpdf would have to repair is not sealed: an update appended to it would point at a
  // cross-reference chain other readers cannot follow either.
  pdf->setAttemptRecovery(!sealing);
  // A password error gets its own message; any other exception becomes UnreadablePdf carrying
  // qpdf's text.
  try {
    pdf->processFile(PathToUtf8(file).c_str());
  } catch (const QPDFExc& e) {
    // Without the open password nothing of the file can be read; that is not damage.
    if (e.getErrorCode() == qpdf_e_password)
      throw PdfError(std::string("PDF 文件已加密（需要打开密码），") + (sealing ? "不能盖章" : "无法读取") + "：" +
                     FileLabel(file));
    throw UnreadablePdf(file, e.what());
  } catch (const std::exception& e) {
    throw UnreadablePdf(file, e.what());
  }
  // Readers find a header that comes after other bytes and count every offset from it, but
  // whether a signature's byte ranges count from it too is not agreed on: such a file is not
  // sealed, and the person is told why.
  if (sealing && !StartsWithPdfHeader(file))
    throw PdfError("PDF 文件“" + FileLabel(file) + "”已损坏（文件头 %PDF- 之前有其他内容），请先用 PDF 软件重新保存。");
  if (sealing && pdf->anyWarnings())
    throw PdfError("PDF 文件“" + FileLabel(file) + "”已损坏（交叉引用表有误），请先用 PDF 软件重新保存。");
  // A file that opened without an exception can still be encrypted, so sealing checks this
  // separately.
  if (sealing && pdf->isEncrypted())
    throw PdfError("PDF 文件“" + FileLabel(file) + "”已加密，不能盖章。请先取消文件的密码保护。");
  return pdf;
}

QPDFObjectHandle DictKey(QPDFObjectHandle h, const std::string& key) {
  return h.isDictionary() ? h.getKey(key) : QPDFObjectHandle::newNull();
}

// Only the last 4096 bytes are searched, and rfind takes the last "startxref", so the marker of
// the newest appended update wins. Without the keyword, pos starts at the tail's end, no digits
// are found and PdfError is thrown; an offset at or past the file size throws too. Example: a tail
// ending "startxref\n1234\n%%EOF" gives offset 1234.
XrefSection LastXrefSection(const std::filesystem::path& file) {
  const std::uint64_t size = FileSizeOf(file);
  const std::uint64_t tailLength = std::min<std::uint64_t>(size, 4096);
  const std::string tail = ReadFileRange(file, size - tailLength, tailLength);
  const auto keyword = tail.rfind("startxref");
  std::size_t pos = keyword == std::string::npos ? tail.size() : keyword + 9;
  while (pos < tail.size() && IsPdfSpace(tail[pos])) ++pos;
  std::uint64_t offset = 0;
  bool haveDigits = false;
  for (; pos < tail.size() && std::isdigit(static_cast<unsigned char>(tail[pos])); ++pos, haveDigits = true)
    offset = offset * 10 + static_cast<std::uint64_t>(tail[pos] - '0');
  if (!haveDigits || offset >= size)
    throw PdfError("PDF 文件“" + FileLabel(file) + "”的结尾已损坏（找不到交叉引用表）。");

  // Up to 64 bytes from the offset; a classic table starts with "xref" after optional whitespace.
  const std::string head = ReadFileRange(file, offset, std::min<std::uint64_t>(64, size - offset));
  std::size_t i = 0;
  while (i < head.size() && IsPdfSpace(head[i])) ++i;
  XrefSection section;
  section.offset = offset;
  if (head.compare(i, 4, "xref") == 0) return section;
  // "N G obj": a cross-reference stream.
  for (int number = 0; number < 2; ++number) {
    const std::size_t start = i;
    while (i < head.size() && std::isdigit(static_cast<unsigned char>(head[i]))) ++i;
    if (i == start) break;
    while (i < head.size() && IsPdfSpace(head[i])) ++i;
  }
  if (head.compare(i, 3, "obj") != 0) throw PdfError("PDF 文件“" + FileLabel(file) + "”的交叉引用表位置有误。");
  section.isStream = true;
  return section;
}

// Throws when the file cannot be opened, the seek fails or fewer than length bytes arrive; with
// length 0 nothing is read.
std::string ReadFileRange(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t length) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(length, '\0');
  if (in) in.seekg(static_cast<std::streamoff>(offset));
  if (in && length > 0) in.read(bytes.data(), static_cast<std::streamsize>(length));
  if (!in || static_cast<std::uint64_t>(in.gcount()) != length)
    throw PdfError("无法读取文件“" + FileLabel(file) + "”。");
  return bytes;
}

// The lambda holds copies of the path and the ranges and reopens the file on each call. Ranges go
// to the sink in the order given, in pieces of at most 1 MiB, so a 3 MiB range arrives as three
// calls; a zero-length range sends nothing.
ByteFeed FileRangesFeed(const std::filesystem::path& file, ByteRanges ranges) {
  return [file, ranges = std::move(ranges)](const ByteSink& sink) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    for (const auto& [offset, length] : ranges) {
      if (in) in.seekg(static_cast<std::streamoff>(offset));
      for (std::uint64_t left = length; left > 0;) {
        const auto piece = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
        if (in) in.read(buffer.data(), piece);
        if (!in || in.gcount() != piece) throw PdfError("无法读取文件“" + FileLabel(file) + "”。");
        sink(reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(piece));
        left -= static_cast<std::uint64_t>(piece);
      }
    }
  };
}

// The sign and the minutes come from the offset separately: UTC-5:30 is -19800 seconds, giving 330
// minutes and "-05'30'".
std::string PdfDateText(std::time_t moment) {
  const std::tm local = LocalTimeOf(moment);
  const std::int64_t offset = UtcOffsetSeconds(moment);
  const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02d%c%02d'%02d'", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
  return text;
}

// Needs at least eight leading digits (year, month, day); at most 14 are taken. Ten digits give
// the date alone, because the time is added only from twelve digits on. "D:202603150930Z" gives
// "2026-03-15 09:30 +00:00"; a zone "+08" with no minutes gives "+08:00".
std::string ReadablePdfDate(const std::string& pdfDate) {
  std::string d = pdfDate.rfind("D:", 0) == 0 ? pdfDate.substr(2) : pdfDate;
  std::size_t digits = 0;
  while (digits < d.size() && digits < 14 && std::isdigit(static_cast<unsigned char>(d[digits]))) ++digits;
  if (digits < 8) return pdfDate;
  std::string date = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
  if (digits >= 12) date += " " + d.substr(8, 2) + ":" + d.substr(10, 2);
  if (digits >= 14) date += ":" + d.substr(12, 2);
  const std::string zone = d.substr(digits);
  if (!zone.empty() && zone[0] == 'Z') {
    date += " +00:00";
  } else if (zone.size() >= 3 && (zone[0] == '+' || zone[0] == '-')) {
    std::string minutes = zone.size() >= 6 ? zone.substr(4, 2) : "00";
    date += " " + zone.substr(0, 3) + ":" + minutes;
  }
  return date;
}

// Plain when every byte lies in 0x20..0x7E; the empty string counts as plain and gives "()". Bytes
// from 0x80 up are negative as char, so they fail the test.
std::string PdfTextString(const std::string& utf8) {
  const bool plain = std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  if (plain) {
    std::string out = "(";
    for (char c : utf8) {
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      out += c;
    }
    return out + ")";
  }
  static const char* hex = "0123456789ABCDEF";
  std::string out = "<FEFF";
  auto unit = [&out](unsigned u) {
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 0xF];
  };
  // Code points above U+FFFF become surrogate pairs: U+1F600 minus 0x10000 is 0xF600, giving D83D
  // then DE00.
  for (char32_t cp : CodePoints(utf8)) {
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      unit(0xD800 + static_cast<unsigned>(cp >> 10));
      unit(0xDC00 + static_cast<unsigned>(cp & 0x3FF));
    } else {
      unit(static_cast<unsigned>(cp));
    }
  }
  return out + ">";
}

// Bytes outside 0x21..0x7E, and the delimiters including '#' itself, are written as #XX: "A B"
// gives "/A#20B".
std::string PdfName(const std::string& name) {
  static const std::string delimiters = "()<>[]{}/%#";
  std::string out = "/";
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F || delimiters.find(static_cast<char>(c)) != std::string::npos) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "#%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Four decimals, then trailing zeros and a bare point are trimmed: 12.5 gives "12.5000", then
// "12.5"; 3.0 gives "3"; -0.00001 gives "-0.0000", then "-0", which is returned as "0".
std::string PdfNumber(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  std::string out = text;
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out == "-0" ? "0" : out;
}

std::string CertificateCommonName(X509* cert) { return NameEntry(cert, NID_commonName); }

// The OU entry is used when O is absent or empty.
std::string CertificateOrganisation(X509* cert) {
  std::string organisation = NameEntry(cert, NID_organizationName);
  return organisation.empty() ? NameEntry(cert, NID_organizationalUnitName) : organisation;
}

}  // namespace tbm
