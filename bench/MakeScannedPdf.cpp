// Writes a PDF like a scanned bid document for the sealing benchmark: PAGES A4 pages, each
// carrying an incompressible picture of about 300 KB and a line of text, with a classic
// cross-reference table. Written straight to the file, page by page.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// 400 × 250 RGB pixels at 8 bits each come to 300,000 bytes of picture data per page.
constexpr int kWidth = 400, kHeight = 250;

// A xorshift state shared by every page, so each picture differs while the file is the same on
// every run.
std::uint64_t state = 88172645463325252ull;
char NextByte() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<char>(state & 0xFF);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tbm-bench-make-pdf OUT.pdf PAGES\n";
    return 2;
  }
  // A non-number makes std::stoi throw. With 0 pages the tree has an empty Kids array and /Count
  // 0.
  const int pages = std::stoi(argv[2]);
  std::ofstream out(argv[1], std::ios::binary);
  // offsets[k] is the byte offset of object k + 1. Bytes are counted in written instead of asking
  // the stream for its position.
  std::vector<std::uint64_t> offsets;
  std::uint64_t written = 0;
  auto emit = [&](const std::string& text) {
    out << text;
    written += text.size();
  };
  // Objects are numbered in the order they are emitted, so the page objects must follow the
  // catalog, page tree and font in the order page, contents, picture.
  auto object = [&](const std::string& body) {
    offsets.push_back(written);
    emit(std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n");
  };

  emit("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  // 1 catalog, 2 page tree, 3 font, then per page: page, contents, picture.
  object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // Kids names page objects before they exist, relying on that order. For example, page i = 1 is
  // object 7, its contents 8 and its picture 9.
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 3 * i) + " 0 R ";
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string picture(static_cast<std::size_t>(kWidth) * kHeight * 3, '\0');
  for (int i = 0; i < pages; ++i) {
    const int page = 4 + 3 * i;
    object(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> /XObject << /Scan " +
        std::to_string(page + 2) + " 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>");
    // The cm operator maps the picture's unit square to 500 × 700 points at (47, 70); the page
    // number is drawn at (270, 40).
    const std::string content =
        "q 500 0 0 700 47 70 cm /Scan Do Q BT /F1 10 Tf 270 40 Td (Page " + std::to_string(i + 1) + ") Tj ET";
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    // Fresh random bytes per page, so no page's picture repeats another's and none compresses.
    for (char& c : picture) c = NextByte();
    object("<< /Type /XObject /Subtype /Image /Width " + std::to_string(kWidth) + " /Height " +
           std::to_string(kHeight) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
           std::to_string(picture.size()) + " >>\nstream\n" + picture + "\nendstream");
  }
  const std::uint64_t xref = written;
  emit("xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n");
  for (std::uint64_t offset : offsets) {
    char entry[32];
    // Each entry is exactly 20 bytes (10-digit offset, space, 5-digit generation, space, n, space,
    // newline), as the classic table requires.
    std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(offset));
    emit(entry);
  }
  emit("trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
       std::to_string(xref) + "\n%%EOF\n");
  // Exit code 1 when any write to the file failed.
  return out ? 0 : 1;
}
