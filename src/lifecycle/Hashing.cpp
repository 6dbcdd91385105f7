/*
 * Computes upper-case hexadecimal digests of files and byte streams through OpenSSL's EVP
 * interface, optionally with a CRC-32 and the byte count. ReadThrough is the one read loop behind
 * HashFile and DigestFile. OverFiles runs either of them over many files on worker threads, giving
 * each file its own OperationControl whose byte progress feeds one shared total. Md5Stream keeps a
 * reusable MD5 context. DigestWhileWritten feeds that context only with bytes its writer has
 * declared settled, and holds later bytes in memory until then.
 */
#include "lifecycle/Hashing.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "certificates/CertDevice.h"
#include "core/CommUtil.h"
#include "core/Crc32.h"
#include "core/Errors.h"
#include "core/Parallel.h"
#include "core/Paths.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

// Numbers 1, 2, 4, 5 and 10 map to null so HashFile can refuse them; any other unlisted number,
// including 0 or a negative one, falls to MD5.
const EVP_MD* DigestFor(int algorithm) {
  switch (algorithm) {
    case kDigestMd5: return EVP_md5();
    case kDigestSha1: return EVP_sha1();
    case kDigestSha256: return EVP_sha256();
    case kDigestSha384: return EVP_sha384();
    case kDigestSha512: return EVP_sha512();
    case 1:
    case 2:
    case 4:
    case 5:
    case 10: return nullptr;
    default: return EVP_md5();
  }
}

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Each byte becomes two characters, high nibble first: 0x3C gives "3C", so a 16-byte MD5 digest
// gives 32 characters.
std::string UpperHex(const unsigned char* bytes, unsigned int length) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 15]);
  }
  return text;
}

}  // namespace

struct Md5Stream::Context {
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> ctx{EVP_MD_CTX_new()};
};

Md5Stream::Md5Stream() : context_(std::make_unique<Context>()) {
  if (!context_->ctx || EVP_DigestInit_ex(context_->ctx.get(), EVP_md5(), nullptr) != 1)
    throw TbmError(ErrorFields(ErrorKind::HashFailed));
}

Md5Stream::~Md5Stream() = default;

void Md5Stream::Update(const char* data, std::size_t size) { EVP_DigestUpdate(context_->ctx.get(), data, size); }

std::string Md5Stream::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->ctx.get(), digest, &length);
  // Finalizing leaves the context unable to take more input, so it is initialized again at once;
  // that is what lets the same stream digest the next content.
  EVP_DigestInit_ex(context_->ctx.get(), EVP_md5(), nullptr);
  return UpperHex(digest, length);
}

namespace {

struct ReadResult {
  std::string digest;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

// Streams the file once through the digest and, when asked, the CRC-32.
ReadResult ReadThrough(const fs::path& file, const EVP_MD* md, bool withCrc, const OperationControl& control) {
  const std::string name = PathToUtf8(file);
  std::error_code ec;
  // A folder opens as a stream on some systems and then reads as empty: refuse it plainly.
  if (!fs::is_regular_file(file, ec)) throw TbmError({ErrorKind::HashFileUnreadable, name});
  std::ifstream in(file, std::ios::binary);
  if (!in) throw TbmError({ErrorKind::HashFileUnreadable, name});
  std::uint64_t total = fs::file_size(file, ec);
  if (ec) total = 0;

  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) throw TbmError({ErrorKind::HashFailed, name});
  // Reads 1 MiB (1 << 20 bytes) per call, so progress and the cancellation check happen once per
  // chunk.
  std::vector<char> buffer(1 << 20);
  ReadResult result;
  std::uint32_t crc = 0;
  control.Report(0, total);
  // Reaching the end sets failbit and ends the loop, but only after the last partial chunk has
  // been digested; a 2.5 MiB file is digested as 1, 1 and 0.5 MiB.
  while (in) {
    control.ThrowIfCancelled();
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) {
      EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got));
      if (withCrc) crc = Crc32(crc, buffer.data(), static_cast<std::size_t>(got));
      result.size += static_cast<std::uint64_t>(got);
      control.Report(result.size, total);
    }
  }
  // Only badbit marks a real read error; the failbit left by reaching the end is expected.
  if (in.bad()) throw TbmError({ErrorKind::HashFileReadFailed, name});

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) throw TbmError({ErrorKind::HashFailed, name});
  result.digest = UpperHex(digest, length);
  result.crc = static_cast<std::uint32_t>(crc);
  return result;
}

