#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/zip/ZipCrypto.h"

namespace tbm {

// What can be wrong with an entry while it is read.
enum class EntryProblem {
  NoPassword,
  WrongPassword,
  Truncated,    // the stored data ends early
  BadData,      // not valid deflate data
  BadCrc,       // the content does not match the CRC the archive records
  WrongLength,  // the content is not as long as the archive records
  Unreadable,   // the reader could not read the entry for a reason of its own
};

// The one place where a problem with an entry becomes the fields of its error, naming the
// archive (as the person knows it) and the entry. `encrypted`: the entry is encrypted, so a
// wrong password may show as damage. `detail`: the reader's own reason, for Unreadable.
ErrorFields EntryErrorFields(const std::string& archive, const std::string& entry, bool encrypted, EntryProblem problem,
                             const std::string& detail = {});

// Thrown by EntryDecoder, which knows neither the archive nor the entry: the reader that
// knows them catches it and throws ThrowEntryError's error instead.
class EntryDecodeError : public ArchiveError {
 public:
  explicit EntryDecodeError(EntryProblem problem)
      : ArchiveError(EntryErrorFields({}, {}, false, problem)), problem_(problem) {}
  EntryProblem Problem() const { return problem_; }

 private:
  EntryProblem problem_;
};

// Throws the ArchiveError of EntryErrorFields.
[[noreturn]] void ThrowEntryError(const std::string& archive, const std::string& entry, bool encrypted,
                                  EntryProblem problem, const std::string& detail = {});

// The UTF-8 name of an entry from its stored bytes: UTF-8 when flagged (bit 11) or plain
// ASCII, otherwise the GBK a Chinese Windows system wrote.
std::string DecodeStoredName(const std::string& bytes, bool utf8Flag);

// Turns an entry's stored bytes (stored or deflated, plain or with traditional encryption)
// into its content as they arrive in pieces. The caller compares the CRC that Finish returns
// with the one the archive records.
class EntryDecoder {
 public:
  using Deliver = std::function<void(const char* data, std::size_t size)>;

  // password: nothing for an unencrypted entry. checkBytes: the values the last byte of the
  // encryption header may take (the CRC's high byte, or the time's when a data descriptor
  // follows the entry).
  EntryDecoder(bool deflated, const std::optional<std::string>& password, std::vector<unsigned char> checkBytes);
  ~EntryDecoder();
  EntryDecoder(const EntryDecoder&) = delete;
  EntryDecoder& operator=(const EntryDecoder&) = delete;

  // Raw bytes in order; `raw` is decrypted in place. Throws EntryDecodeError.
  void Feed(char* raw, std::size_t size, const Deliver& deliver);
  // Feed in two halves, for a caller that decrypts the pieces of several entries together.
  // TakeRaw keeps the bytes of the encryption header from the front of raw (and checks the
  // password once it has them all) and returns the rest with the cipher that decrypts it (no
  // cipher for a plain entry); once decrypted, that rest goes to FeedPlain.
  ZipCrypto::Piece TakeRaw(char* raw, std::size_t size);
  void FeedPlain(const char* plain, std::size_t size, const Deliver& deliver);
  // After the last raw byte: the CRC-32 of the content. Throws EntryDecodeError when the
  // stored data ended early.
  std::uint32_t Finish();
  std::uint64_t Produced() const { return produced_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint64_t produced_ = 0;
};

}  // namespace tbm
