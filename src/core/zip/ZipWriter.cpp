#include "core/zip/ZipWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/Crc32.h"
#include "core/Errors.h"
#include "core/Parallel.h"
#include "core/Paths.h"
#include "core/zip/ZipCrypto.h"
#include "core/zip/ZipFormat.h"

#include <sys/stat.h>
#include <sys/types.h>
#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tbm {

namespace fs = std::filesystem;

DosStamp DosStampAt(std::time_t seconds) {
  std::tm local{};
#if defined(_WIN32)
  if (localtime_s(&local, &seconds) != 0) return {};
#else
  if (!localtime_r(&seconds, &local)) return {};
#endif
  if (local.tm_year < 80) return {};
  const int year = std::min(local.tm_year - 80, 127);
  DosStamp stamp;
  stamp.time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  stamp.date = static_cast<std::uint16_t>(year << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  return stamp;
}

namespace {

// Pieces small enough that the progress bar moves smoothly over a file of a few megabytes.
constexpr std::size_t kChunk = 256 * 1024;
// Reading ahead for CRCs: large reads, and never more than this many bytes past the file
// being written, so that its second read comes from the cache.
constexpr std::size_t kCrcChunk = 1024 * 1024;
constexpr std::uint64_t kCrcLead = 256 * 1024 * 1024;
using namespace zipformat;
constexpr std::uint16_t kVersionBasic = 20;
constexpr std::uint16_t kVersionZip64 = 45;
// Made on UNIX by a writer of format 6.3, as libzip marks its archives; the entries' UNIX
// mode lives in the upper half of the external attributes.
constexpr std::uint16_t kVersionMadeBy = (kHostUnix << 8) | 63u;
constexpr std::uint32_t kRegularFileMode = kUnixRegularFile | 0644u;

// Little-endian fields appended to a byte string.
class Bytes {
 public:
  Bytes& U16(std::uint32_t v) {
    text += static_cast<char>(v & 0xFFu);
    text += static_cast<char>((v >> 8) & 0xFFu);
    return *this;
  }
  Bytes& U32(std::uint32_t v) { return U16(v & 0xFFFFu).U16(v >> 16); }
  Bytes& U64(std::uint64_t v) {
    return U32(static_cast<std::uint32_t>(v & 0xFFFFFFFFu)).U32(static_cast<std::uint32_t>(v >> 32));
  }
  Bytes& Raw(const std::string& bytes) {
    text += bytes;
    return *this;
  }
  std::string text;
};

// The file's modification time in local time, as ZIP tools record it.
DosStamp DosStampOf(const fs::path& file) {
  std::time_t seconds = 0;
#if defined(_WIN32)
  struct _stat64 st;
  if (_wstat64(file.c_str(), &st) == 0) seconds = st.st_mtime;
#else
  struct stat st;
  if (::stat(file.c_str(), &st) == 0) seconds = st.st_mtime;
#endif
  return DosStampAt(seconds);
}

class InputFile {
 public:
  explicit InputFile(const fs::path& path) : file_(OpenStdioFile(path, "rb")) {
    if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  ~InputFile() {
    if (file_) std::fclose(file_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  bool IsOpen() const { return file_ != nullptr; }
  // Bytes read; 0 at the end. Throws on a read error.
  std::size_t Read(char* buffer, std::size_t size, const fs::path& path) {
    std::size_t got = std::fread(buffer, 1, size, file_);
    if (got < size && std::ferror(file_)) throw ArchiveError({ErrorKind::FileUnreadable, PathToUtf8(path)});
    return got;
  }

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace

// The archive file, written by a thread of its own: copying the bytes into the system's
// file cache costs about a third as much as encrypting them, and is done meanwhile. Pieces
// are written in the order given; errors are the system's error numbers, reported at the
// next call. The observers (see ZipWriter) are told of each piece on this thread too, once it
// is written, so that what they do with the bytes (checksums, digests) is not added to the
// time of the thread that produces them.
class ZipOutput {
 public:
  explicit ZipOutput(std::FILE* file) : file_(file), thread_([this] { Run(); }) {}

  // Set before the first byte is appended.
  ZipWriter::OutputObserver observer;
  std::function<void(std::uint64_t)> settled;
  ~ZipOutput() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ZipOutput(const ZipOutput&) = delete;
  ZipOutput& operator=(const ZipOutput&) = delete;

  // Appends bytes that belong at `offset` of the file.
  int Append(const void* data, std::size_t size, std::uint64_t offset) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
      if (current_.empty()) currentOffset_ = offset;
      if (current_.capacity() < kPiece) current_.reserve(kPiece);
      const std::size_t n = std::min(size, kPiece - current_.size());
      current_.insert(current_.end(), bytes, bytes + n);
      currentCuts_.push_back(n);
      bytes += n, size -= n, offset += n;
      if (current_.size() == kPiece) {
        if (int err = HandCurrent()) return err;
      }
    }
    return 0;
  }

  // Everything appended before `offset` is final: `settled` hears of it once those bytes
  // are written and observed.
  void MarkSettled(std::uint64_t offset) { settledMark_ = offset; }

  // Writes bytes at an earlier offset, then carries on at the end.
  int WriteAt(std::uint64_t offset, std::uint64_t end, const std::string& bytes) {
    if (int err = Drain()) return err;
    if (std::fflush(file_) != 0 || Seek(offset) != 0) return errno;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return errno;
    if (std::fflush(file_) != 0 || Seek(end) != 0) return errno;
    return 0;
  }

  // Hands everything written so far to the system.
  int Flush() {
    if (int err = Drain()) return err;
    if (std::fflush(file_) != 0) return errno;
    return 0;
  }

  // Copies `length` bytes of the file `from` at `offset` to this file's end `end` inside the
  // system, without passing them through this process (several times faster for a large bid;
  // no copy at all where the file system shares blocks). `copied` tells how far it got: it
  // stops short, without an error, when the system cannot copy between these two files, or
  // at the end of `from`. consumed(n) follows every piece and may throw to stop.
#if defined(__linux__)
  int CopyInSystem(int from, std::uint64_t offset, std::uint64_t length, std::uint64_t end,
                   const std::function<void(std::size_t)>& consumed, std::uint64_t& copied) {
    copied = 0;
    if (int err = Flush()) return err;
    const int to = fileno(file_);
    while (copied < length) {
      loff_t in = static_cast<loff_t>(offset + copied), out = static_cast<loff_t>(end + copied);
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, kSystemPiece));
      const ssize_t n = copy_file_range(from, &in, to, &out, want, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) break;
      if (n < 0) return errno;
      if (n == 0) break;
      // The disk starts on the piece while the next is copied, so that the sync before the
      // file takes its name has less left to wait for.
      sync_file_range(to, static_cast<loff_t>(end + copied), n, SYNC_FILE_RANGE_WRITE);
      copied += static_cast<std::uint64_t>(n);
      consumed(static_cast<std::size_t>(n));
    }
    // The stream carries on where the copy ended.
    if (Seek(end + copied) != 0) return errno;
    return 0;
  }
#endif

 private:
  static constexpr std::size_t kPiece = 1024 * 1024;
  static constexpr std::size_t kQueued = 4;
  static constexpr std::uint64_t kSystemPiece = 16 * 1024 * 1024;

  int Seek(std::uint64_t to) { return SeekFile(file_, to); }

  struct Piece {
    std::vector<char> bytes;
    std::uint64_t offset = 0;
    std::uint64_t settled = 0;         // the settled mark when it was handed over
    std::vector<std::size_t> appends;  // the lengths of the appends it holds, in order
  };

  int HandCurrent() {
    Piece piece{std::move(current_), currentOffset_, settledMark_, std::move(currentCuts_)};
    currentCuts_.clear();
    handedMark_ = settledMark_;
    current_ = TakeSpare();
    currentOffset_ = piece.offset + piece.bytes.size();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return error_ || queue_.size() < kQueued; });
    if (error_) return error_;
    queue_.push_back(std::move(piece));
    changed_.notify_all();
    return 0;
  }

  std::vector<char> TakeSpare() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) return {};
    std::vector<char> piece = std::move(spare_.back());
    spare_.pop_back();
    piece.clear();
    return piece;
  }

  int Drain() {
    if (!current_.empty() || settledMark_ > handedMark_) {
      if (int err = HandCurrent()) return err;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return error_ || (queue_.empty() && !busy_); });
    return error_;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Piece piece = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      // A piece may be empty: it then only carries a settled mark.
      const bool written =
          piece.bytes.empty() || std::fwrite(piece.bytes.data(), 1, piece.bytes.size(), file_) == piece.bytes.size();
      int err = written ? 0 : (errno ? errno : EIO);
      if (!err) err = Observe(piece);
      lock.lock();
      busy_ = false;
      if (err && !error_) error_ = err;
      if (error_) queue_.clear();
      spare_.push_back(std::move(piece.bytes));
      changed_.notify_all();
    }
  }

  int Observe(const Piece& piece) {
    try {
      // Observers are told of each append apart: a header is a short write of its own.
      std::size_t at = 0;
      for (const std::size_t length : piece.appends) {
        if (observer) observer(piece.offset + at, piece.bytes.data() + at, length);
        at += length;
      }
      if (settled && piece.settled > observedMark_) settled(observedMark_ = piece.settled);
      return 0;
    } catch (...) {
      return ENOMEM;
    }
  }

  std::FILE* file_;
  std::vector<char> current_;
  std::uint64_t currentOffset_ = 0;
  std::vector<std::size_t> currentCuts_;
  std::uint64_t settledMark_ = 0, handedMark_ = 0, observedMark_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> queue_;
  std::vector<std::vector<char>> spare_;
  bool busy_ = false;
  bool stopping_ = false;
  int error_ = 0;
  std::thread thread_;
};

