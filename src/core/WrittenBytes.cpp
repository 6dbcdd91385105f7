/*
 * Records what is written to a file and later reads the file back to check it. Written keeps
 * gap-free pieces in file order: short writes are joined as bytes, runs of long writes are folded
 * into one CRC, and patches are applied to the kept bytes. DifferenceIn walks the same pieces over
 * the file and then checks the file's length.
 */
#include "core/WrittenBytes.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/Crc32.h"
#include "core/Paths.h"

namespace tbm {

namespace {

// Pieces up to this length are kept as bytes: every header and record a ZIP writer puts out
// is shorter unless its name is very long, and data comes in far longer pieces.
constexpr std::size_t kShortPiece = 1024;
// Short pieces that follow one another are kept together up to this length.
constexpr std::size_t kJoinedLength = 64 * 1024;
constexpr std::size_t kReadChunk = 1024 * 1024;

std::string At(std::uint64_t offset) { return "（第 " + std::to_string(offset) + " 字节处）"; }

}  // namespace

// upper_bound finds the first piece starting after offset, so the piece before it holds offset:
// with pieces at 0 and 30, offset 40 gives the piece at 30.
WrittenBytes::Piece* WrittenBytes::PieceAt(std::uint64_t offset) {
  auto after = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                [](std::uint64_t at, const Piece& piece) { return at < piece.offset; });
  if (after == pieces_.begin()) return nullptr;
  return &*(after - 1);
}

void WrittenBytes::Written(std::uint64_t offset, const char* data, std::size_t size) {
  if (size == 0) return;
  // An overwrite must lie wholly inside one byte piece; any other overwrite makes the whole record
  // uncomparable.
  if (offset < end_) {
    Piece* piece = PieceAt(offset);
    if (!piece || !piece->exact || offset + size > piece->offset + piece->size) {
      comparable_ = false;
      return;
    }
    std::copy(data, data + size, piece->bytes.begin() + static_cast<std::ptrdiff_t>(offset - piece->offset));
    return;
  }
  if (offset > end_) {
    comparable_ = false;  // a gap: nothing the writers here leave
    return;
  }
  // A 30-byte header at 0 starts a byte piece; 1 MB of data at 30 starts a CRC piece, and the next
  // 1 MB extends that piece's CRC.
  const bool exact = size <= kShortPiece;
  Piece* last = pieces_.empty() ? nullptr : &pieces_.back();
  if (last && last->exact && exact && last->size + size <= kJoinedLength) {
    last->bytes.append(data, size);
  } else if (last && !last->exact && !exact) {
    last->crc = Crc32(last->crc, data, size);
  } else {
    // A new piece takes its size here and returns, skipping the lines below that grow the last
    // piece.
    Piece piece{offset, 0, exact, {}, 0};
    if (exact) piece.bytes.assign(data, size);
    else piece.crc = Crc32(piece.crc, data, size);
    pieces_.push_back(std::move(piece));
    last = &pieces_.back();
    last->size = size;
    end_ += size;
    return;
  }
  last->size += size;
  end_ += size;
}

std::optional<std::string> WrittenBytes::DifferenceIn(const std::filesystem::path& file,
                                                      const OperationControl& control) const {
  if (!comparable_) return "写入过程无法核对";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(OpenStdioFile(file, "rb"), &std::fclose);
  if (!in) return "无法读取";
  std::vector<char> buffer(kReadChunk);
  std::uint64_t done = 0;
  control.Report(0, end_);
  // Reads run piece after piece, so each read lands on the next piece's bytes; compared is the
  // position within a byte piece.
  for (const Piece& piece : pieces_) {
    std::uint64_t left = piece.size;
    std::uint32_t crc = 0;
    std::size_t compared = 0;
    while (left > 0) {
      control.ThrowIfCancelled();
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      const std::size_t got = std::fread(buffer.data(), 1, want, in.get());
      // Where the file ran out: the piece's start, plus the bytes of this piece read before this
      // read, plus what this read got.
      if (got < want) return "文件比写入的短" + At(piece.offset + (piece.size - left) + got);
      if (piece.exact) {
        const auto mismatch = std::mismatch(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got),
                                            piece.bytes.begin() + static_cast<std::ptrdiff_t>(compared));
        if (mismatch.first != buffer.begin() + static_cast<std::ptrdiff_t>(got))
          return "内容与写入的不同" + At(piece.offset + compared + (mismatch.first - buffer.begin()));
        compared += got;
      } else {
        crc = Crc32(crc, buffer.data(), got);
      }
      left -= got;
      done += got;
      control.Report(done, end_);
    }
    if (!piece.exact && static_cast<std::uint32_t>(crc) != piece.crc)
      return "内容与写入的不同" + At(piece.offset) + "，此后 " + std::to_string(piece.size) + " 字节内";
  }
  if (std::fgetc(in.get()) != EOF) return "文件比写入的长";
  return std::nullopt;
}

}  // namespace tbm
