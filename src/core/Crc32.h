#pragma once
#include <cstddef>
#include <cstdint>

namespace tbm {

// The CRC-32 of ZIP and zlib, continued over pieces in order: start from 0 and pass each
// piece with the CRC so far. Uses the processor's carry-less multiply where it has one, which
// makes it several times faster than zlib's table (every byte of a bid is checked a few
// times when it is packed, extracted or verified).
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace tbm
