#pragma once
#include <cstddef>
#include <cstdint>

namespace tbm {

// Fills data with bytes from the operating system's cryptographic random source (getrandom
// on Linux, the system RNG on Windows). Package passwords, identifiers that travel with a bid
// and encryption headers all come from here: a general-purpose generator seeded once can be
// replayed from its seed, and a process copied by fork would repeat its sequence. Throws
// TbmError when the system gives no randomness.
void SecureRandomBytes(void* data, std::size_t size);

namespace detail {
// How many times SecureRandomBytes has been called in this process; tests use it to see that
// a value came from the system's source.
std::uint64_t SecureRandomCalls();
}  // namespace detail

}  // namespace tbm