// Runs `one` over every file on several threads; progress is reported in bytes over all of them.
template <typename Result>
std::vector<Result> OverFiles(const std::vector<fs::path>& files, const OperationControl& control,
                              const std::function<Result(const fs::path&, const OperationControl&)>& one) {
  std::uint64_t total = 0;
  for (const auto& file : files) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    if (!ec) total += size;
  }
  // Pre-sized so each worker writes only its own slot; results keep the input order whichever
  // thread finishes first.
  std::vector<Result> results(files.size());
  SharedProgress progress(control, total);
  control.Report(0, total);
  std::atomic<std::size_t> next{0};
  // The pool never has more threads than files and always has at least one: 3 files and 8 workers
  // give 3 threads, and an empty list gives one worker that stops at once.
  RunWorkers(std::min<unsigned>(WorkerCount(), std::max<std::size_t>(files.size(), 1)),
             [&](const std::atomic<bool>& stop) {
               for (std::size_t i = next++; i < files.size() && !stop; i = next++) {
                 std::uint64_t reported = 0;
                 OperationControl each;
                 // Turns the file's running byte count into increments of the shared total:
                 // reports of 1 MiB and then 2 MiB add 1 MiB each. Throwing here aborts that
                 // file's read.
                 each.progress = [&](std::uint64_t done, std::uint64_t) {
                   progress.Add(done - reported);
                   reported = done;
                   control.ThrowIfCancelled();
                   if (stop) throw CancelledError();
                 };
                 results[i] = one(files[i], each);
               }
             });
  return results;
}

}  // namespace

std::string HashFile(const fs::path& file, int algorithm, const OperationControl& control) {
  const EVP_MD* md = DigestFor(algorithm);
  if (!md) throw TbmError("不支持的摘要算法：" + std::to_string(algorithm));
  return ReadThrough(file, md, false, control).digest;
}

std::vector<std::string> HashFiles(const std::vector<fs::path>& files, int algorithm, const OperationControl& control) {
  return OverFiles<std::string>(files, control, [algorithm](const fs::path& file, const OperationControl& each) {
    return HashFile(file, algorithm, each);
  });
}

FileDigest DigestFile(const fs::path& file, const OperationControl& control) {
  ReadResult read = ReadThrough(file, EVP_md5(), true, control);
  return {std::move(read.digest), read.crc, read.size};
}

std::vector<FileDigest> DigestFiles(const std::vector<fs::path>& files, const OperationControl& control) {
  return OverFiles<FileDigest>(files, control, DigestFile);
}

namespace {
// Waiting bytes beyond this give the digest up: more than one entry's deflated data does not
// wait this long in the writers here.
constexpr std::size_t kMostWaiting = 16 * 1024 * 1024;
}  // namespace

void DigestWhileWritten::Written(std::uint64_t offset, const char* data, std::size_t size) {
  if (givenUp_) return;
  const std::uint64_t end = settled_ + waiting_.size();
  // With settled_ = 100 and 50 bytes waiting, a write at 150 appends, and 10 bytes at 120 replace
  // waiting bytes 20 to 29. A write at 90 or at 160 gives up.
  if (offset == end) {
    waiting_.append(data, size);
    givenUp_ = waiting_.size() > kMostWaiting;
  } else if (offset >= settled_ && offset + size <= end) {
    waiting_.replace(static_cast<std::size_t>(offset - settled_), size, data, size);
  } else {
    givenUp_ = true;
  }
  // Once the digest is given up, the held bytes are dropped and every later call returns early.
  if (givenUp_) waiting_ = std::string();
}

void DigestWhileWritten::Settled(std::uint64_t offset) {
  if (givenUp_ || offset <= settled_) return;
  // The count is clipped to what is held: with settled_ = 100 and 50 bytes waiting, Settled(130)
  // digests 30 bytes and leaves 20, while Settled(200) digests only the 50.
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(offset - settled_, waiting_.size()));
  md5_.Update(waiting_.data(), count);
  crc_ = Crc32(crc_, waiting_.data(), count);
  waiting_.erase(0, count);
  settled_ += count;
}

std::optional<FileDigest> DigestWhileWritten::Result() {
  if (givenUp_ || !waiting_.empty()) return std::nullopt;
  return FileDigest{md5_.Finish(), crc_, settled_};
}

std::string NewPackagePassword() { return NewGuidHex(); }

std::optional<std::string> SealPackagePassword(CertDevice& device, const std::string& password, UserInterface& ui) {
  return device.EnvelopeText(password, ui);
}

std::optional<std::string> OpenPackagePassword(CertDevice& device, const std::string& sealed, UserInterface& ui) {
  return device.OpenEnvelope(sealed, ui);
}

}  // namespace tbm
