/*
 * Fills buffers from the system's random source, looping until every byte is filled. It counts
 * every call so tests can check a value came from here.
 */
#include "core/SecureRandom.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "core/Errors.h"

#if defined(_WIN32)
#include <bcrypt.h>
#include <windows.h>
#else
#include <sys/random.h>
#endif

namespace tbm {

namespace {
std::atomic<std::uint64_t> g_calls{0};
}

void SecureRandomBytes(void* data, std::size_t size) {
  // Counted on each call, even for size 0 or one that then throws.
  g_calls.fetch_add(1, std::memory_order_relaxed);
  auto* bytes = static_cast<unsigned char*>(data);
#if defined(_WIN32)
  while (size > 0) {
    // At most 0x10000000 bytes per call, so the count fits a ULONG; larger buffers take several
    // rounds.
    const ULONG n = static_cast<ULONG>(size > 0x10000000u ? 0x10000000u : size);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      throw TbmError("无法取得系统随机数");
    bytes += n, size -= n;
  }
#else
  while (size > 0) {
    // getrandom may return fewer bytes than asked for, so the loop advances by what it got.
    const ssize_t got = ::getrandom(bytes, size, 0);
    if (got < 0) {
      // A signal interrupted the call before any bytes came; asking again is enough.
      if (errno == EINTR) continue;
      throw TbmError("无法取得系统随机数：" + std::generic_category().message(errno));
    }
    bytes += got, size -= static_cast<std::size_t>(got);
  }
#endif
}

namespace detail {
std::uint64_t SecureRandomCalls() { return g_calls.load(std::memory_order_relaxed); }
}  // namespace detail

}  // namespace tbm
