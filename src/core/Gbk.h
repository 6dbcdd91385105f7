#pragma once
#include <string>
#include <string_view>

namespace tbm {

// The settings file, the log and archive entry names are GBK (code page 936); everything
// inside the program is UTF-8.

// Converts UTF-8 to GBK. Characters GBK cannot hold become '?', and *lossless (when given)
// is set to false.
std::string Utf8ToGbk(std::string_view utf8, bool* lossless = nullptr);
// Converts GBK to UTF-8. Invalid sequences become U+FFFD.
std::string GbkToUtf8(std::string_view gbk);
// True when every character of the UTF-8 text has a GBK form.
bool CanEncodeGbk(std::string_view utf8);
// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace tbm
