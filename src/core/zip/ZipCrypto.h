#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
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

  // A piece of one entry's data and the cipher of that entry.
  struct Piece {
    ZipCrypto* cipher;
    unsigned char* data;
    std::size_t size;
  };
  // Decrypts pieces of different entries, each as Decrypt would. Decryption waits on a chain
  // through every byte (each byte's key depends on the plain byte before), which leaves most
  // of a core idle; the chains of different entries run side by side instead, several times
  // faster in all. Each piece's cipher must be a different object.
  static void DecryptSideBySide(std::span<Piece> pieces);

 private:
  void Update(unsigned char plain);

  std::uint32_t key0_ = 0x12345678u;
  std::uint32_t key1_ = 0x23456789u;
  std::uint32_t key2_ = 0x34567890u;
};

}  // namespace tbm
