#pragma once
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tbm {

class ZipOutput;

// A moment as ZIP headers record it: local time, two-second steps, 1980 at the earliest.
struct DosStamp {
  std::uint16_t time = 0;
  std::uint16_t date = (1u << 5) | 1u;  // 1980-01-01
};
DosStamp DosStampAt(std::time_t seconds);

// Writes a ZIP archive front to back in one pass: each entry streamed from its file (stored or
// deflated, optionally with traditional PKWARE encryption), then the central directory.
// Sizes past 4 GB and more than 65535 entries take the ZIP64 forms. Encrypted entries carry a
// data descriptor and take their check byte from the modification time, as Info-ZIP and
// libzip write them, so the data is encrypted as it is read. Every failure throws
// ArchiveError naming `shownName`; the caller removes the unfinished file.
class ZipWriter {
 public:
  ZipWriter(const std::filesystem::path& file, std::string shownName);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  struct Entry {
    std::string nameBytes;  // as stored: GBK, or UTF-8 with utf8Flag
    bool utf8Flag = false;
    std::filesystem::path source;
    bool store = false;
  };
  // Streams source into the archive. consumed(n) is called after each piece of n input
  // bytes; it may throw to stop (for cancelling).
  void Add(const Entry& entry, const std::string& password, const std::function<void(std::size_t)>& consumed);

  // Writes the central directory and end records and flushes the file to disk.
  void Finish();

 private:
  struct Written;
  void Put(const void* data, std::size_t size);
  void PatchAt(std::uint64_t offset, const std::string& bytes);
  [[noreturn]] void ThrowWriteError(int err) const;

  std::unique_ptr<ZipOutput> out_;
  std::string shownName_;
  std::uint64_t position_ = 0;
  std::vector<Written> entries_;
  std::vector<char> in_;
};

// Raw deflate, as a ZIP entry holds it, fed in pieces. level is zlib's (-1 its default).
class RawDeflater {
 public:
  explicit RawDeflater(int level);
  ~RawDeflater();
  RawDeflater(const RawDeflater&) = delete;
  RawDeflater& operator=(const RawDeflater&) = delete;

  // Compresses a piece of input and hands every piece of output to out; `last` ends the
  // stream. Throws ArchiveError.
  void Feed(const char* data, std::size_t size, bool last, const std::function<void(char*, std::size_t)>& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

namespace detail {
// The sizes and offsets from which the ZIP64 forms are written; lowered by tests so that the
// forms can be checked on small archives.
struct ZipLimits {
  std::uint64_t size32 = 0xFFFFFFFFu;
  std::uint64_t count16 = 0xFFFFu;
};
ZipLimits& CurrentZipLimits();
}  // namespace detail

}  // namespace tbm