int SeekFile(std::FILE* file, std::uint64_t to, int whence) {
#if defined(_WIN32)
  return _fseeki64(file, static_cast<__int64>(to), whence);
#else
  return fseeko(file, static_cast<off_t>(to), whence);
#endif
}

std::uint64_t FilePosition(std::FILE* file) {
#if defined(_WIN32)
  return static_cast<std::uint64_t>(_ftelli64(file));
#else
  return static_cast<std::uint64_t>(ftello(file));
#endif
}

std::uint32_t FileCrc32(const fs::path& file) {
  InputFile input(file);
  if (!input.IsOpen()) throw ArchiveError({ErrorKind::FileNotPackable, PathToUtf8(file)});
  std::vector<char> buffer(kCrcChunk);
  std::uint32_t crc = 0;
  while (const std::size_t got = input.Read(buffer.data(), buffer.size(), file)) crc = Crc32(crc, buffer.data(), got);
  return static_cast<std::uint32_t>(crc);
}

CrcAhead::CrcAhead(std::vector<File> files)
    : files_(std::move(files)), crcs_(files_.size()), thread_([this] { Run(); }) {}

CrcAhead::~CrcAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::uint32_t CrcAhead::Get(std::size_t index, const std::function<void()>& whileWaiting) {
  std::unique_lock<std::mutex> lock(mutex_);
  writing_ = index;
  changed_.notify_all();
  auto known = [&] { return done_ > index || error_; };
  while (!changed_.wait_for(lock, std::chrono::milliseconds(100), known)) {
    if (!whileWaiting) continue;
    lock.unlock();
    whileWaiting();
    lock.lock();
  }
  if (done_ > index) return crcs_[index];
  std::rethrow_exception(error_);
}

