#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zip/ZipCrypto.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

// Pieces of several entries decrypted side by side come out as each entry decrypted alone,
// however their lengths differ, and each cipher goes on from where its piece ended.
TEST(ZipCryptoTest, PiecesDecryptedSideBySideMatchEachDecryptedAlone) {
  const std::vector<std::vector<std::size_t>> cases = {
      {},
      {0},
      {1000},
      {7, 0, 300, 1},
      {4096, 4096, 4096, 4096},
      {5000, 1, 70000, 12, 333, 0, 65536},  // more entries than run at once, ending at different points
  };
  for (const auto& sizes : cases) {
    SCOPED_TRACE(testing::PrintToString(sizes));
    std::vector<std::string> plain, together, alone;
    std::vector<ZipCrypto> encrypting, sideBySide, oneByOne;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string password = "password " + std::to_string(i);
      plain.push_back(test::RandomBytes(sizes[i], static_cast<unsigned>(i + 1)));
      encrypting.emplace_back(password);
      sideBySide.emplace_back(password);
      oneByOne.emplace_back(password);
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      std::string cipher = plain[i];
      encrypting[i].Encrypt(reinterpret_cast<unsigned char*>(cipher.data()), cipher.size());
      together.push_back(cipher);
      alone.push_back(cipher);
    }
    // Two rounds, split unevenly, so that each cipher must carry its state over.
    for (int round = 0; round < 2; ++round) {
      std::vector<ZipCrypto::Piece> pieces;
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::size_t from = round == 0 ? 0 : sizes[i] / 3;
        const std::size_t to = round == 0 ? sizes[i] / 3 : sizes[i];
        auto* data = reinterpret_cast<unsigned char*>(together[i].data()) + from;
        pieces.push_back({&sideBySide[i], data, to - from});
        oneByOne[i].Decrypt(reinterpret_cast<unsigned char*>(alone[i].data()) + from, to - from);
      }
      ZipCrypto::DecryptSideBySide(pieces);
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_TRUE(together[i] == alone[i]) << "entry " << i;
      EXPECT_TRUE(together[i] == plain[i]) << "entry " << i;
    }
  }
}

}  // namespace
}  // namespace tbm
