/*
 * Continues a ZIP/zlib CRC-32 over one piece through libdeflate.
 */
#include "core/Crc32.h"

#include <libdeflate.h>

namespace tbm {

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
  // An empty piece returns the running CRC unchanged without calling the library.
  return size == 0 ? crc : libdeflate_crc32(crc, data, size);
}

}  // namespace tbm