// The file after the one being written may always be read; later ones only while the bytes
// between stay below the bound.
bool CrcAhead::MayRead(std::size_t index) const {
  std::uint64_t between = 0;
  for (std::size_t i = writing_ + 1; i < index; ++i) between += files_[i].size;
  return index <= writing_ + 1 || between < kCrcLead;
}

void CrcAhead::Run() {
  std::vector<char> buffer(kCrcChunk);
  for (std::size_t index = 0; index < files_.size(); ++index) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || MayRead(index); });
      if (stopping_) return;
    }
    const fs::path& path = files_[index].path;
    std::exception_ptr failed;
    std::uint32_t crc = 0;
    try {
      InputFile input(path);
      if (!input.IsOpen()) throw ArchiveError({ErrorKind::FileNotPackable, PathToUtf8(path)});
      while (const std::size_t got = input.Read(buffer.data(), buffer.size(), path)) {
        crc = Crc32(crc, buffer.data(), got);
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
      }
    } catch (...) {
      failed = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed) {
      error_ = failed;
      changed_.notify_all();
      return;
    }
    crcs_[index] = static_cast<std::uint32_t>(crc);
    done_ = index + 1;
    changed_.notify_all();
  }
}

struct RawDeflater::State {
  z_stream stream{};
  std::vector<char> out = std::vector<char>(64 * 1024);
};

