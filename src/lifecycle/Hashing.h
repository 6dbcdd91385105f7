#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Progress.h"

namespace tbm {

class CertDevice;
class UserInterface;

// Digest algorithm numbers as callers pass them. MD5 is the one every caller uses.
inline constexpr int kDigestMd5 = 3;
inline constexpr int kDigestSha1 = 6;
inline constexpr int kDigestSha256 = 7;
inline constexpr int kDigestSha384 = 8;
inline constexpr int kDigestSha512 = 9;

// Digest text of the file's whole content: the digest bytes as upper-case hexadecimal, no
// separators (32 characters for MD5). The file is streamed where it lies; no copy is made.
// Numbers outside 1..10 mean MD5; HAVAL, MD4, RIPEMD and Tiger (1, 2, 4, 5, 10) are not
// offered. Throws TbmError when the file cannot be read or the algorithm is not offered,
// CancelledError when the control asks to stop; progress is reported in bytes.
std::string HashFile(const std::filesystem::path& file, int algorithm = kDigestMd5,
                     const OperationControl& control = {});

// HashFile for several files, hashed by several threads at once; the digests come back in the
// files' order and progress is reported in bytes over all of them.
std::vector<std::string> HashFiles(const std::vector<std::filesystem::path>& files, int algorithm = kDigestMd5,
                                   const OperationControl& control = {});

// What one read of a file tells: its MD5 digest text (as HashFile gives it), the CRC-32 that
// ZIP archives record for it, and its length. The CRC ties the digest to the bytes an archive
// holds: an entry whose CRC and size are these holds the content that was digested.
struct FileDigest {
  std::string md5;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};
FileDigest DigestFile(const std::filesystem::path& file, const OperationControl& control = {});
// DigestFile for several files, by several threads at once, as HashFiles does.
std::vector<FileDigest> DigestFiles(const std::vector<std::filesystem::path>& files,
                                    const OperationControl& control = {});

// The MD5 digest text of bytes fed in pieces, for content that is never a file of its own
// (an entry read straight out of an archive).
class Md5Stream {
 public:
  Md5Stream();
  ~Md5Stream();
  Md5Stream(const Md5Stream&) = delete;
  Md5Stream& operator=(const Md5Stream&) = delete;
  void Update(const char* data, std::size_t size);
  // The digest text; the stream starts over afterwards.
  std::string Finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest of a file taken from the bytes its writer puts into it, as they are written,
// instead of reading the file once more. Bytes that may still be written over (a header filled
// in after its data) wait in memory until the writer says they are settled. When too many wait,
// or settled bytes are written over, the digest is given up and the file must be read.
class DigestWhileWritten {
 public:
  void Written(std::uint64_t offset, const char* data, std::size_t size);
  void Settled(std::uint64_t offset);
  // The digest of everything written, when all of it was settled and nothing given up.
  std::optional<FileDigest> Result();

 private:
  Md5Stream md5_;
  std::uint32_t crc_ = 0;
  std::uint64_t settled_ = 0;  // bytes before this one are digested
  std::string waiting_;        // the bytes from settled_ to the end
  bool givenUp_ = false;
};

// A fresh password for a formal bid's inner package: 32 upper-case hexadecimal characters.
std::string NewPackagePassword();

// The package password sealed for the key's own encryption certificate, and opened again.
// Nothing when the key could not do it; the device has told the person where they must act.
std::optional<std::string> SealPackagePassword(CertDevice& device, const std::string& password, UserInterface& ui);
std::optional<std::string> OpenPackagePassword(CertDevice& device, const std::string& sealed, UserInterface& ui);

}  // namespace tbm
