// Every archive the program writes for the platform (the bid, the bid ready for sealing and
// both layers of the formal bid) has its encrypted entries in the form the platform's reader
// checks: no data descriptor, and encryption headers ending with the CRC's high bytes.
#include <gtest/gtest.h>

#include "core/Paths.h"
#include "core/XmlUtil.h"
#include "core/zip/Archive.h"
#include "lifecycle/Conversion.h"
#include "lifecycle/FormalBid.h"
#include "support/SampleBids.h"
#include "support/ScriptedUserInterface.h"
#include "support/SoftwareKey.h"
#include "support/TestSupport.h"
#include "support/ZipHeaders.h"
#include "workspace/BidSession.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;

class BidArchiveHeadersTest : public test::AppTest {
 protected:
  // An archive as the platform receives it: every encrypted entry in the expected form, and
  // Info-ZIP and 7-Zip test it without complaint.
  void ExpectPlatformForm(const fs::path& archive, const std::string& password) {
    SCOPED_TRACE(archive.filename().string());
    EXPECT_GT(test::ExpectPlatformEncryptionHeaders(archive, password), 0u) << "no encrypted entries";
    auto unzip = test::RunCommand("unzip -tq -P " + password + " " + test::Quote(archive));
    EXPECT_EQ(unzip.status, 0) << unzip.output;
    auto seven = test::RunCommand("7z t -p" + password + " " + test::Quote(archive));
    EXPECT_EQ(seven.status, 0) << seven.output;
  }

  ScriptedUserInterface ui;
};

TEST_F(BidArchiveHeadersTest, BidSealingBidAndBothFormalLayers) {
  const std::string password = app.ArchivePassword();
  BidSession bid{Workspace()};
  const fs::path tbt = test::MakeSampleBid(Workspace(), app.UserDataDir, "工程(投标).tbt");
  ASSERT_TRUE(bid.LoadTBS(tbt, ui));
  // A technical bid large enough to be stored in pieces, and the bid saved with it.
  test::WriteFile(scratch / "技术标.pdf", "%PDF-1.4\n" + test::RandomBytes(3 * 1024 * 1024, 41));
  ui.openFiles.push_back(scratch / "技术标.pdf");
  ASSERT_TRUE(bid.AddFileToNode(*FindNodeByPath(*bid.Tree(), "TBS/JSBBF/JSBWJ"), ui));
  ASSERT_TRUE(bid.SaveBidPackage(tbt));
  ExpectPlatformForm(tbt, password);

  BidInfoDialog confirm = [this](const fs::path& pbbf, const fs::path& record, bool) {
    return test::FillAndConfirmBidInfo(pbbf, record, ui);
  };
  const fs::path tbz = ConvertAndOpen(bid, confirm, ui);
  ASSERT_FALSE(tbz.empty());
  ExpectPlatformForm(tbz, password);

  test::SoftwareKey key{"91330110MA2DEMO01X", "杭州示范建设工程有限公司"};
  ui.answers.push_back(MsgResult::Yes);
  auto output = GenerateFormalBidFiles(bid, key, ProposedFormalBidName(bid), false, ui);
  ASSERT_TRUE(output);
  ExpectPlatformForm(output->target, password);

  // The inner package as the outer layer holds it, opened with the sealed package password.
  const fs::path outer = scratch / "outer";
  UnzipAll(output->target, outer, "*.*", password);
  auto index = NewXmlDoc("QVRDZBS_PACKAGE");
  ASSERT_TRUE(LoadXmlDoc(*index, outer / "BsPack_all.xml", false, nullptr));
  XmlNode sub = RootOf(*index).child("SubPackage");
  auto packagePassword = key.OpenEnvelope(Attr(sub, "CustomFilePwd"), ui);
  ASSERT_TRUE(packagePassword);
  ExpectPlatformForm(outer / PathFromUtf8(Attr(sub, "WJM")), *packagePassword);
}

}  // namespace
}  // namespace tbm
