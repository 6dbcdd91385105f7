#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/Progress.h"

namespace tbm {

// What a writer put into a file, kept small enough to hold for a file of any size, so that the
// file can be read back and compared with it before it is trusted: short pieces (headers,
// directory records, the ends of entries) as their bytes, runs of long pieces by their length
// and CRC-32. A later write into a short piece (a header field filled in after the data)
// replaces its bytes there.
class WrittenBytes {
 public:
  // Bytes written at `offset`: at the current end, or over earlier ones.
  void Written(std::uint64_t offset, const char* data, std::size_t size);

  // False when an earlier piece was overwritten where only its CRC is kept: the file cannot be
  // compared then (the writers here never do that).
  bool Comparable() const { return comparable_; }
  std::uint64_t Size() const { return end_; }

  // Reads the file and compares it with what was written: nothing when it holds exactly that
  // (length included), else what differs and where. Progress is reported in bytes.
  std::optional<std::string> DifferenceIn(const std::filesystem::path& file,
                                          const OperationControl& control = {}) const;

 private:
  struct Piece {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool exact = false;  // bytes kept; otherwise crc
    std::string bytes;
    std::uint32_t crc = 0;
  };
  Piece* PieceAt(std::uint64_t offset);

  std::vector<Piece> pieces_;
  std::uint64_t end_ = 0;
  bool comparable_ = true;
};

}  // namespace tbm
