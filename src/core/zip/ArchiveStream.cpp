/*
 * Reads a ZIP archive front to back from a ByteSource, by its local headers, and reads an archive
 * nested inside another in the same pass through a bounded in-memory pipe. StreamReader walks the
 * records through a Cursor that counts the stream position. It checks each entry against
 * ArchiveLimits before its content is read, decodes the content in kChunk pieces through
 * EntryDecoder, and keeps a SeenEntry per entry so the central directory at the end can be
 * compared field by field. UnzipStream turns sink calls into files. ReadNested runs the outer read
 * and the inner reader together around one BytePipe.
 */
#include "core/zip/ArchiveStream.h"

#include <algorithm>
#include <optional>
#include <set>

#include "core/Parallel.h"
#include "core/Paths.h"
#include "core/zip/Catalogue.h"
#include "core/zip/Extraction.h"
#include "core/zip/ZipEntryDecoder.h"
#include "core/zip/ZipFormat.h"

namespace tbm {

// ---------------------------------------------------------------------------------------------
// Pipe

void BytePipe::Write(const char* data, std::size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (size > 0) {
    // Each pass adds at most the free room, so buffered_ never passes capacity_; a write larger
    // than the capacity waits for the reader between pieces. Once the reader has stopped, the rest
    // is dropped and Write returns normally, so the outer read can run to its end.
    changed_.wait(lock, [&] { return readerStopped_ || buffered_ < capacity_; });
    if (readerStopped_) return;
    const std::size_t n = std::min(size, capacity_ - buffered_);
    pieces_.emplace_back(data, data + n);
    buffered_ += n;
    data += n, size -= n;
    // Wakes a reader waiting for bytes.
    changed_.notify_all();
  }
}

// Read still hands out what is buffered; only once that is empty does it return 0.
void BytePipe::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

// Read checks failed_ before copying, so its next call throws even if bytes are still buffered.
void BytePipe::Fail() {
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = true;
  changed_.notify_all();
}

// Emptying the buffer wakes a writer waiting for room, and readerStopped_ makes it drop everything
// after.
void BytePipe::StopReading() {
  std::lock_guard<std::mutex> lock(mutex_);
  readerStopped_ = true;
  pieces_.clear();
  buffered_ = 0;
  frontOffset_ = 0;
  changed_.notify_all();
}

// Blocks until there is something to report, so it returns 0 only when closed and empty. Example:
// pieces of 3 and 5 bytes and a read of 4 copy 3, pop the first piece, then copy 1 and leave
// frontOffset_ at 1.
std::size_t BytePipe::Read(char* data, std::size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return failed_ || closed_ || buffered_ > 0; });
  if (failed_) throw BrokenPipeError();
  std::size_t copied = 0;
  while (copied < size && !pieces_.empty()) {
    std::vector<char>& front = pieces_.front();
    const std::size_t n = std::min(size - copied, front.size() - frontOffset_);
    std::copy_n(front.data() + frontOffset_, n, data + copied);
    copied += n;
    frontOffset_ += n;
    buffered_ -= n;
    if (frontOffset_ == front.size()) {
      pieces_.pop_front();
      frontOffset_ = 0;
    }
  }
  // Wakes a writer waiting for room.
  changed_.notify_all();
  return copied;
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

using namespace zipformat;

// Compressed bytes read from the stream per step; the size of buffer_.
constexpr std::size_t kChunk = 256 * 1024;

// Exact reads of little-endian fields from the stream, counting the position.
class Cursor {
 public:
  // Keeps shownName by reference: the string must outlive the Cursor.
  Cursor(ByteSource& source, const std::string& shownName) : source_(source), shownName_(shownName) {}

  std::uint64_t Position() const { return position_; }

