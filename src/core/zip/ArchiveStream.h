#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/zip/Archive.h"

namespace tbm {

// Where the bytes of a streamed archive come from, front to back.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to size bytes; 0 only at the end.
  virtual std::size_t Read(char* data, std::size_t size) = 0;
};

// The archive cannot be read front to back (an entry whose size is told only after its
// data, a method or record this reader does not know): read it from a file instead.
class NotStreamableError : public ArchiveError {
 public:
  using ArchiveError::ArchiveError;
};

// The writer of a pipe stopped with an error before the end; it reports its own failure.
class BrokenPipeError : public TbmError {
 public:
  BrokenPipeError() : TbmError("数据来源中断") {}
};

// Bytes handed from one thread to another through a bounded buffer: the writer waits while
// it is full, the reader while it is empty.
class BytePipe : public ByteSource {
 public:
  explicit BytePipe(std::size_t capacity = 8 * 1024 * 1024) : capacity_(capacity) {}

  // Writer side. Once the reader has stopped, written bytes are dropped.
  void Write(const char* data, std::size_t size);
  void Close();  // the end of the data
  void Fail();   // stopped by an error: the reader's Read throws BrokenPipeError

  // Reader side.
  std::size_t Read(char* data, std::size_t size) override;
  void StopReading();

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> pieces_;
  std::size_t frontOffset_ = 0;
  std::size_t buffered_ = 0;
  bool closed_ = false;
  bool failed_ = false;
  bool readerStopped_ = false;
};

// Reads a ZIP archive as it arrives front to back, by its local headers, with the same sink
// calls as ReadArchiveEntries (file entries only, in order, then nullptr and 0 once the entry
// is checked). At the end its central directory must list the same entries, in the same
// order, with the same sizes, CRCs and places. Returns the names of all entries in order.
// consumed(n) is told of every n bytes of content; it may throw to stop. Names held twice and
// archives that pass `limits` are refused, each entry before its content is read; content past
// an entry's declared size stops the read at once. Throws ArchiveError naming shownName
// (damaged, wrong password, a limit passed), NotStreamableError, CancelledError.
std::vector<std::string> ReadArchiveStream(ByteSource& source, const std::string& shownName,
                                           const std::string& password, const EntrySink& sink,
                                           const std::function<void(std::uint64_t)>& consumed,
                                           const ArchiveLimits& limits = {});

// Extracts an archive that arrives front to back into baseFolder, as UnzipAll does for a file:
// names that would leave the folder and symbolic links are refused, each file appears only
// when complete. Entries are written as they arrive, so an archive refused part-way may leave
// earlier files behind: extract into a fresh folder. Throws as ReadArchiveStream does.
void UnzipStream(ByteSource& source, const std::string& shownName, const std::filesystem::path& baseFolder,
                 const std::string& password, const OperationControl& control = {}, const ArchiveLimits& limits = {});

// Reads `outer` once: the entries `wanted` takes go to sink, and the bytes of its entry
// innerName are also handed, as they are decrypted, to readInner on a second thread, so an
// archive inside an archive is read in the same pass. Returns false when readInner threw
// NotStreamableError. Throws the outer read's error first, then readInner's. `limits` hold for
// the outer archive; readInner applies its own.
bool ReadNested(const std::filesystem::path& outer, const std::string& outerPassword, const std::string& innerName,
                const EntrySink& sink, const EntryFilter& wanted, const std::function<void(ByteSource&)>& readInner,
                const OperationControl& control = {}, const ArchiveLimits& limits = {});

// Extracts the archive that is the entry `innerName` of `outer` into baseFolder without
// writing it anywhere first: the outer entry is decrypted on one thread while its content is
// unpacked on another. Returns false when the inner archive cannot be read front to back
// (files written before that showed may remain in baseFolder): the caller then unpacks it
// from a file into a fresh folder. `limits` hold for each layer. Throws ArchiveError for a
// damaged or locked layer or one that passes the limits, CancelledError.
bool UnzipNested(const std::filesystem::path& outer, const std::string& outerPassword, const std::string& innerName,
                 const std::filesystem::path& baseFolder, const std::string& innerPassword,
                 const OperationControl& control = {}, const ArchiveLimits& limits = {});

}  // namespace tbm
