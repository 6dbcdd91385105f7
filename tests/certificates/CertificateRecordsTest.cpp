/*
 * Checks that LoadCertificateRecords turns each element of a CAInfo file into one named tab with a
 * caption and text, and that a missing file is reported to the person.
 */
#include <gtest/gtest.h>

#include "certificates/CertificateRecords.h"
#include "fixtures/SampleTender.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

TEST(CertificateRecords, OneTabPerRecordWithIdentityAndKind) {
  auto dir = test::NewScratchFolder();
  // Three CAINFO records, the last with codes that match no known kind, and a QMZS element whose
  // base64 becomes a fourth tab.
  test::WriteFile(dir / "CAInfo.xml",
                  "<CA><CAINFO SZZSLX=\"1\" SFLX=\"1\" ZSLX=\"1\" ZSNR=\"A\"/>"
                  "<CAINFO SZZSLX=\"1\" SFLX=\"03\" ZSLX=\"2\" ZSNR=\"B\"/>"
                  "<CAINFO SZZSLX=\"1\" SFLX=\"x\" ZSLX=\"\"/>"
                  "<QMZS QMZSBASE64=\"MIIB\"/></CA>");
  ScriptedUserInterface ui;
  auto tabs = LoadCertificateRecords(dir / "CAInfo.xml", ui);
  ASSERT_EQ(tabs.size(), 4u);
  struct Expected {
    const char* name;
    const char* caption;
    const char* text;
  };
  // Unknown codes leave the caption ending in its dash with nothing after it; the QMZS tab has no
  // identity lines, only its base64 after the two line breaks.
  const Expected expected[] = {
      {"ts0", "证书1 - 招标人", "证书身份类型：招标人 \r\n证书类型：签名证书 \r\n\r\nA"},
      {"ts1", "证书2 - 投标人", "证书身份类型：投标人 \r\n证书类型：加密证书 \r\n\r\nB"},
      {"ts2", "证书3 - ", "证书身份类型：未知 \r\n证书类型：未知 \r\n\r\n"},
      {"ts3", "证书4 - ", "\r\n\r\nMIIB"},
  };
  for (size_t i = 0; i < tabs.size(); ++i) {
    EXPECT_EQ(tabs[i].name, expected[i].name);
    EXPECT_EQ(tabs[i].caption, expected[i].caption);
    EXPECT_EQ(tabs[i].text, expected[i].text);
  }
  EXPECT_TRUE(ui.messages.empty());

  // A missing file gives no tabs and one message naming the file.
  EXPECT_TRUE(LoadCertificateRecords(dir / "missing.xml", ui).empty());
  EXPECT_EQ(ui.Last()->text, "文件<" + (dir / "missing.xml").string() + ">不存在，请确认!");

  test::WriteFile(dir / "sample.xml", fixtures::SampleCaInfoXml());
  EXPECT_EQ(LoadCertificateRecords(dir / "sample.xml", ui).size(), 3u);
}

}  // namespace
}  // namespace tbm