  // Loops because Read may return fewer bytes than asked; a 0 before size is reached means the
  // stream ended inside a record and is thrown as damage.
  void Exact(char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      const std::size_t n = source_.Read(data + got, size - got);
      if (n == 0) Damaged("数据不完整");
      got += n;
    }
    position_ += size;
  }
  // Unlike Exact, a short read or 0 at the end is not an error.
  std::size_t Some(char* data, std::size_t size) {
    const std::size_t n = source_.Read(data, size);
    position_ += n;
    return n;
  }
  std::string Bytes(std::size_t size) {
    std::string bytes(size, '\0');
    Exact(bytes.data(), size);
    return bytes;
  }
  std::uint16_t U16() {
    const std::string b = Bytes(2);
    return static_cast<std::uint16_t>(Byte(b, 0) | Byte(b, 1) << 8);
  }
  // Little-endian: bytes 01 02 03 04 give 0x04030201.
  std::uint32_t U32() {
    const std::string b = Bytes(4);
    return Byte(b, 0) | Byte(b, 1) << 8 | Byte(b, 2) << 16 | static_cast<std::uint32_t>(Byte(b, 3)) << 24;
  }
  std::uint64_t U64() {
    // The low word is read in its own statement so the two reads happen in stream order.
    const std::uint64_t low = U32();
    return low | static_cast<std::uint64_t>(U32()) << 32;
  }
  // Consumes whatever follows the last record until the source reports its end.
  void Drain() {
    char scrap[4096];
    while (Some(scrap, sizeof scrap) > 0) {
    }
  }

  [[noreturn]] void Damaged(const std::string& why) const {
    throw ArchiveError({ErrorKind::ArchiveDamaged, shownName_, {}, why});
  }

 private:
  static std::uint32_t Byte(const std::string& b, std::size_t at) { return static_cast<unsigned char>(b[at]); }

  ByteSource& source_;
  const std::string& shownName_;
  std::uint64_t position_ = 0;
};

// What a local header and its decoded content gave for one entry; offset is the stream position of
// its local signature, compared later with the directory's record of the same index.
struct SeenEntry {
  std::string nameBytes;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

class StreamReader {
 public:
  StreamReader(ByteSource& source, const std::string& shownName, const std::string& password, const EntrySink& sink,
               const std::function<void(std::uint64_t)>& consumed, const ArchiveLimits& limits)
      : in_(source, shownName),
        shownName_(shownName),
        password_(password),
        sink_(sink),
        consumed_(consumed),
        limits_(limits),
        buffer_(kChunk) {}

  // Every record starts with a four-byte signature. An end record is taken directly only when no
  // entry has been seen, as for an empty archive; any other unknown record cannot be read front to
  // back.
  std::vector<std::string> Run() {
    for (;;) {
      const std::uint64_t offset = in_.Position();
      const std::uint32_t signature = in_.U32();
      if (signature == kLocalSignature) {
        ReadEntry(offset);
      } else if (signature == kCentralSignature) {
        CheckDirectory(offset);
        return names_;
      } else if (signature == kEndSignature && seen_.empty()) {
        in_.Drain();
        return names_;
      } else {
        throw NotStreamableError({ErrorKind::ArchiveRecordNotStreamable, shownName_});
      }
    }
  }

