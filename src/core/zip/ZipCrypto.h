#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tbm {

// Traditional PKWARE ("ZipCrypto") encryption of ZIP entry data, the only cipher the
// platform's bid archives use. The cipher state runs through every byte in order, so one
// object serves one entry, forwards only.
class ZipCrypto {
 public:
  static constexpr std::size_t kHeaderSize = 12;
  using Header = std::array<unsigned char, kHeaderSize>;

  explicit ZipCrypto(std::string_view password);

  // The encrypted 12-byte header that starts an entry's data: ten random bytes, then the two
  // high-order bytes of the content's CRC-32, which readers compare to tell a wrong password
  // early (some compare both bytes, so the CRC must be known before the data is encrypted).
  Header EncryptHeader(std::uint32_t crc);
  // Decrypts an entry's header and returns its check byte.
  unsigned char DecryptHeader(Header header);

  void Encrypt(unsigned char* data, std::size_t size);
  void Decrypt(unsigned char* data, std::size_t size);

 private:
  void Update(unsigned char plain);

  std::uint32_t key0_ = 0x12345678u;
  std::uint32_t key1_ = 0x23456789u;
  std::uint32_t key2_ = 0x34567890u;
};

}  // namespace tbm
