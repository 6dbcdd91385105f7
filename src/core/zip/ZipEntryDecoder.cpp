/*
 * Turns an entry's stored bytes into its content and turns entry problems into error fields. With
 * a password, TakeRaw gathers the first 12 raw bytes, whichever pieces they arrive in, then keys
 * the cipher, decrypts that header and checks its last byte against the allowed values. The
 * remaining bytes are decrypted, by Feed or by a caller working on several entries, and passed to
 * FeedPlain. FeedPlain inflates them when the entry is deflated and runs the CRC and byte count
 * over the content before handing it on. Finish rejects an unfinished header or deflate stream and
 * returns the CRC.
 */
#include "core/zip/ZipEntryDecoder.h"

#include <zlib.h>

#include <algorithm>

#include "core/Crc32.h"
#include "core/Errors.h"
#include "core/Gbk.h"
#include "core/zip/ZipCrypto.h"

namespace tbm {

namespace {

constexpr std::size_t kInflateChunk = 64 * 1024;

// Raw inflate of an entry's data as it arrives in pieces.
class Inflater {
 public:
  Inflater() : out_(kInflateChunk) {
    // Negative window bits select raw deflate with no zlib header or trailer, which is how ZIP
    // entries hold it.
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK)
      throw ArchiveError({ErrorKind::DecompressorInitFailed, {}, {}, "zlib 出错"});
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates a piece and hands on the output; false when the data is not valid deflate.
  // Bytes after the end of the stream are ignored; length and CRC are checked by the caller.
  template <typename Sink>
  bool Feed(const char* data, std::size_t size, Sink&& sink) {
    if (finished_) return true;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = static_cast<uInt>(size);
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
      stream_.avail_out = static_cast<uInt>(out_.size());
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      // Z_BUF_ERROR only means no progress was possible with the input given, so it ends this call
      // instead of failing.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
      const std::size_t produced = out_.size() - stream_.avail_out;
      if (produced) sink(out_.data(), produced);
      if (rc == Z_STREAM_END) {
        finished_ = true;
        break;
      }
      if (rc == Z_BUF_ERROR) break;  // nothing more without further input
    } while (stream_.avail_in > 0 || stream_.avail_out == 0);
    return true;
  }
  bool Finished() const { return finished_; }