 private:
  void ReadEntry(std::uint64_t offset) {
    SeenEntry entry;
    entry.offset = offset;
    in_.U16();  // version needed
    const std::uint16_t flags = in_.U16();
    entry.method = in_.U16();
    const std::uint16_t time = in_.U16();
    in_.U16();  // date
    const std::uint32_t localCrc = in_.U32();
    std::uint64_t compressed = in_.U32();
    std::uint64_t size = in_.U32();
    const std::uint16_t nameLength = in_.U16(), extraLength = in_.U16();
    entry.nameBytes = in_.Bytes(nameLength);
    const std::string extra = in_.Bytes(extraLength);
    // A 32-bit field holding kLarge means the real value is in the ZIP64 extra field; a missing
    // value there is damage.
    const bool zip64 = compressed == kLarge || size == kLarge;
    if (zip64) {
      Zip64Values large = ParseZip64Extra(extra, size == kLarge, compressed == kLarge, false);
      if ((size == kLarge && !large.size) || (compressed == kLarge && !large.compressed)) in_.Damaged("ZIP64 信息缺失");
      size = large.size.value_or(size);
      compressed = large.compressed.value_or(compressed);
    }
    const bool descriptor = flags & kFlagDescriptor;
    // Only stored and deflated entries are read. With a descriptor and a compressed size of 0 the
    // data's length is told only after the data, so its end cannot be found.
    if ((flags & kFlagStrongEncryption) || (entry.method != kMethodStore && entry.method != kMethodDeflate) ||
        (descriptor && compressed == 0))
      throw NotStreamableError({ErrorKind::ArchiveNotStreamable, shownName_});

    const std::string name = DecodeStoredName(entry.nameBytes, flags & kFlagUtf8);
    const bool isFile = !name.empty() && name.back() != '/';
    names_.push_back(name);
    // Counted as each name arrives, so too many entries are refused before the extra entry's
    // content is read.
    CheckEntryCount(limits_, shownName_, names_.size());
    // Names are compared in their one form, letter case ignored, as the catalogue of a file
    // compares them: two spellings of one file are a name held twice.
    if (isFile && !fileNames_.insert(CaseFolded(EntryKey(name).value_or(name))).second)
      throw ArchiveError({ErrorKind::EntryDuplicate, shownName_, name});
    if (isFile) {
      // Only file entries count toward the totals. CheckDeclaredEntry adds size to declaredTotal_;
      // the running sums are then held to maxTotalRatio. Example with a limit of 100: 200 MB
      // declared from 1 MB stored gives 2 MB > 1 MB and throws.
      CheckDeclaredEntry(limits_, shownName_, name, compressed, size, declaredTotal_);
      // The whole archive is not known yet: what has arrived so far is held to the ratio.
      declaredCompressed_ += compressed;
      CheckArchiveRatio(limits_, shownName_, declaredCompressed_, declaredTotal_);
    }
    const bool encrypted = flags & kFlagEncrypted;
    // Refused before any content is read.
    if (encrypted && password_.empty()) ThrowEntryError(shownName_, name, false, EntryProblem::NoPassword);

    std::uint32_t crc = 0;
    std::uint64_t produced = 0;
    try {
      std::vector<unsigned char> checkBytes = {static_cast<unsigned char>(localCrc >> 24)};
      if (descriptor) checkBytes.push_back(static_cast<unsigned char>(time >> 8));
      EntryDecoder decoder(entry.method == kMethodDeflate,
                           encrypted ? std::optional<std::string>(password_) : std::nullopt, std::move(checkBytes));
      // The declared size can lie: content past it stops the read as it appears.
      std::uint64_t delivered = 0;
      // Counts decoded bytes, so content past the declared size throws as soon as it appears,
      // before the sink sees it; folder content is counted but not delivered.
      auto deliver = [&](const char* data, std::size_t length) {
        delivered += length;
        if (delivered > size) ThrowEntryError(shownName_, name, encrypted, EntryProblem::WrongLength);
        if (isFile) sink_(name, data, length);
      };
      // Reads exactly `compressed` bytes: 600 KB goes in steps of 256, 256 and 88 KB. consumed_
      // gets the content each step produced and may throw to stop between steps.
      for (std::uint64_t left = compressed; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size()));
        in_.Exact(buffer_.data(), n);
        left -= n;
        const std::uint64_t before = decoder.Produced();
        decoder.Feed(buffer_.data(), n, deliver);
        consumed_(decoder.Produced() - before);
      }
      crc = decoder.Finish();
      produced = decoder.Produced();
    } catch (const EntryDecodeError& e) {
      ThrowEntryError(shownName_, name, encrypted, e.Problem());
    }