RawDeflater::RawDeflater(int level) : state_(std::make_unique<State>()) {
  if (deflateInit2(&state_->stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw ArchiveError({ErrorKind::CompressorInitFailed, {}, {}, "zlib 出错"});
}

RawDeflater::~RawDeflater() { deflateEnd(&state_->stream); }

void RawDeflater::Feed(const char* data, std::size_t size, bool last,
                       const std::function<void(char*, std::size_t)>& out) {
  z_stream& stream = state_->stream;
  std::vector<char>& buffer = state_->out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream.avail_in = static_cast<uInt>(size);
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    const int rc = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) throw ArchiveError({ErrorKind::CompressorFailed, {}, {}, "zlib 出错"});
    const std::size_t produced = buffer.size() - stream.avail_out;
    if (produced) out(buffer.data(), produced);
    if (last ? rc == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out != 0) break;
  }
}

struct ZipWriter::Written {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t versionNeeded = kVersionBasic;
  DosStamp stamp;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

ZipWriter::ZipWriter(std::FILE* file, std::string shownName, ZipLimits limits)
    : shownName_(std::move(shownName)), limits_(limits), in_(kChunk) {
  // Pieces arrive whole from the output thread: the stream's own buffer would only copy them.
  std::setvbuf(file, nullptr, _IONBF, 0);
  out_ = std::make_unique<ZipOutput>(file);
}

ZipWriter::~ZipWriter() = default;

void ZipWriter::ObserveOutput(OutputObserver observer) { out_->observer = std::move(observer); }

void ZipWriter::ObserveSettled(std::function<void(std::uint64_t)> observer) { out_->settled = std::move(observer); }

void ZipWriter::ThrowWriteError(int err) const {
  throw ArchiveError({ErrorKind::ArchiveUnwritable, shownName_, {}, std::generic_category().message(err)});
}

void ZipWriter::Put(const void* data, std::size_t size) {
  if (int err = out_->Append(data, size, position_)) ThrowWriteError(err);
  position_ += size;
  if (!headerOpen_) out_->MarkSettled(position_);
}

// Fills in a header field that is known only after the entry's data. Everything before has
// been written and observed then, and the output thread waits for more.
void ZipWriter::PatchAt(std::uint64_t offset, const std::string& bytes) {
  if (int err = out_->WriteAt(offset, position_, bytes)) ThrowWriteError(err);
  if (out_->observer) out_->observer(offset, bytes.data(), bytes.size());
}

// An entry as decided before its data is read: what its headers will say apart from the
// CRC, the sizes and its place.
struct ZipWriter::Planned {
  const Entry* entry = nullptr;
  Written w;
  bool store = false;
  bool zip64 = false;
  std::uint64_t expected = 0;             // the source's size when planned
  std::optional<std::uint32_t> crcAhead;  // promised by an encrypted entry's header
  // A stored encrypted entry whose CRC is given: its header is complete before its data, and
  // the data must then match it.
  bool headerAhead = false;
};

ZipWriter::Planned ZipWriter::Plan(const Entry& entry, const std::string& password) const {
  std::error_code ec;
  const std::uint64_t expected = fs::file_size(entry.source, ec);
  if (ec) throw ArchiveError({ErrorKind::FileNotPackable, PathToUtf8(entry.source)});
  if (entry.nameBytes.empty() || entry.nameBytes.size() > kMaxNameBytes)
    throw ArchiveError({ErrorKind::EntryNameUnencodable, shownName_, PathToUtf8(entry.source)});
  Planned planned;
  planned.entry = &entry;
  Written& w = planned.w;
  w.name = entry.nameBytes;
  w.stamp = DosStampOf(entry.source);
  planned.store = entry.storeLater ? entry.storeLater() : entry.store;
  w.method = planned.store ? kMethodStore : kMethodDeflate;
  const bool encrypted = !password.empty();
  w.flags = static_cast<std::uint16_t>((encrypted ? kFlagEncrypted : 0) | (entry.utf8Flag ? kFlagUtf8 : 0));
  // Deflate can outgrow its input by a few bytes per block, so an entry near the limit
  // gets the large form from the start: its header may be written before its size is known.
  planned.zip64 = expected + expected / 256 + 64 >= limits_.size32;
  planned.expected = expected;
  planned.headerAhead = planned.store && encrypted && entry.crc;
  return planned;
}

// Reads, compresses and encrypts the entry's data into out; fills in its CRC and sizes.
// Touches nothing of the writer's, so entries may be produced on several threads at once.
void ZipWriter::Produce(Planned& planned, const std::string& password, std::vector<char>& buffer,
                        const std::function<void(const char*, std::size_t)>& out,
                        const std::function<void(std::size_t)>& consumed) const {
  const Entry& entry = *planned.entry;
  Written& w = planned.w;
  InputFile input(entry.source);
  if (!input.IsOpen()) throw ArchiveError({ErrorKind::FileNotPackable, PathToUtf8(entry.source)});

  std::optional<ZipCrypto> cipher;
  if (!password.empty()) {
    planned.crcAhead = entry.crc ? *entry.crc : entry.crcLater ? entry.crcLater() : FileCrc32(entry.source);
    cipher.emplace(password);
    ZipCrypto::Header header = cipher->EncryptHeader(*planned.crcAhead);
    out(reinterpret_cast<const char*>(header.data()), header.size());
    w.compressed += header.size();
  }
  auto emit = [&](char* data, std::size_t size) {
    if (cipher) cipher->Encrypt(reinterpret_cast<unsigned char*>(data), size);
    out(data, size);
    w.compressed += size;
  };

  std::optional<RawDeflater> deflater;
  if (!planned.store) deflater.emplace(Z_DEFAULT_COMPRESSION);
  std::uint32_t crc = 0;
  for (;;) {
    const std::size_t got = input.Read(buffer.data(), buffer.size(), entry.source);
    crc = Crc32(crc, buffer.data(), got);
    w.size += got;
    const bool last = got < buffer.size();
    if (deflater) deflater->Feed(buffer.data(), got, last, emit);
    else if (got) emit(buffer.data(), got);
    if (got) consumed(got);
    if (last) break;
  }
  w.crc = static_cast<std::uint32_t>(crc);
  // The header already promised the CRC read before; a file changed in between would give
  // an entry that no reader accepts.
  if ((planned.crcAhead && *planned.crcAhead != w.crc) || (planned.headerAhead && w.size != planned.expected))
    throw ArchiveError({ErrorKind::EntryChangedWhilePacking, shownName_, PathToUtf8(entry.source)});
  if (!planned.zip64 && (w.size >= limits_.size32 || w.compressed >= limits_.size32))
    throw ArchiveError({ErrorKind::EntryGrewWhilePacking, shownName_, PathToUtf8(entry.source)});
}

// Writes the entry's local header at the current end: with its CRC and sizes when its data
// is complete already or they are known ahead, else with zeros that PatchLocalHeader fills in
// after the data.
void ZipWriter::PutLocalHeader(Planned& planned, bool complete) {
  Written& w = planned.w;
  w.offset = position_;
  if (planned.zip64 || w.offset >= limits_.size32) w.versionNeeded = kVersionZip64;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0, size = 0;
  if (complete) {
    crc = w.crc, compressed = w.compressed, size = w.size;
  } else if (planned.headerAhead) {
    crc = *planned.entry->crc, size = planned.expected, compressed = size + ZipCrypto::kHeaderSize;
  }
  const bool zip64 = planned.zip64;
  Bytes local;
  local.U32(kLocalSignature).U16(w.versionNeeded).U16(w.flags).U16(w.method).U16(w.stamp.time).U16(w.stamp.date);
  local.U32(crc).U32(zip64 ? kLarge : static_cast<std::uint32_t>(compressed));
  local.U32(zip64 ? kLarge : static_cast<std::uint32_t>(size));
  local.U16(static_cast<std::uint32_t>(w.name.size()));
  local.U16(zip64 ? kExtraHeaderSize + kZip64LocalSizesLength : 0).Raw(w.name);
  if (zip64) local.U16(kZip64ExtraId).U16(kZip64LocalSizesLength).U64(size).U64(compressed);
  headerOpen_ = !complete && !planned.headerAhead;
  Put(local.text.data(), local.text.size());
}

// CRC and sizes go into the local header, where readers that go by the local headers alone
// find them.
void ZipWriter::PatchLocalHeader(const Planned& planned) {
  const Written& w = planned.w;
  Bytes sizes;
  sizes.U32(w.crc);
  if (planned.zip64) {
    PatchAt(w.offset + kLocalCrcOffset, sizes.text);
    Bytes extra;
    extra.U64(w.size).U64(w.compressed);
    PatchAt(w.offset + kLocalHeaderSize + w.name.size() + kExtraHeaderSize, extra.text);
  } else {
    sizes.U32(static_cast<std::uint32_t>(w.compressed)).U32(static_cast<std::uint32_t>(w.size));
    PatchAt(w.offset + kLocalCrcOffset, sizes.text);
  }
  headerOpen_ = false;
  out_->MarkSettled(position_);
}

void ZipWriter::Add(const Entry& entry, const std::string& password, const std::function<void(std::size_t)>& consumed) {
  Planned planned = Plan(entry, password);
  PutLocalHeader(planned, false);
  Produce(
      planned, password, in_, [this](const char* data, std::size_t size) { Put(data, size); }, consumed);
  if (!planned.headerAhead) PatchLocalHeader(planned);
  entries_.push_back(std::move(planned.w));
}

// Entries produced by several threads and written in order. The entry whose turn it is
// streams into the archive as it is produced; later ones wait in memory until their turn,
// and complete ones then go out with their headers final. Whichever thread holds the turn
// writes; the turn passes under the mutex, so one thread at a time touches the writer.
class ZipWriter::Parallel {
 public:
  Parallel(ZipWriter& writer, const std::vector<Entry>& entries, const std::string& password,
           const std::function<void(std::size_t)>& consumed)
      : writer_(writer), entries_(entries), password_(password), consumed_(consumed), slots_(entries.size()) {}

