/*
 * Derives file names for the bid stages, makes GUIDs, cleans and escapes text, and wraps
 * filesystem calls so that they report failure through return values instead of exceptions. The
 * three stage names share StageName, which cuts the base with FileNameNoExt.
 * EscapeControlCharacters and UnescapeControlCharacters form a pair whose rules must change
 * together. MakeWorkingFolder builds names from TimestampText, which reads the clock through
 * LocalTimeOf.
 */
#include "core/CommUtil.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/Gbk.h"
#include "core/Paths.h"
#include "core/SecureRandom.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The shared shape of the three stage names: drop the previous stage's marker from the end
// of the base name, add this stage's marker, number the name while it is taken.
fs::path StageName(const fs::path& source, const fs::path& folder, bool numbered, std::string_view oldMarker,
                   std::string_view newMarker, std::string_view ext) {
  // Example: "Plan(招标).tbt" gives base "Plan(招标)", then "Plan", and BidNameFromTender makes
  // "Plan(投标).tbt"; a base without the old marker is kept whole.
  std::string base = FileNameNoExt(source);
  if (EndsWith(base, oldMarker)) base.erase(base.size() - oldMarker.size());
  auto candidate = [&](int i) {
    std::string name = base;
    if (i > 0) name += "(" + std::to_string(i) + ")";
    name += newMarker;
    name += ext;
    return folder / PathFromUtf8(name);
  };
  fs::path result = candidate(0);
  std::error_code ec;
  // Without numbering, candidate 0 is returned even when it exists. With numbering, a taken
  // "Plan(投标).tbt" becomes "Plan(1)(投标).tbt", then "(2)", and so on. An error from exists counts
  // as a free name.
  for (int i = 1; numbered && fs::exists(result, ec); ++i) result = candidate(i);
  return result;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position and never advance, so the text is returned
  // unchanged.
  if (from.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not scanned again and cannot loop.
    pos += to.size();
  }
  return text;
}

}  // namespace

fs::path BidNameFromTender(const fs::path& source, const fs::path& targetFolder, bool numbered) {
  return StageName(source, targetFolder, numbered, "(招标)", "(投标)", ".tbt");
}

fs::path SealNameFromBid(const fs::path& source, const fs::path& targetFolder, bool numbered) {
  return StageName(source, targetFolder, numbered, "(投标)", "(投标签章)", ".tbz");
}

fs::path FormalNameFromSeal(const fs::path& source, const fs::path& targetFolder, bool numbered,
                            bool prequalification) {
  return StageName(source, targetFolder, numbered, "(投标签章)", "(正式投标书)", prequalification ? ".zgs" : ".tbs");
}

fs::path MakeUniqueFileName(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return path;
  std::string stem = PathToUtf8(path.stem());
  std::string ext = PathToUtf8(path.extension());
  for (int i = 1;; ++i) {
    fs::path candidate = path.parent_path() / PathFromUtf8(stem + "(" + std::to_string(i) + ")" + ext);
    if (!fs::exists(candidate, ec)) return candidate;
  }
}

std::string FileNameNoExt(const fs::path& path) {
  std::string name = PathToUtf8(path.filename());
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return name;
  std::string ext = name.substr(dot);
  // A name that is only an extension, such as ".cfg", has its "extension" found at position 0 and
  // so yields an empty string.
  return name.substr(0, name.find(ext));
}

std::string NewGuidHex() {
  unsigned char bytes[16];
  SecureRandomBytes(bytes, sizeof bytes);
  // Version 4, variant 1, as a GUID generator sets them.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  // The digits are upper case and written high nibble first, two per byte, giving 32 characters.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(32);
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
  }
  return text;
}