    std::uint32_t expectedCrc = localCrc;
    if (descriptor) {
      // The descriptor's own signature is optional.
      std::uint32_t first = in_.U32();
      expectedCrc = first == kDescriptorSignature ? in_.U32() : first;
      // With ZIP64 the descriptor's sizes are eight bytes each.
      const std::uint64_t told = zip64 ? in_.U64() : in_.U32();
      const std::uint64_t toldSize = zip64 ? in_.U64() : in_.U32();
      // The header's sizes decided how much was read, so a descriptor that disagrees marks the
      // archive damaged.
      if (told != compressed || toldSize != size) in_.Damaged(name + " 的长度记录不一致");
    }
    if (crc != expectedCrc) ThrowEntryError(shownName_, name, encrypted, EntryProblem::BadCrc);
    // Content short of the declared size shows only here; content past it was caught in deliver.
    if (produced != size) ThrowEntryError(shownName_, name, encrypted, EntryProblem::WrongLength);
    // The end mark follows the CRC and length checks, so the sink finishes a file only when it was
    // read correctly.
    if (isFile) sink_(name, nullptr, 0);
    entry.crc = crc;
    entry.compressed = compressed;
    entry.size = size;
    seen_.push_back(std::move(entry));
  }

  // The central directory must describe exactly what was read. Its first signature has been
  // read at `offset`.
  void CheckDirectory(std::uint64_t offset) {
    const std::uint64_t directoryStart = offset;
    std::size_t count = 0;
    std::uint32_t signature = kCentralSignature;
    // Each directory record is matched with the entry of the same index; the loop ends at the
    // first signature that is not a directory record.
    while (signature == kCentralSignature) {
      const std::uint16_t madeBy = in_.U16();
      in_.U16();  // version needed
      in_.U16();  // flags
      const std::uint16_t method = in_.U16();
      in_.U32();  // time and date
      const std::uint32_t crc = in_.U32();
      std::uint64_t compressed = in_.U32();
      std::uint64_t size = in_.U32();
      const std::uint16_t nameLength = in_.U16(), extraLength = in_.U16(), commentLength = in_.U16();
      in_.U16();  // disk
      in_.U16();  // internal attributes
      const std::uint32_t external = in_.U32();
      std::uint64_t localOffset = in_.U32();
      const std::string nameBytes = in_.Bytes(nameLength);
      const std::string extra = in_.Bytes(extraLength);
      in_.Bytes(commentLength);
      Zip64Values large = ParseZip64Extra(extra, size == kLarge, compressed == kLarge, localOffset == kLarge);
      size = large.size.value_or(size);
      compressed = large.compressed.value_or(compressed);
      localOffset = large.offset.value_or(localOffset);

      // More records than entries read.
      if (count >= seen_.size()) in_.Damaged("目录中的文件多于内容");
      const SeenEntry& entry = seen_[count++];
      if (nameBytes != entry.nameBytes || method != entry.method || crc != entry.crc ||
          compressed != entry.compressed || size != entry.size || localOffset != entry.offset)
        in_.Damaged("目录与内容不符：" + names_[count - 1]);
      // A link made on Unix is refused even when it matches its entry.
      if (madeBy >> 8 == kHostUnix && IsUnixSymlink(external))
        throw ArchiveError({ErrorKind::EntrySymlink, shownName_, names_[count - 1]});
      signature = in_.U32();
    }
    if (count != seen_.size()) in_.Damaged("目录中的文件少于内容");
    // Subtracts the four signature bytes just read: a directory starting at 1000 with the position
    // at 1504 is 500 bytes.
    const std::uint64_t directorySize = in_.Position() - 4 - directoryStart;
    // A ZIP64 end record must agree with what was counted, then a ZIP64 locator must follow before
    // the plain end record.
    if (signature == kZip64EndSignature) {
      const std::uint64_t recordSize = in_.U64();
      if (recordSize < kZip64EndRecordSize) in_.Damaged("ZIP64 结束记录无效");
      in_.U16();  // made by
      in_.U16();  // version needed
      in_.U32();  // disk
      in_.U32();  // directory disk
      in_.U64();  // entries on this disk
      const std::uint64_t entries = in_.U64();
      const std::uint64_t size = in_.U64();
      const std::uint64_t start = in_.U64();
      // Skips the record's data past its fixed part.
      in_.Bytes(static_cast<std::size_t>(recordSize - kZip64EndRecordSize));
      if (entries != seen_.size() || size != directorySize || start != directoryStart)
        in_.Damaged("ZIP64 结束记录与目录不符");
      if (in_.U32() != kZip64LocatorSignature)
        throw NotStreamableError({ErrorKind::ArchiveEndRecordUnknown, shownName_});
      in_.Bytes(kZip64LocatorRest);
      signature = in_.U32();
    }
    if (signature != kEndSignature) throw NotStreamableError({ErrorKind::ArchiveEndRecordUnknown, shownName_});
    in_.Bytes(6);  // disks, entries on this disk
    const std::uint16_t entries = in_.U16();
    // kLargeCount leaves the count to the ZIP64 record.
    if (entries != kLargeCount && entries != seen_.size()) in_.Damaged("结束记录中的文件数不符");
    in_.Bytes(8);          // directory size and start
    in_.Bytes(in_.U16());  // comment
    // Anything after the end record's comment is consumed and ignored.
    in_.Drain();
  }

  // The reference members refer to the caller's arguments, which must outlive the reader.
  Cursor in_;
  const std::string& shownName_;
  const std::string& password_;
  const EntrySink& sink_;
  const std::function<void(std::uint64_t)>& consumed_;
  const ArchiveLimits& limits_;
  std::vector<char> buffer_;
  std::vector<SeenEntry> seen_;
  std::vector<std::string> names_;
  std::set<std::string> fileNames_;
  // Running sums of the declared sizes of the file entries read so far.
  std::uint64_t declaredTotal_ = 0;
  std::uint64_t declaredCompressed_ = 0;
};

}  // namespace