  // Threads stopped by another's failure end quietly, so what RunWorkers throws is a failure.
  void Run(unsigned workers) {
    RunWorkers(workers, [this](const std::atomic<bool>& stop) { Work(stop); });
  }

 private:
  struct Stopped {};  // thrown in a thread stopped by another's failure

  struct Slot {
    std::optional<Planned> planned;
    std::vector<std::vector<char>> waiting;  // data produced before the entry's turn
    bool started = false;                    // its local header is written
    bool done = false;                       // its data is complete
  };

  void Work(const std::atomic<bool>& stop) {
    std::vector<char> buffer(kChunk);
    try {
      for (std::size_t i = next_++; i < slots_.size() && !stop; i = next_++) Make(i, buffer);
    } catch (const Stopped&) {
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
      }
      changed_.notify_all();
      throw;
    }
  }

  void Make(std::size_t i, std::vector<char>& buffer) {
    Slot& slot = slots_[i];
    slot.planned = writer_.Plan(entries_[i], password_);
    auto counted = [this](std::size_t bytes) {
      std::lock_guard<std::mutex> lock(progressMutex_);
      consumed_(bytes);
    };
    writer_.Produce(
        *slot.planned, password_, buffer, [&](const char* data, std::size_t size) { Out(i, data, size); }, counted);
    bool myTurn;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.done = true;
      myTurn = turn_ == i;
    }
    if (myTurn) FinishFrom(i);
    else changed_.notify_all();
  }

  void Out(std::size_t i, const char* data, std::size_t size) {
    Slot& slot = slots_[i];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (failed_) throw Stopped();
      if (turn_ != i && waitingBytes_ + size <= writer_.limits_.waitingAhead) {
        slot.waiting.emplace_back(data, data + size);
        waitingBytes_ += size;
        return;
      }
      changed_.wait(lock, [&] { return turn_ == i || failed_; });
      if (failed_) throw Stopped();
    }
    if (!slot.started) Start(slot, false);
    writer_.Put(data, size);
  }

  // Writes the entry's header and what waited of its data; called in its turn.
  void Start(Slot& slot, bool complete) {
    writer_.PutLocalHeader(*slot.planned, complete);
    std::size_t released = 0;
    for (const auto& piece : slot.waiting) {
      writer_.Put(piece.data(), piece.size());
      released += piece.size();
    }
    slot.waiting.clear();
    slot.started = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waitingBytes_ -= released;
    }
    changed_.notify_all();
  }

  // Ends entry i, whose turn it is and whose data is complete, and every complete one after
  // it; then passes the turn on.
  void FinishFrom(std::size_t i) {
    for (;;) {
      Slot& slot = slots_[i];
      if (!slot.started) Start(slot, true);
      else if (!slot.planned->headerAhead) writer_.PatchLocalHeader(*slot.planned);
      writer_.entries_.push_back(std::move(slot.planned->w));
      slot.planned.reset();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        turn_ = ++i;
        if (i == slots_.size() || !slots_[i].done) break;
      }
    }
    changed_.notify_all();
  }

  ZipWriter& writer_;
  const std::vector<Entry>& entries_;
  const std::string& password_;
  const std::function<void(std::size_t)>& consumed_;
  std::vector<Slot> slots_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_, progressMutex_;
  std::condition_variable changed_;
  std::size_t turn_ = 0;
  std::size_t waitingBytes_ = 0;
  bool failed_ = false;
};

