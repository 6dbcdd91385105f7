/*
 * Converts text between UTF-8 and GBK, through the Windows code-page API or through iconv
 * elsewhere, and checks that UTF-8 is well formed. On POSIX both directions go through Convert,
 * which puts a replacement in place of each character it cannot convert and keeps going.
 * CanEncodeGbk runs a full conversion only to learn whether it was lossless.
 */
#include "core/Gbk.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cerrno>
#include <string>

namespace tbm {

namespace {

#if !defined(_WIN32)
// Converts with iconv; when an input sequence cannot be converted, `replacement` is emitted
// and the converter skips one character of input.
std::string Convert(const char* to, const char* from, std::string_view input, const std::string& replacement,
                    bool* lossless) {
  if (lossless) *lossless = true;
  iconv_t cd = iconv_open(to, from);
  // With no converter for this pair, the input comes back unchanged and is reported as lossy.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (lossless) *lossless = false;
    return std::string(input);
  }
  std::string out;
  out.reserve(input.size() * 2);
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // Output produced before a stop is kept, also when the stop is an error.
    out.append(buffer, outPtr - buffer);
    if (rc == static_cast<size_t>(-1)) {
      // The 4096-byte buffer is full; the loop resumes with an empty one at the same input
      // position.
      if (errno == E2BIG) continue;
      if (lossless) *lossless = false;
      out += replacement;
      // Skip one whole UTF-8 character, or one byte of a broken GBK sequence.
      size_t skip = 1;
      if (std::string_view(from) == "UTF-8") {
        unsigned char c = static_cast<unsigned char>(*in);
        // The length comes from the lead byte: 0xE4 gives 3 and 0xC3 gives 2, while a stray
        // continuation byte such as 0x80 skips only itself. The length is clamped so a cut-off
        // tail at the end is consumed whole.
        skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (skip > inLeft) skip = inLeft;
      }
      in += skip;
      inLeft -= skip;
      // Resets the converter's state after the skip.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* outPtr = buffer;
  size_t outLeft = sizeof(buffer);
  // Flushes whatever the converter still holds at the end of the input.
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer, outPtr - buffer);
  iconv_close(cd);
  return out;
}
#endif

}  // namespace

std::string Utf8ToGbk(std::string_view utf8, bool* lossless) {
#if defined(_WIN32)
  // Each conversion runs twice: once to size the result, once to fill it.
  int wlen = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
  std::wstring wide(wlen, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), wide.data(), wlen);
  BOOL usedDefault = FALSE;
  int len = WideCharToMultiByte(936, 0, wide.data(), wlen, nullptr, 0, "?", &usedDefault);
  std::string out(len, '\0');
  WideCharToMultiByte(936, 0, wide.data(), wlen, out.data(), len, "?", &usedDefault);
  if (lossless) *lossless = !usedDefault;
  return out;
#else
  // GB18030 would hold every character; GBK is what the peers read, so unmappable ones
  // are reported instead of silently widened.
  return Convert("GBK", "UTF-8", utf8, "?", lossless);
#endif
}

std::string GbkToUtf8(std::string_view gbk) {
#if defined(_WIN32)
  int wlen = MultiByteToWideChar(936, 0, gbk.data(), (int)gbk.size(), nullptr, 0);
  std::wstring wide(wlen, L'\0');
  MultiByteToWideChar(936, 0, gbk.data(), (int)gbk.size(), wide.data(), wlen);
  int len = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wlen, nullptr, 0, nullptr, nullptr);
  std::string out(len, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wlen, out.data(), len, nullptr, nullptr);
  return out;
#else
  return Convert("UTF-8", "GBK", gbk, "\xEF\xBF\xBD", nullptr);
#endif
}

bool CanEncodeGbk(std::string_view utf8) {
  bool lossless = true;
  Utf8ToGbk(utf8, &lossless);
  // Both must hold: a lossless GBK result alone is not taken as proof that the input was valid
  // UTF-8.
  return lossless && IsValidUtf8(utf8);
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // 0xC3 >> 5 is 6, 0xE4 >> 4 is 0xE and 0xF0 >> 3 is 0x1E; any other byte of 0x80 or above
    // gives 0 and fails.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence cut short at the end fails; empty text passes.
    if (len == 0 || i + len > text.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace tbm
