#pragma once
#include <cstdint>

// Record signatures, flags and methods of the ZIP format, as our writer and our front-to-back
// reader use them.
namespace tbm::zipformat {

constexpr std::uint32_t kLocalSignature = 0x04034b50u;
constexpr std::uint32_t kCentralSignature = 0x02014b50u;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50u;
constexpr std::uint32_t kEndSignature = 0x06054b50u;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50u;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50u;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// A 32-bit size or offset with this value is given in the ZIP64 extra field instead.
constexpr std::uint32_t kLarge = 0xFFFFFFFFu;

constexpr std::uint16_t kFlagEncrypted = 1u << 0;
constexpr std::uint16_t kFlagDescriptor = 1u << 3;
constexpr std::uint16_t kFlagStrongEncryption = 1u << 6;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;

constexpr std::uint16_t kMethodStore = 0;
constexpr std::uint16_t kMethodDeflate = 8;

}  // namespace tbm::zipformat