std::vector<std::string> ReadArchiveStream(ByteSource& source, const std::string& shownName,
                                           const std::string& password, const EntrySink& sink,
                                           const std::function<void(std::uint64_t)>& consumed,
                                           const ArchiveLimits& limits) {
  // The reader lives until Run returns, so its references stay valid.
  return StreamReader(source, shownName, password, sink, consumed, limits).Run();
}

void UnzipStream(ByteSource& source, const std::string& shownName, const std::filesystem::path& baseFolder,
                 const std::string& password, const OperationControl& control, const ArchiveLimits& limits) {
  control.ThrowIfCancelled();
  if (!CreatePrivateFolder(baseFolder))
    throw ArchiveError({ErrorKind::ExtractFolderUncreatable, PathToUtf8(baseFolder)});
  std::optional<ExtractedFile> out;
  // Opens the target on the entry's first call and commits on the null call. An empty file gets
  // only the null call, so it is created and committed at once.
  auto sink = [&](const std::string& name, const char* data, std::size_t size) {
    if (!out) {
      std::optional<std::filesystem::path> target = SafeEntryTarget(baseFolder, name);
      if (!target) throw ArchiveError({ErrorKind::EntryNameInvalid, shownName, name});
      EnsureFoldersBelow(baseFolder, target->parent_path());
      out.emplace(*target);
    }
    if (data) {
      out->Write(data, size);
      return;
    }
    out->Commit();
    out.reset();
  };
  // Each step of content checks for cancellation.
  const std::vector<std::string> names = ReadArchiveStream(
      source, shownName, password, sink, [&](std::uint64_t) { control.ThrowIfCancelled(); }, limits);
  // Folders are made after the whole archive has been read, so empty folders appear only after a
  // successful read.
  for (const std::string& name : names) {
    if (name.empty() || name.back() != '/') continue;
    std::optional<std::filesystem::path> folder = SafeEntryTarget(baseFolder, name);
    if (!folder) throw ArchiveError({ErrorKind::EntryNameInvalid, shownName, name});
    EnsureFoldersBelow(baseFolder, *folder);
  }
}

bool ReadNested(const std::filesystem::path& outer, const std::string& outerPassword, const std::string& innerName,
                const EntrySink& sink, const EntryFilter& wanted, const std::function<void(ByteSource&)>& readInner,
                const OperationControl& control, const ArchiveLimits& limits) {
  BytePipe pipe;
  bool streamable = true;
  // The filter always takes innerName so its bytes arrive even when `wanted` rejects it. Only
  // content goes into the pipe, not the end mark. Any failure sets Fail before rethrowing, so the
  // inner reader cannot wait forever.
  auto readOuter = [&] {
    try {
      ReadArchiveEntries(
          outer, outerPassword,
          [&](const std::string& name, const char* data, std::size_t size) {
            if (sink) sink(name, data, size);
            if (data && name == innerName) pipe.Write(data, size);
          },
          control, [&](const std::string& name) { return name == innerName || (wanted && wanted(name)); }, limits);
      pipe.Close();
    } catch (...) {
      pipe.Fail();
      throw;
    }
  };
  // BrokenPipeError is swallowed because the outer read reports its own error. NotStreamableError
  // makes the result false. Every path calls StopReading so a writer blocked on a full pipe is
  // released.
  auto inner = [&] {
    try {
      readInner(pipe);
    } catch (const BrokenPipeError&) {
      // The outer layer failed and says why.
    } catch (const NotStreamableError&) {
      streamable = false;
    } catch (...) {
      pipe.StopReading();
      throw;
    }
    // Whatever the inner reader left unread is dropped, so the outer read runs to its end.
    pipe.StopReading();
  };
  RunTogether(readOuter, inner);
  return streamable;
}

bool UnzipNested(const std::filesystem::path& outer, const std::string& outerPassword, const std::string& innerName,
                 const std::filesystem::path& baseFolder, const std::string& innerPassword,
                 const OperationControl& control, const ArchiveLimits& limits) {
  // With no sink or filter only the inner entry is read from `outer`, and the same limits apply to
  // both layers.
  return ReadNested(
      outer, outerPassword, innerName, {}, {},
      [&](ByteSource& source) { UnzipStream(source, innerName, baseFolder, innerPassword, control, limits); }, control,
      limits);
}

}  // namespace tbm
