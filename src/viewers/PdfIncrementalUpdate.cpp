/*
 * Builds the bytes appended to a PDF as an incremental update. The constructor takes the next free
 * object number and the /Root, /Info and /ID values from qpdf's view of the file. Put and
 * PutStream collect object bodies by number, where a later put replaces an earlier one. Serialize
 * then writes them in number order, with offsets counted from the existing file's end, followed by
 * either a classic table with trailer or a cross-reference stream, matching the kind of the file's
 * newest section and chained to it by /Prev. Offsets can be asked for only after Serialize.
 */
#include "viewers/PdfIncrementalUpdate.h"

#include <openssl/rand.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tbm {

namespace {

// 16 bytes from OpenSSL's RAND_bytes give a hex string of 32 digits in angle brackets; a failed
// draw throws.
std::string RandomHexString(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) throw PdfError("无法取得随机数");
  static const char* hex = "0123456789ABCDEF";
  std::string out = "<";
  for (unsigned char b : random) {
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out + ">";
}

// Empty for a direct or missing object: for /Root that throws below, for /Info it leaves the entry
// out.
std::string ReferenceText(QPDFObjectHandle h) {
  return h.isIndirect() ? std::to_string(h.getObjectID()) + " " + std::to_string(h.getGeneration()) + " R" : "";
}

// Consecutive runs of object numbers, as the xref's subsections and /Index need them.
std::vector<std::pair<int, int>> Runs(const std::vector<int>& sortedNumbers) {
  std::vector<std::pair<int, int>> runs;
  for (int n : sortedNumbers) {
    if (!runs.empty() && runs.back().first + runs.back().second == n) ++runs.back().second;
    else runs.emplace_back(n, 1);
  }
  return runs;
}

// Most significant byte first, exactly width bytes: 0x1234 at width 2 gives 12 34; bits above the
// width are dropped.
void PutBigEndian(std::string& out, std::uint64_t value, int width) {
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

PdfIncrementalUpdate::PdfIncrementalUpdate(QPDF& pdf, XrefSection last, std::uint64_t fileSize, char lastByte)
    : last_(last), fileSize_(fileSize), needsLineBreak_(lastByte != '\n' && lastByte != '\r') {
  QPDFObjectHandle trailer = pdf.getTrailer();
  long long size = 0;
  if (trailer.getKey("/Size").isInteger()) size = trailer.getKey("/Size").getIntValue();
  // The first new number lies above both /Size and every number in qpdf's cross-reference table;
  // at least 1, because object 0 heads the free list.
  for (const auto& [id, entry] : pdf.getXRefTable()) size = std::max<long long>(size, id.getObj() + 1);
  nextNumber_ = static_cast<int>(std::max<long long>(size, 1));

  rootRef_ = ReferenceText(trailer.getKey("/Root"));
  if (rootRef_.empty()) throw PdfError("PDF 文件没有文档目录（/Root）。");
  infoRef_ = ReferenceText(trailer.getKey("/Info"));
  // The first identifier stays: it names the document. The second changes with each update.
  QPDFObjectHandle id = trailer.getKey("/ID");
  const bool haveId = id.isArray() && id.getArrayNItems() >= 1 && id.getArrayItem(0).isString();
  // The second identifier is fresh random bytes on every update.
  idArray_ =
      "[" + (haveId ? id.getArrayItem(0).unparseResolved() : RandomHexString(16)) + " " + RandomHexString(16) + "]";
}

// A number handed out but never put leaves a gap. Serialize takes the current nextNumber_ for the
// cross-reference stream, so all NewObject calls must come before it.
int PdfIncrementalUpdate::NewObject() { return nextNumber_++; }

void PdfIncrementalUpdate::Put(int number, int generation, std::string body) {
  objects_[number] = Object{generation, std::move(body)};
}

void PdfIncrementalUpdate::PutStream(int number, const std::string& dictEntries, const std::string& data) {
  std::string text = "<< " + dictEntries + " /Length " + std::to_string(data.size()) + " >>\nstream\n";
  text += data;
  text += "\nendstream";
  objects_[number] = Object{0, std::move(text)};
}

// /Prev points readers from this section to the file's previous newest one.
std::string PdfIncrementalUpdate::TrailerEntries(int size) const {
  std::string entries = "/Size " + std::to_string(size) + " /Root " + rootRef_;
  if (!infoRef_.empty()) entries += " /Info " + infoRef_;
  entries += " /ID " + idArray_ + " /Prev " + std::to_string(last_.offset);
  return entries;
}

// Each entry is exactly 20 bytes ("%010llu %05d n\r\n"), as the classic table requires; one
// subsection header is written per run of consecutive numbers.
std::string PdfIncrementalUpdate::ClassicXref(std::uint64_t xrefOffset, int size) const {
  std::vector<int> numbers;
  for (const auto& [number, object] : objects_) numbers.push_back(number);
  std::string out = "xref\n";
  std::size_t next = 0;
  for (const auto& [first, count] : Runs(numbers)) {
    out += std::to_string(first) + " " + std::to_string(count) + "\n";
    for (int k = 0; k < count; ++k, ++next) {
      const int number = numbers[next];
      char entry[32];
      std::snprintf(entry, sizeof entry, "%010llu %05d n\r\n", static_cast<unsigned long long>(offsets_.at(number)),
                    objects_.at(number).generation);
      out += entry;
    }
  }
  out += "trailer\n<< " + TrailerEntries(size) + " >>\nstartxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
  return out;
}

// The stream lists itself at selfOffset, the largest offset in the update, so the width is the
// fewest bytes that hold it: 70000 (0x11170) needs 3, giving /W [1 3 2]. Each row is type 1, the
// offset, then a 2-byte generation; the data is left unfiltered.
std::string PdfIncrementalUpdate::XrefStream(int number, std::uint64_t selfOffset, int size) const {
  std::map<int, std::pair<std::uint64_t, int>> rows;  // number -> offset, generation
  for (const auto& [n, object] : objects_) rows[n] = {offsets_.at(n), object.generation};
  rows[number] = {selfOffset, 0};
  int offsetWidth = 1;
  while (offsetWidth < 8 && (selfOffset >> (8 * offsetWidth)) != 0) ++offsetWidth;

  std::vector<int> numbers;
  std::string data;
  for (const auto& [n, row] : rows) {
    numbers.push_back(n);
    data += '\x01';
    PutBigEndian(data, row.first, offsetWidth);
    PutBigEndian(data, static_cast<std::uint64_t>(row.second), 2);
  }
  std::string index;
  for (const auto& [first, count] : Runs(numbers))
    index += (index.empty() ? "" : " ") + std::to_string(first) + " " + std::to_string(count);

  std::string out = std::to_string(number) + " 0 obj\n<< /Type /XRef " + TrailerEntries(size) + " /Index [" + index +
                    "] /W [1 " + std::to_string(offsetWidth) + " 2] /Length " + std::to_string(data.size()) +
                    " >>\nstream\n";
  out += data;
  out += "\nendstream\nendobj\nstartxref\n" + std::to_string(selfOffset) + "\n%%EOF\n";
  return out;
}

// An offset counts from the file's start: fileSize_ plus the bytes already built, including the
// leading line break.
std::string PdfIncrementalUpdate::Serialize() {
  std::string out = needsLineBreak_ ? "\n" : "";
  offsets_.clear();
  for (const auto& [number, object] : objects_) {
    offsets_[number] = fileSize_ + out.size();
    out += std::to_string(number) + " " + std::to_string(object.generation) + " obj\n";
    out += object.text;
    out += "\nendobj\n";
  }
  // A file whose newest section is a stream gets a stream, numbered nextNumber_, with /Size one
  // above that number.
  if (last_.isStream) {
    const int number = nextNumber_;
    const std::uint64_t selfOffset = fileSize_ + out.size();
    out += XrefStream(number, selfOffset, number + 1);
    offsets_[number] = selfOffset;
  } else {
    out += ClassicXref(fileSize_ + out.size(), nextNumber_);
  }
  return out;
}

// std::map::at throws std::out_of_range for a number the last Serialize did not write.
std::uint64_t PdfIncrementalUpdate::OffsetInUpdate(int number) const { return offsets_.at(number) - fileSize_; }

}  // namespace tbm