void ZipWriter::AddAll(const std::vector<Entry>& entries, const std::string& password,
                       const std::function<void(std::size_t)>& consumed, unsigned workers) {
  if (entries.size() < 2 || workers < 2) {
    for (const Entry& entry : entries) Add(entry, password, consumed);
    return;
  }
  Parallel(*this, entries, password, consumed).Run(std::min<std::size_t>(workers, entries.size()));
}

void ZipWriter::Copy(const CopiedEntry& entry, std::FILE* from, const std::string& fromName,
                     const std::function<void(std::size_t)>& consumed) {
  Written w;
  w.name = entry.nameBytes;
  w.offset = position_;
  w.stamp = entry.stamp;
  w.method = entry.method;
  w.flags = entry.flags;
  w.crc = entry.crc;
  w.compressed = entry.compressed;
  w.size = entry.size;
  // The local header keeps what it said; the central directory needs the ZIP64 version when
  // it gives this entry's place or sizes in the large form.
  const bool large = w.offset >= limits_.size32 || w.size >= limits_.size32 || w.compressed >= limits_.size32;
  w.versionNeeded = large ? std::max(entry.versionNeeded, kVersionZip64) : entry.versionNeeded;

  std::uint64_t start = entry.from, left = entry.length;
#if defined(__linux__)
  // Bytes nobody watches need not pass through here.
  if (limits_.copyInSystem && !out_->observer) {
    std::uint64_t copied = 0;
    if (int err = out_->CopyInSystem(fileno(from), start, left, position_, consumed, copied)) ThrowWriteError(err);
    position_ += copied;
    start += copied;
    left -= copied;
  }
#endif
  if (left > 0 && SeekFile(from, start) != 0) throw ArchiveError({ErrorKind::ArchiveDamaged, fromName, {}, "无法定位"});
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, in_.size()));
    const std::size_t got = std::fread(in_.data(), 1, want, from);
    if (got != want)
      throw ArchiveError({ErrorKind::ArchiveDamaged, fromName, {}, std::ferror(from) ? "读取出错" : "数据不完整"});
    Put(in_.data(), got);
    left -= got;
    consumed(got);
  }
  entries_.push_back(std::move(w));
}