std::string NewGuidText() {
  std::string hex = NewGuidHex();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string NormalizePageList(std::string_view input) {
  static const std::vector<std::pair<std::string_view, std::string_view>> kReplacements = {
      {" ", ""},   {"－", "-"}, {"——", "-"}, {"=", "-"},  {"，", ","}, {"。", ","}, {"；", ","},
      {";", ","},  {"*", ","},  {"/", ","},  {"\\", ","}, {"~", "-"},  {"～", ","}, {"!", ","},
      {"！", ","}, {"@", ","},  {"#", ","},  {"$", ","},  {"%", ","},  {"^", ","},  {"&", ","},
      {".", ","},  {"?", ","},  {"`", ","},  {"１", "1"}, {"２", "2"}, {"３", "3"}, {"４", "4"},
      {"５", "5"}, {"６", "6"}, {"７", "7"}, {"８", "8"}, {"９", "9"}, {"０", "0"},
  };
  std::string text(input);
  // The pairs run in table order and each sees the previous one's output. Spaces go first, and
  // full-width digits become ASCII only after all the punctuation has been mapped.
  for (const auto& [from, to] : kReplacements) text = ReplaceAll(std::move(text), from, to);
  return text;
}

std::string QuotedPart(std::string_view text) {
  auto first = text.find('\'');
  if (first == std::string_view::npos) return {};
  auto second = text.find('\'', first + 1);
  if (second == std::string_view::npos) return {};
  return std::string(text.substr(first + 1, second - first - 1));
}

std::string ShortenReport(const std::string& utf8) {
  // The length test is in GBK bytes, where a Chinese character takes 2 bytes against 3 in UTF-8,
  // but the cut counts UTF-8 characters.
  if (Utf8ToGbk(utf8).size() <= 200) return utf8;
  size_t end = 0;
  for (int characters = 0; characters < 196 && end < utf8.size(); ++characters) {
    unsigned char c = static_cast<unsigned char>(utf8[end]);
    // The lead byte gives the sequence length (≥0xF0 four, ≥0xE0 three, ≥0xC0 two, else one), so
    // the cut never splits a character of valid UTF-8.
    end += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  }
  // A truncated last sequence can push end past the text's size; min keeps substr within it.
  return utf8.substr(0, std::min(end, utf8.size())) + "\r\n...";
}

std::string ReplaceChar(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

std::string ToLowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string ToUpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string TrimAscii(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Unequal sizes return at once, before either string is copied and lowered.
  return a.size() == b.size() && ToLowerAscii(std::string(a)) == ToLowerAscii(std::string(b));
}

namespace {

bool IsControlCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool HasControlCharacters(std::string_view text) { return std::any_of(text.begin(), text.end(), IsControlCharacter); }

std::string EscapeControlCharacters(std::string_view text, Backslashes backslashes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (IsControlCharacter(c)) {
      const auto byte = static_cast<unsigned char>(c);
      // Example: a line feed (0x0A) becomes the four characters "\x0A".
      escaped += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
    } else if (c == '\\' && backslashes == Backslashes::Double) {
      escaped += "\\\\";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::optional<std::string> UnescapeControlCharacters(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      plain += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      // The two characters "\\" decode to a single backslash.
      plain += '\\';
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] == 'x' && HexDigitValue(text[i + 2]) >= 0 &&
               HexDigitValue(text[i + 3]) >= 0) {
      plain += static_cast<char>(HexDigitValue(text[i + 2]) * 16 + HexDigitValue(text[i + 3]));
      i += 3;
    } else {
      // Any other backslash, including a lone one at the end, rejects the whole text rather than
      // passing it through.
      return std::nullopt;
    }
  }
  return plain;
}

bool CopyFileOrFolder(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  if (fs::is_regular_file(source, ec)) {
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    // A failure to create the folder shows up in copy_file, so its error is dropped here.
    ec.clear();
    return fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec) && !ec;
  }
  if (!fs::is_directory(source, ec)) return false;
  fs::create_directories(target, ec);
  ec.clear();
  // With recursive, the source folder's content goes into target; the folder itself is not nested
  // inside it.
  fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  return !ec;
}

bool DeleteFileOrFolder(const fs::path& path) {
  fs::path target = path;
  // A path with a trailing separator, "dir/", has no file name. Its parent_path is "dir", which is
  // what gets removed.
  if (!target.has_filename()) target = target.parent_path();
  std::error_code ec;
  // symlink_status makes a dangling link count as present, so it is removed; a missing path counts
  // as success.
  if (!fs::exists(fs::symlink_status(target, ec))) return true;
  fs::remove_all(target, ec);
  return !ec;
}

std::uint64_t FileSizeOf(const fs::path& path) {
  std::error_code ec;
  // Folders, links to missing files and missing paths all yield 0.
  if (!fs::is_regular_file(path, ec)) return 0;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

bool EnsureFolder(const fs::path& folder) {
  std::error_code ec;
  // An existing folder gives false even though it is usable; callers learn only whether this call
  // created it.
  if (fs::exists(folder, ec)) return false;
  return fs::create_directories(folder, ec) && !ec;
}

std::tm LocalTimeOf(std::time_t moment) {
  std::tm local{};
#if defined(_WIN32)
  // The Windows and POSIX reentrant calls take their arguments in opposite order; both fill local
  // instead of a shared static buffer.
  localtime_s(&local, &moment);
#else
  localtime_r(&moment, &local);
#endif
  return local;
}

std::string TimestampText() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  // The milliseconds come from the same now as the seconds, so the two parts describe one instant.
  auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm local = LocalTimeOf(seconds);
  char text[64];
  // Four digits of year, then two each for month, day, hour, minute and second, then three of
  // milliseconds: 17 digits with no separators.
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
  return text;
}

fs::path MakeWorkingFolder(const fs::path& parent, const std::string& prefix) {
  CreatePrivateFolder(parent);
  for (int attempt = 0; attempt < 10000; ++attempt) {
    fs::path folder = parent / PathFromUtf8(prefix + TimestampText());
    std::error_code ec;
    // create_directory returns false for a name that already exists, so a taken name moves on to
    // the next attempt.
    if (fs::create_directory(folder, ec)) {
      // The rights are replaced outright with the owner's read, write and execute, whatever the
      // process's defaults gave.
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
      return folder;
    }
    // Waiting a millisecond makes the next TimestampText differ, so after 10000 attempts at least
    // about ten seconds have passed before giving up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  throw std::runtime_error("cannot create a working folder in " + PathToUtf8(parent));
}

}  // namespace tbm
