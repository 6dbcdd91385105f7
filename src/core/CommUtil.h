#pragma once
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tbm {

// Naming rules: each stage's file name is derived from the previous one's by replacing its
// trailing marker. With numbering on, a taken name becomes "<base>(i)<marker><ext>".
std::filesystem::path BidNameFromTender(const std::filesystem::path& source, const std::filesystem::path& targetFolder,
                                        bool numbered);
std::filesystem::path SealNameFromBid(const std::filesystem::path& source, const std::filesystem::path& targetFolder,
                                      bool numbered);
std::filesystem::path FormalNameFromSeal(const std::filesystem::path& source, const std::filesystem::path& targetFolder,
                                         bool numbered, bool prequalification);
// The path itself when free, else "<folder><base>(i)<ext>" for the first free i.
std::filesystem::path MakeUniqueFileName(const std::filesystem::path& path);

// "Report.pdf" -> "Report"; the name is cut before the first occurrence of its extension,
// so "a.pdf.b.pdf" -> "a".
std::string FileNameNoExt(const std::filesystem::path& path);

// A fresh GUID as 8-4-4-4-12 upper-case hex digits, and the same without hyphens.
std::string NewGuidText();
std::string NewGuidHex();

// Page list input cleaned for parsing: full-width digits and punctuation mapped to ASCII,
// separators unified to "," and ranges to "-".
std::string NormalizePageList(std::string_view text);
// The text between the first and second "'"; empty when there are fewer than two.
std::string QuotedPart(std::string_view text);

// A report longer than 200 bytes in GBK keeps its first 196 characters and gets "\r\n..."
// appended, so a message box stays readable.
std::string ShortenReport(const std::string& utf8);

std::string ReplaceChar(std::string text, char from, char to);
std::string ToLowerAscii(std::string text);
std::string ToUpperAscii(std::string text);
std::string TrimAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);

// Control characters (the C0 range and DEL) would end or bend a line of a line-based file
// (settings, log) wherever a name from outside, a folder's path say, is written into one.
bool HasControlCharacters(std::string_view text);
// The text with every control character written as "\xHH" (two upper-case hex digits), so it
// stays one line. With Backslashes::Double a backslash is written "\\" too, which makes the
// escape reversible (UnescapeControlCharacters); a log for people leaves paths readable.
enum class Backslashes { Keep, Double };
std::string EscapeControlCharacters(std::string_view text, Backslashes backslashes);
// Reverses EscapeControlCharacters(..., Backslashes::Double); nothing when the text holds a
// backslash that is not one of its two escapes.
std::optional<std::string> UnescapeControlCharacters(std::string_view text);

// Copies a file to a target path (replacing it), or a folder's files into the target's
// folder. Creates missing target folders. Returns false on any failure.
bool CopyFileOrFolder(const std::filesystem::path& source, const std::filesystem::path& target);
// Deletes a file or a folder with its content; true also when nothing was there.
bool DeleteFileOrFolder(const std::filesystem::path& path);
// Size of the file in bytes; 0 when it is missing or not a regular file.
std::uint64_t FileSizeOf(const std::filesystem::path& path);
// Creates a missing folder with its parents: true when it was created, false when it
// existed already or could not be made.
bool EnsureFolder(const std::filesystem::path& folder);

// The local calendar time of a moment.
std::tm LocalTimeOf(std::time_t moment);

// "YYYYMMDDHHNNSSZZZ" of the current local time.
std::string TimestampText();
// Creates a new private folder below parent named prefix + timestamp; when that name is
// taken (two calls in one millisecond, or another process) the next millisecond is used.
std::filesystem::path MakeWorkingFolder(const std::filesystem::path& parent, const std::string& prefix);

}  // namespace tbm