void ZipWriter::Finish() {
  const std::uint64_t directoryStart = position_;
  for (const Written& w : entries_) {
    Bytes extra;
    const bool bigSize = w.size >= limits_.size32, bigCompressed = w.compressed >= limits_.size32,
               bigOffset = w.offset >= limits_.size32;
    if (bigSize) extra.U64(w.size);
    if (bigCompressed) extra.U64(w.compressed);
    if (bigOffset) extra.U64(w.offset);
    Bytes central;
    central.U32(kCentralSignature).U16(kVersionMadeBy).U16(w.versionNeeded).U16(w.flags).U16(w.method);
    central.U16(w.stamp.time).U16(w.stamp.date).U32(w.crc);
    central.U32(bigCompressed ? kLarge : static_cast<std::uint32_t>(w.compressed));
    central.U32(bigSize ? kLarge : static_cast<std::uint32_t>(w.size));
    central.U16(static_cast<std::uint32_t>(w.name.size()));
    central.U16(extra.text.empty() ? 0 : static_cast<std::uint32_t>(extra.text.size() + kExtraHeaderSize));
    central.U16(0).U16(0).U16(0).U32(kRegularFileMode << 16);
    central.U32(bigOffset ? kLarge : static_cast<std::uint32_t>(w.offset));
    central.Raw(w.name);
    if (!extra.text.empty())
      central.U16(kZip64ExtraId).U16(static_cast<std::uint32_t>(extra.text.size())).Raw(extra.text);
    Put(central.text.data(), central.text.size());
  }
  const std::uint64_t directorySize = position_ - directoryStart;
  const std::uint64_t count = entries_.size();
  const bool zip64 = count >= limits_.count16 || directoryStart >= limits_.size32 || directorySize >= limits_.size32;

  Bytes end;
  if (zip64) {
    const std::uint64_t zip64End = position_;
    end.U32(kZip64EndSignature).U64(kZip64EndRecordSize).U16(kVersionMadeBy).U16(kVersionZip64).U32(0).U32(0);
    end.U64(count).U64(count).U64(directorySize).U64(directoryStart);
    end.U32(kZip64LocatorSignature).U32(0).U64(zip64End).U32(1);
  }
  const std::uint32_t shortCount = zip64 ? kLargeCount : static_cast<std::uint32_t>(count);
  end.U32(kEndSignature).U16(0).U16(0).U16(shortCount).U16(shortCount);
  end.U32(zip64 ? kLarge : static_cast<std::uint32_t>(directorySize));
  end.U32(zip64 ? kLarge : static_cast<std::uint32_t>(directoryStart));
  end.U16(0);
  Put(end.text.data(), end.text.size());

  if (int err = out_->Flush()) ThrowWriteError(err);
}

}  // namespace tbm