 private:
  z_stream stream_{};
  std::vector<char> out_;
  bool finished_ = false;
};

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

ErrorFields EntryErrorFields(const std::string& archive, const std::string& entry, bool encrypted, EntryProblem problem,
                             const std::string& detail) {
  // Traditional encryption checks the password by one byte only: one of 256 wrong passwords
  // passes that check and then fails like damaged data.
  const ErrorKind damaged = encrypted ? ErrorKind::EntryDamagedOrWrongPassword : ErrorKind::EntryDamaged;
  switch (problem) {
    case EntryProblem::WrongPassword: return {ErrorKind::ArchiveWrongPassword, archive, entry};
    case EntryProblem::NoPassword: return {ErrorKind::ArchiveNeedsPassword, archive, entry};
    case EntryProblem::BadCrc: return {damaged, archive, entry, "CRC 校验失败"};
    case EntryProblem::BadData: return {damaged, archive, entry, "压缩数据无效"};
    case EntryProblem::Truncated: return {ErrorKind::EntryDamaged, archive, entry, "数据不完整"};
    case EntryProblem::WrongLength: return {ErrorKind::EntryWrongLength, archive, entry};
    case EntryProblem::Unreadable: break;
  }
  // Only Unreadable carries the reader's detail; every other problem has a fixed text or none.
  return {ErrorKind::EntryUnreadable, archive, entry, detail};
}

void ThrowEntryError(const std::string& archive, const std::string& entry, bool encrypted, EntryProblem problem,
                     const std::string& detail) {
  throw ArchiveError(EntryErrorFields(archive, entry, encrypted, problem, detail));
}

std::string DecodeStoredName(const std::string& bytes, bool utf8Flag) {
  // ASCII bytes read the same in both encodings, so such a name skips conversion.
  if (utf8Flag || IsAscii(bytes)) return bytes;
  return GbkToUtf8(bytes);
}

struct EntryDecoder::State {
  std::optional<ZipCrypto> cipher;
  std::optional<std::string> password;
  std::vector<unsigned char> checkBytes;
  ZipCrypto::Header header{};
  std::size_t headerRead = 0;
  std::optional<Inflater> inflater;
  std::uint32_t crc = 0;
};

EntryDecoder::EntryDecoder(bool deflated, const std::optional<std::string>& password,
                           std::vector<unsigned char> checkBytes)
    : state_(std::make_unique<State>()) {
  state_->password = password;
  state_->checkBytes = std::move(checkBytes);
  // An empty password is refused before any data.
  if (password && password->empty()) throw EntryDecodeError(EntryProblem::NoPassword);
  if (deflated) state_->inflater.emplace();
}

EntryDecoder::~EntryDecoder() = default;

void EntryDecoder::Feed(char* raw, std::size_t size, const Deliver& deliver) {
  const ZipCrypto::Piece rest = TakeRaw(raw, size);
  if (rest.size == 0) return;
  if (rest.cipher) rest.cipher->Decrypt(rest.data, rest.size);
  FeedPlain(reinterpret_cast<const char*>(rest.data), rest.size, deliver);
}

ZipCrypto::Piece EntryDecoder::TakeRaw(char* raw, std::size_t size) {
  State& s = *state_;
  if (s.password && s.headerRead < s.header.size()) {
    // The header may be split across pieces: 5 bytes then 20 keep 5 and return nothing, then take
    // 7 more and pass on the last 13.
    const std::size_t n = std::min(size, s.header.size() - s.headerRead);
    std::copy(raw, raw + n, s.header.begin() + static_cast<std::ptrdiff_t>(s.headerRead));
    s.headerRead += n;
    raw += n, size -= n;
    if (s.headerRead < s.header.size()) return {nullptr, reinterpret_cast<unsigned char*>(raw), 0};
    // DecryptHeader advances this cipher past the 12 header bytes, so it is placed at the first
    // data byte; later calls skip this branch since headerRead stays at 12.
    s.cipher.emplace(*s.password);
    const unsigned char check = s.cipher->DecryptHeader(s.header);
    // A wrong password that matches the check byte by chance fails the CRC afterwards.
    if (std::find(s.checkBytes.begin(), s.checkBytes.end(), check) == s.checkBytes.end())
      throw EntryDecodeError(EntryProblem::WrongPassword);
  }
  return {s.cipher ? &*s.cipher : nullptr, reinterpret_cast<unsigned char*>(raw), size};
}

void EntryDecoder::FeedPlain(const char* plain, std::size_t size, const Deliver& deliver) {
  State& s = *state_;
  if (size == 0) return;
  auto out = [&](const char* data, std::size_t length) {
    // The CRC and count run over the content, after inflating, not over the stored bytes.
    s.crc = Crc32(s.crc, data, length);
    produced_ += length;
    deliver(data, length);
  };
  if (!s.inflater) out(plain, size);
  else if (!s.inflater->Feed(plain, size, out)) throw EntryDecodeError(EntryProblem::BadData);
}

std::uint32_t EntryDecoder::Finish() {
  const State& s = *state_;
  // Fewer than 12 raw bytes means the header itself was cut short.
  if (s.password && s.headerRead < s.header.size()) throw EntryDecodeError(EntryProblem::Truncated);
  // A deflate stream that never reached its end is treated as invalid data.
  if (s.inflater && !s.inflater->Finished()) throw EntryDecodeError(EntryProblem::BadData);
  return static_cast<std::uint32_t>(s.crc);
}

}  // namespace tbm
