#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/zip/ZipFormat.h"

namespace tbm {

class ZipOutput;

// From which sizes, offsets and entry counts the ZIP64 forms are written: the format's own
// limits, lowered by tests so that the forms can be checked on small archives.
struct ZipLimits {
  std::uint64_t size32 = zipformat::kLarge;
  std::uint64_t count16 = zipformat::kLargeCount;
  // Copied entries go from file to file inside the system where it can (tests turn this off
  // to take the road through memory that other systems and watched writers take).
  bool copyInSystem = true;
  // Bytes of later entries that AddAll holds in memory at most, all threads together.
  std::size_t waitingAhead = 16 * 1024 * 1024;
};

// A moment as ZIP headers record it: local time, two-second steps, 1980 at the earliest.
struct DosStamp {
  std::uint16_t time = 0;
  std::uint16_t date = (1u << 5) | 1u;  // 1980-01-01
};
DosStamp DosStampAt(std::time_t seconds);

// Writes a ZIP archive front to back in one pass: each entry streamed from its file (stored or
// deflated, optionally with traditional PKWARE encryption), then the central directory.
// Sizes past 4 GB and more than 65535 entries take the ZIP64 forms. No entry carries a data
// descriptor: CRC and sizes stand in the local header (filled in once the data is written,
// unless they are known before), and an encrypted entry's header ends with the high bytes of
// its CRC, which is therefore needed before its first byte is encrypted (see CrcAhead). Every
// failure throws ArchiveError naming `shownName`; the caller removes the unfinished file.
class ZipWriter {
 public:
  // Writes into `file`, open for writing and positioned at its start; it stays the caller's,
  // who closes it after Finish (or discards it after a failure).
  ZipWriter(std::FILE* file, std::string shownName, ZipLimits limits = {});
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  struct Entry {
    std::string nameBytes;  // as stored: GBK, or UTF-8 with utf8Flag
    bool utf8Flag = false;
    std::filesystem::path source;
    bool store = false;
    // The source's CRC-32, when it was read ahead; an encrypted entry without it reads its
    // source twice.
    std::optional<std::uint32_t> crc;
    // Gives the CRC when it is not in `crc` but is being read ahead (see CrcAhead); may throw.
    std::function<std::uint32_t()> crcLater;
    // Decides between store and deflate instead of `store` when given: asked when the entry
    // is packed, on the thread that packs it, so that judging many files does not hold up the
    // start. May throw.
    std::function<bool()> storeLater;
  };
  // Streams source into the archive. consumed(n) is called after each piece of n input
  // bytes; it may throw to stop (for cancelling).
  void Add(const Entry& entry, const std::string& password, const std::function<void(std::size_t)>& consumed);

  // Adds the entries in order, as Add does one by one, with up to `workers` threads reading,
  // compressing and encrypting entries at once: traditional encryption is serial within an
  // entry but not between entries. The archive is still written front to back by one thread
  // at a time; an entry's data that is ready before its turn waits in memory (a bounded
  // amount, after which its thread waits). consumed is called by one thread at a time. The
  // first failure stops the others and is thrown.
  void AddAll(const std::vector<Entry>& entries, const std::string& password,
              const std::function<void(std::size_t)>& consumed, unsigned workers);

  // An entry of an earlier archive that is taken over byte for byte: its local header and
  // data as they stand there, with the fields the central directory repeats.
  struct CopiedEntry {
    std::string nameBytes;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t versionNeeded = 0;  // as its local header says
    DosStamp stamp;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t from = 0;    // where its local header starts in the earlier archive
    std::uint64_t length = 0;  // of the local header, name, extra field and data
  };
  // Copies the entry out of `from` (the earlier archive, named fromName in messages).
  // consumed(n) is called after each piece of n bytes copied; it may throw to stop.
  void Copy(const CopiedEntry& entry, std::FILE* from, const std::string& fromName,
            const std::function<void(std::size_t)>& consumed);

  // Writes the central directory and end records and hands every byte to the system.
  void Finish();

  // Told of every byte as it is written, with its offset: at the end, or earlier where a
  // header field is filled in after the entry's data. Called on the thread that writes the
  // file, one call at a time and in the order written; set before anything is added.
  using OutputObserver = std::function<void(std::uint64_t offset, const char* data, std::size_t size)>;
  void ObserveOutput(OutputObserver observer);
  // Told, after bytes were written and observed, of an offset before which none will be
  // written over any more (the end, unless an entry's header still waits for its CRC and
  // sizes); on the same thread as the output's observer.
  void ObserveSettled(std::function<void(std::uint64_t offset)> observer);

 private:
  struct Written;
  struct Planned;
  class Parallel;
  Planned Plan(const Entry& entry, const std::string& password) const;
  void Produce(Planned& planned, const std::string& password, std::vector<char>& buffer,
               const std::function<void(const char*, std::size_t)>& out,
               const std::function<void(std::size_t)>& consumed) const;
  void PutLocalHeader(Planned& planned, bool complete);
  void PatchLocalHeader(const Planned& planned);
  void Put(const void* data, std::size_t size);
  void PatchAt(std::uint64_t offset, const std::string& bytes);
  [[noreturn]] void ThrowWriteError(int err) const;

  std::unique_ptr<ZipOutput> out_;
  std::string shownName_;
  ZipLimits limits_;
  std::uint64_t position_ = 0;
  std::vector<Written> entries_;
  std::vector<char> in_;
  bool headerOpen_ = false;  // a local header waits to be filled in
};

// Moves a stdio file to a 64-bit offset (whence as for fseek); 0 on success.
int SeekFile(std::FILE* file, std::uint64_t to, int whence = SEEK_SET);
// Where a stdio file stands, 64-bit.
std::uint64_t FilePosition(std::FILE* file);

// The CRC-32 of a file's whole content. Throws ArchiveError when it cannot be read.
std::uint32_t FileCrc32(const std::filesystem::path& file);

// Computes the CRC-32 of files in order on a thread of its own, ahead of a writer that
// encrypts them one after the other and needs each CRC before the file's first byte. Reading
// is several times faster than encrypting, so the CRC of the next file is ready when the
// writer comes to it. The reader keeps within a bounded number of bytes of the file being
// written, so that the writer's read of a file still finds it in the system's cache.
class CrcAhead {
 public:
  struct File {
    std::filesystem::path path;
    std::uint64_t size = 0;
  };
  explicit CrcAhead(std::vector<File> files);
  ~CrcAhead();  // stops reading
  CrcAhead(const CrcAhead&) = delete;
  CrcAhead& operator=(const CrcAhead&) = delete;

  // The CRC of files[index], waiting until it is known; marks the file as the one being
  // written. While it waits, whileWaiting is called now and then; it may throw to stop (for
  // cancelling). Throws ArchiveError when the file could not be read.
  std::uint32_t Get(std::size_t index, const std::function<void()>& whileWaiting = {});

 private:
  void Run();
  bool MayRead(std::size_t index) const;

  const std::vector<File> files_;
  std::vector<std::uint32_t> crcs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t done_ = 0;     // files whose CRC is known
  std::size_t writing_ = 0;  // the file the writer asked for last
  std::exception_ptr error_;
  bool stopping_ = false;
  std::thread thread_;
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

}  // namespace tbm
