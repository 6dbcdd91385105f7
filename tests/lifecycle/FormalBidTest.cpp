#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <regex>
#include <set>

#include "certificates/CmsText.h"
#include "core/AtomicFile.h"
#include "core/CommUtil.h"
#include "core/Errors.h"
#include "core/Gbk.h"
#include "core/Paths.h"
#include "core/WrittenBytes.h"
#include "core/zip/Archive.h"
#include "editors/BidInformation.h"
#include "lifecycle/Conversion.h"
#include "lifecycle/DeviceKeys.h"
#include "lifecycle/FormalBid.h"
#include "lifecycle/Hashing.h"
#include "support/SampleBids.h"
#include "support/ScriptedUserInterface.h"
#include "support/SoftwareKey.h"
#include "support/TestSupport.h"
#include "workspace/BidSession.h"
#include "workspace/DocumentTypes.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

constexpr const char* kOrgCode = "91330110MA2DEMO01X";
const std::regex kGuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

std::unique_ptr<XmlDoc> Load(const fs::path& file) {
  auto doc = NewXmlDoc("X");
  EXPECT_TRUE(LoadXmlDoc(*doc, file, false, nullptr)) << file;
  return doc;
}

std::vector<std::pair<std::string, std::string>> Attributes(XmlNode node) {
  std::vector<std::pair<std::string, std::string>> attributes;
  for (auto a : node.attributes()) attributes.emplace_back(a.name(), a.value());
  return attributes;
}

// A bid ready for sealing, made from the sample the way a bidder makes it: information
// confirmed, a technical bid attached, converted.
class FormalBidTest : public test::AppTest {
 protected:
  void SetUp() override {
    fs::path tbt = test::MakeSampleBid(Workspace(), app.UserDataDir, "工程(投标).tbt");
    ASSERT_TRUE(bid.LoadTBS(tbt, ui));
    WriteFile(scratch / "技术标.pdf", "%PDF-1.4 technical bid");
    ui.openFiles.push_back(scratch / "技术标.pdf");
    ASSERT_TRUE(bid.AddFileToNode(*FindNodeByPath(*bid.Tree(), "TBS/JSBBF/JSBWJ"), ui));
    BidInfoDialog confirm = [this](const fs::path& pbbf, const fs::path& record, bool) {
      BidInformation info;
      info.Build(pbbf, ui);
      for (auto& row : info.Rows())
        if (!row.IsFilled()) row.SetFromText(row.kind == BidInfoRow::Kind::Text ? "甲" : "1");
      return info.Save(pbbf, record, ui);
    };
    tbz = ConvertAndOpen(bid, confirm, ui);
    ASSERT_FALSE(tbz.empty());
    ui.messages.clear();
    ui.waiting.clear();
  }

  std::optional<FormalBidOutput> Generate(bool plainCopy, CertDevice& withKey) {
    ui.answers.push_back(MsgResult::Yes);
    return GenerateFormalBidFiles(bid, withKey, ProposedFormalBidName(bid), plainCopy, ui);
  }
  // Unpacks both layers of a formal bid; returns the inner folder.
  fs::path UnpackBoth(const fs::path& formal, const std::string& outerPassword, const std::string& innerPassword) {
    fs::path outer = scratch / ("outer-" + std::to_string(unpacked++));
    UnzipAll(formal, outer, "*.*", outerPassword);
    auto index = Load(outer / "BsPack_all.xml");
    fs::path inner = scratch / ("inner-" + std::to_string(unpacked++));
    UnzipAll(outer / Attr(RootOf(*index).child("SubPackage"), "WJM"), inner, "*.*", innerPassword);
    return inner;
  }
  std::vector<std::string> Failed(const std::vector<VerifyCheck>& checks) {
    std::vector<std::string> failed;
    for (const auto& c : checks)
      if (!c.passed) failed.push_back(c.what + ": " + c.detail);
    return failed;
  }

  ScriptedUserInterface ui;
  test::SoftwareKey key{kOrgCode, "杭州示范建设工程有限公司"};
  // Opens formal bids with the bidder's key, as the program does.
  BidSession bid{Workspace(), FormalBidKeysOf(key)};
  fs::path tbz;
  int unpacked = 0;
};

TEST_F(FormalBidTest, WritesBothLayersSignedAndSealed) {
  auto output = Generate(true, key);
  ASSERT_TRUE(output);
  const fs::path expected = app.UserDataDir / "工程(正式投标书).tbs";
  EXPECT_EQ(output->target, expected);
  EXPECT_EQ(output->plainCopy, app.UserDataDir / "工程(正式投标书)(不加密).tbswjm");
  EXPECT_EQ(ui.waiting.front().prompt, "正在生成投标书，请等待...");
  EXPECT_EQ(ui.waiting.back().mode, WaitingMode::Close);

  // Outer layer: the index, the inner package, the description, the records, the signature.
  EXPECT_EQ(ListArchiveEntries(expected), (std::vector<std::string>{"BsPack_all.xml", "工程(正式投标书).stbs",
                                                                    "config.xml", "CAInfo.xml", "config.sign"}));
  fs::path outer = scratch / "outer";
  UnzipAll(expected, outer, "*.*", app.ArchivePassword());
  auto index = Load(outer / "BsPack_all.xml");
  XmlNode root = RootOf(*index);
  XmlNode sub = root.child("SubPackage");
  EXPECT_TRUE(std::regex_match(Attr(root, "WYBH"), kGuid));
  EXPECT_EQ(Attr(root, "SubPkgNum"), "1");
  EXPECT_EQ(Attr(sub, "MC"), "投标文件包");
  EXPECT_EQ(Attr(sub, "WJM"), "工程(正式投标书).stbs");
  EXPECT_EQ(Attr(sub, "WJKZM"), ".stbs");
  EXPECT_EQ(Attr(sub, "WJDX"), std::to_string(FileSizeOf(outer / "工程(正式投标书).stbs")));
  EXPECT_EQ(Attr(sub, "HASHValue"), HashFile(outer / "工程(正式投标书).stbs"));
  std::vector<std::string> order;
  for (auto& [name, value] : Attributes(sub)) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"WYBH", "LX", "MC", "WJM", "YWJM", "WJKZM", "WJDX", "HASHValue",
                                             "CustomFilePwd"}));

  // The sealed password opens with the key, and only the package password opens the inner layer.
  auto password = key.OpenEnvelope(Attr(sub, "CustomFilePwd"), ui);
  ASSERT_TRUE(password);
  EXPECT_TRUE(std::regex_match(*password, std::regex("[0-9A-F]{32}")));
  EXPECT_THROW(UnzipAll(outer / "工程(正式投标书).stbs", scratch / "wrong", "*.*", app.ArchivePassword()),
               ArchiveError);
  fs::path inner = UnpackBoth(expected, app.ArchivePassword(), *password);
  auto config = Load(inner / "config.xml");
  std::vector<std::string> innerExpected = RelativeFileLinks(*config);
  innerExpected.insert(innerExpected.end(),
                       {"config.xml", "CAInfo.xml", "config.sign", "tbxy.xml", "tbxy.sign", "pbbf.xml", "pbbf.sign"});
  EXPECT_EQ(ListArchiveEntries(outer / "工程(正式投标书).stbs"), innerExpected);
  EXPECT_EQ(ReadFile(inner / "config.xml"), ReadFile(outer / "config.xml"));

  // Every linked file carries its digest, a signature of the digest and its size.
  EXPECT_EQ(Attr(RootOf(*config).child("XMXX").child("TBS"), "TBSLX"), "TBS");
  std::vector<XmlNode> linked;
  ListFileNodes(*config, linked);
  ASSERT_FALSE(linked.empty());
  for (XmlNode node : linked) {
    fs::path file = *ResolveInside(inner, Attr(node, "WJLJ"));
    EXPECT_EQ(Attr(node, "MD5"), HashFile(file));
    EXPECT_EQ(Attr(node, "fnWjdx"), std::to_string(FileSizeOf(file)));
    std::string signer;
    EXPECT_TRUE(CmsVerifyText(Attr(node, "QMXX"), Attr(node, "MD5"), signer)) << Attr(node, "WJLJ");
  }
  // The signature record of the description, line by line.
  EXPECT_EQ(ReadFile(inner / "config.sign").substr(0, 50),
            ("config.xml\r\nMD5 = " + HashFile(inner / "config.xml") + "\r\nsign = \r\n").substr(0, 50));
  // The bidder's record closes the certificate records.
  auto records = Load(inner / "CAInfo.xml");
  EXPECT_EQ(Attributes(RootOf(*records).last_child()),
            (std::vector<std::pair<std::string, std::string>>{{"SZZSLX", "1"},
                                                              {"SZZSFWGS", "SZCA Test CA"},
                                                              {"SFLX", "3"},
                                                              {"ZSBH", ""},
                                                              {"QYDM", kOrgCode},
                                                              {"QYMC", "杭州示范建设工程有限公司"},
                                                              {"ZSLX", "1"}}));

  // The copy without encryption: the same identifiers, its own package, no password.
  fs::path plainOuter = scratch / "plain";
  UnzipAll(output->plainCopy, plainOuter, "*.*", "");
  auto plainIndex = Load(plainOuter / "BsPack_all.xml");
  XmlNode plainSub = RootOf(*plainIndex).child("SubPackage");
  EXPECT_EQ(Attr(RootOf(*plainIndex), "WYBH"), Attr(root, "WYBH"));
  EXPECT_EQ(Attr(plainSub, "WYBH"), Attr(sub, "WYBH"));
  EXPECT_EQ(Attr(plainSub, "MC"), "投标文件包(不加密)");
  EXPECT_EQ(Attr(plainSub, "WJM"), "工程(正式投标书)(不加密).stbswjm");
  EXPECT_EQ(Attr(plainSub, "WJKZM"), ".stbswjm");
  EXPECT_EQ(Attr(plainSub, "CustomFilePwd"), "");
  EXPECT_EQ(ListArchiveEntries(plainOuter / "工程(正式投标书)(不加密).stbswjm"), innerExpected);

  // Both pass the receiving platform's checks; Info-ZIP opens both layers.
  EXPECT_EQ(Failed(VerifyFormalBid(expected, Workspace(), key, ui)), std::vector<std::string>{});
  EXPECT_EQ(Failed(VerifyFormalBid(output->plainCopy, Workspace(), key, ui)), std::vector<std::string>{});
  // Only the formal bid is read: the inner package left in the working folder plays no part.
  std::string innerBytes = ReadFile(output->innerPackage);
  innerBytes[innerBytes.size() / 2] ^= 1;
  WriteFile(output->innerPackage, innerBytes);
  EXPECT_EQ(Failed(VerifyFormalBid(expected, Workspace(), key, ui)), std::vector<std::string>{});
  for (const auto& entry : fs::directory_iterator(app.TempDir))
    EXPECT_NE(entry.path().filename().string().rfind("CHK", 0), 0u) << "checking leaves no unpacked copy behind";
  auto unzip = test::RunCommand("unzip -t -P " + app.ArchivePassword() + " " + test::Quote(expected) +
                                " && unzip -t -P " + *password + " " + test::Quote(outer / "工程(正式投标书).stbs"));
  EXPECT_EQ(unzip.status, 0) << unzip.output;

  // OpenSSL verifies a signature on its own.
  auto signature = Base64Decode(Attr(linked.front(), "QMXX"));
  WriteFile(scratch / "sig.der", *signature);
  WriteFile(scratch / "digest.txt", Attr(linked.front(), "MD5"));
  auto cms =
      test::RunCommand("openssl cms -verify -binary -noverify -inform DER -in " + test::Quote(scratch / "sig.der") +
                       " -content " + test::Quote(scratch / "digest.txt") + " -out /dev/null");
  EXPECT_EQ(cms.status, 0) << cms.output;
}

TEST_F(FormalBidTest, TamperingIsFoundAndNamed) {
  auto output = Generate(false, key);
  ASSERT_TRUE(output);
  fs::path outer = scratch / "outer";
  UnzipAll(output->target, outer, "*.*", app.ArchivePassword());
  auto index = Load(outer / "BsPack_all.xml");
  const std::string innerName = Attr(RootOf(*index).child("SubPackage"), "WJM");
  const std::string password = *key.OpenEnvelope(Attr(RootOf(*index).child("SubPackage"), "CustomFilePwd"), ui);
  fs::path inner = scratch / "inner";
  UnzipAll(outer / innerName, inner, "*.*", password);
  const std::vector<std::string> innerMembers = ListArchiveEntries(outer / innerName);
  const std::vector<std::string> outerMembers = ListArchiveEntries(output->target);

  auto flipByte = [](const fs::path& file) {
    std::string bytes = ReadFile(file);
    bytes[bytes.size() / 2] ^= 0x01;
    WriteFile(file, bytes);
  };
  // Repacks the layers from the folders, keeping the index true to the inner package unless asked.
  auto repack = [&](bool refreshIndex) {
    ZipFiles(innerMembers, inner, outer / innerName, password);
    if (refreshIndex) {
      auto idx = Load(outer / "BsPack_all.xml");
      XmlNode sub = RootOf(*idx).child("SubPackage");
      SetAttr(sub, "WJDX", static_cast<long long>(FileSizeOf(outer / innerName)));
      SetAttr(sub, "HASHValue", HashFile(outer / innerName));
      SaveXmlDoc(*idx, outer / "BsPack_all.xml");
    }
    fs::path tampered = scratch / ("tampered-" + std::to_string(unpacked++) + ".tbs");
    ZipFiles(outerMembers, outer, tampered, app.ArchivePassword());
    return tampered;
  };
  const std::string attachment = RelativeFileLinks(*Load(inner / "config.xml")).back();

  struct Case {
    const char* name;
    std::function<void()> tamper;
    bool refreshIndex;
    std::string failing;  // start of the failing check's name
  };
  const Case cases[] = {
      {"an attached file", [&] { flipByte(inner / attachment); }, true, "文件 /" + attachment},
      {"the inner package unnoticed by the index", [&] { flipByte(inner / attachment); }, false, "内层文件包摘要"},
      {"config.xml of the outer layer", [&] { flipByte(outer / "config.xml"); }, true, "内外层 config.xml 一致"},
      {"the digest in the index",
       [&] {
         std::string index = ReadFile(outer / "BsPack_all.xml");
         size_t at = index.find("HASHValue=\"") + 11;
         index[at] = index[at] == 'A' ? 'B' : 'A';
         WriteFile(outer / "BsPack_all.xml", index);
       },
       false, "内层文件包摘要"},
      {"an identifier in the index",
       [&] {
         std::string index = ReadFile(outer / "BsPack_all.xml");
         index[index.find("WYBH=\"") + 6] = 'x';
         WriteFile(outer / "BsPack_all.xml", index);
       },
       false, "索引标识"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the generated files.
    fs::remove_all(outer);
    fs::remove_all(inner);
    UnzipAll(output->target, outer, "*.*", app.ArchivePassword());
    UnzipAll(outer / innerName, inner, "*.*", password);
    c.tamper();
    auto failed = Failed(VerifyFormalBid(repack(c.refreshIndex), Workspace(), key, ui));
    ASSERT_FALSE(failed.empty());
    if (!c.failing.empty()) {
      EXPECT_EQ(failed.front().rfind(c.failing, 0), 0u) << failed.front();
    }
  }
}

// An inner package that cannot be read as it arrives (here: entries compressed by another
// method) is unpacked and checked from a file, with the same verdicts.
TEST_F(FormalBidTest, AnInnerPackageOfAnotherMethodIsCheckedFromAFile) {
  if (test::RunCommand("command -v zip").status != 0) GTEST_SKIP() << "zip is not installed";
  auto output = Generate(false, key);
  ASSERT_TRUE(output);
  const fs::path outer = scratch / "outer";
  UnzipAll(output->target, outer, "*.*", app.ArchivePassword());
  const std::string innerName = Attr(RootOf(*Load(outer / "BsPack_all.xml")).child("SubPackage"), "WJM");
  const std::string password =
      *key.OpenEnvelope(Attr(RootOf(*Load(outer / "BsPack_all.xml")).child("SubPackage"), "CustomFilePwd"), ui);
  const std::vector<std::string> innerMembers = ListArchiveEntries(outer / innerName);
  const std::vector<std::string> outerMembers = ListArchiveEntries(output->target);
  const fs::path inner = scratch / "inner";
  UnzipAll(outer / innerName, inner, "*.*", password);
  std::string list;
  for (const auto& member : innerMembers) list += member + "\n";
  WriteFile(scratch / "members.txt", list);

  auto repackWithBzip2 = [&](const std::string& label) {
    fs::remove(outer / innerName);
    auto made = test::RunCommand("cd " + test::Quote(inner) + " && zip -q -Z bzip2 -P " + password + " " +
                                 test::Quote(outer / innerName) + " -@ < " + test::Quote(scratch / "members.txt"));
    EXPECT_EQ(made.status, 0) << made.output;
    EXPECT_EQ(ListArchiveEntries(outer / innerName), innerMembers);
    auto index = Load(outer / "BsPack_all.xml");
    XmlNode sub = RootOf(*index).child("SubPackage");
    SetAttr(sub, "WJDX", static_cast<long long>(FileSizeOf(outer / innerName)));
    SetAttr(sub, "HASHValue", HashFile(outer / innerName));
    SaveXmlDoc(*index, outer / "BsPack_all.xml");
    const fs::path formal = scratch / (label + ".tbs");
    ZipFiles(outerMembers, outer, formal, app.ArchivePassword());
    return formal;
  };
  const fs::path bzip2 = repackWithBzip2("bzip2");
  EXPECT_EQ(Failed(VerifyFormalBid(bzip2, Workspace(), key, ui)), std::vector<std::string>{});
  // Opening it takes the same way round.
  BidSession opened(Workspace(), FormalBidKeysOf(key));
  ASSERT_TRUE(opened.LoadTBS(bzip2, ui));
  for (const auto& member : innerMembers)
    EXPECT_TRUE(ReadFile(opened.FWorkDir() / PathFromUtf8(member)) == ReadFile(inner / PathFromUtf8(member))) << member;

  const std::string attachment = RelativeFileLinks(*Load(inner / "config.xml")).back();
  std::string bytes = ReadFile(inner / attachment);
  bytes[bytes.size() / 2] ^= 0x01;
  WriteFile(inner / attachment, bytes);
  auto failed = Failed(VerifyFormalBid(repackWithBzip2("bzip2-tampered"), Workspace(), key, ui));
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.front().rfind("文件 /" + attachment, 0), 0u) << failed.front();
}

TEST_F(FormalBidTest, TakenNamesAreReplacedOnlyWhenTheBidderAgrees) {
  const fs::path proposed = ProposedFormalBidName(bid);
  WriteFile(proposed, "an older formal bid");

  ui.answers = {MsgResult::Yes, MsgResult::No};  // go on; do not overwrite
  auto numbered = GenerateFormalBidFiles(bid, key, proposed, false, ui);
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->target, app.UserDataDir / "工程(正式投标书)(1).tbs");
  EXPECT_EQ(ui.Last()->text, "标书文件已存在，是否覆盖？");
  EXPECT_EQ(ui.Last()->flags.defaultButton, MsgResult::No);
  EXPECT_EQ(ReadFile(proposed), "an older formal bid");
  // The inner package keeps the name first proposed.
  EXPECT_EQ(ListArchiveEntries(numbered->target)[1], "工程(正式投标书).stbs");

  ui.answers = {MsgResult::Yes, MsgResult::Yes};
  auto replaced = GenerateFormalBidFiles(bid, key, proposed, false, ui);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->target, proposed);
  EXPECT_NE(ReadFile(proposed), "an older formal bid");
}

TEST_F(FormalBidTest, StoppingEarlyLeavesTheBidAsItWas) {
  const std::string config = ReadFile(bid.FConfigFile());
  const std::string records = ReadFile(bid.FCAInfoFile());
  auto untouched = [&] {
    EXPECT_EQ(ReadFile(bid.FConfigFile()), config);
    EXPECT_EQ(ReadFile(bid.FCAInfoFile()), records);
    EXPECT_FALSE(fs::exists(bid.FWorkDir() / "BsPack_all.xml"));
    EXPECT_FALSE(fs::exists(bid.FWorkDir() / "config.sign"));
    EXPECT_FALSE(fs::exists(ProposedFormalBidName(bid)));
  };

  // The bidder does not confirm.
  ui.answers.push_back(MsgResult::No);
  EXPECT_FALSE(GenerateFormalBidFiles(bid, key, ProposedFormalBidName(bid), false, ui));
  untouched();

  // No key: nothing can be signed, which the person hears once, as a warning.
  test::SoftwareKey absent{kOrgCode, "x"};
  absent.present = false;
  ui.messages.clear();
  EXPECT_FALSE(Generate(false, absent));
  ASSERT_EQ(ui.messages.size(), 2u) << ui.messages.back().text;  // the confirmation, then the one message
  EXPECT_EQ(ui.messages[1].text, "获取签名证书失败！");
  EXPECT_EQ(ui.messages[1].caption, "获取证书");
  EXPECT_EQ(ui.messages[1].flags.icon, MsgIcon::Warning);
  untouched();

  // The PIN question cancelled: a stop, not a failure to be told.
  absent.present = true;
  absent.cancelsPin = true;
  ui.messages.clear();
  EXPECT_FALSE(Generate(false, absent));
  EXPECT_EQ(ui.messages.size(), 1u) << ui.messages.back().text;
  untouched();

  // The key seals but has no signature certificate.
  struct NoSignature : test::SoftwareKey {
    using SoftwareKey::SoftwareKey;
    std::optional<std::string> GetSignCert(UserInterface& ui) override {
      ui.ShowMsgBox(kMsgSignCertFailed, kCaptionSignCert, CertWarningFlags());
      return std::nullopt;
    }
  } unsigned_{kOrgCode, "x"};
  EXPECT_FALSE(Generate(false, unsigned_));
  EXPECT_EQ(ui.Last()->text, "获取签名证书失败！");
  untouched();

  // An attachment went missing from the working folder.
  std::vector<XmlNode> linked;
  ListFileNodes(*bid.FConfigDoc(), linked);
  fs::path file = *bid.LinkedFile(linked.back());
  const std::string kept = ReadFile(file);
  fs::remove(file);
  ui.answers.push_back(MsgResult::Yes);
  EXPECT_THROW(GenerateFormalBidFiles(bid, key, ProposedFormalBidName(bid), false, ui), TbmError);
  untouched();
  WriteFile(file, kept);
  EXPECT_EQ(ui.waiting.back().mode, WaitingMode::Close);

  // After all that, one generation appends exactly one bidder record.
  ASSERT_TRUE(Generate(false, key));
  auto after = Load(bid.FCAInfoFile());
  int bidders = 0;
  for (XmlNode r : RootOf(*after).children()) bidders += Attr(r, "SFLX") == "3";
  EXPECT_EQ(bidders, 1);
}

TEST_F(FormalBidTest, TheFormalBidOpensOnlyWithTheBiddersKey) {
  auto output = Generate(false, key);
  ASSERT_TRUE(output);
  test::SoftwareKey other{"91330000OTHER0000X", "另一家公司"};

  ui.messages.clear();
  ASSERT_TRUE(FinishGeneration(bid, *output, ui));
  EXPECT_EQ(ui.messages.front().text, "生成成功！\r\n校验通过（未检查证书链：未设置受信任的CA）");
  EXPECT_EQ(ui.shownInFileManager.back(), output->target);
  EXPECT_EQ(bid.FTBSFile(), output->target);
  EXPECT_EQ(bid.FBSType(), kTypeTbs);
  EXPECT_FALSE(bid.CanSave());
  // Read straight out of the formal bid, the files are those the layers hold.
  const fs::path outer = scratch / "layers";
  UnzipAll(output->target, outer, "*.*", app.ArchivePassword());
  const std::string sealed = Attr(RootOf(*Load(outer / "BsPack_all.xml")).child("SubPackage"), "CustomFilePwd");
  const fs::path inner = UnpackBoth(output->target, app.ArchivePassword(), *key.OpenEnvelope(sealed, ui));
  std::size_t compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(inner)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = entry.path().lexically_relative(inner);
    EXPECT_TRUE(ReadFile(bid.FWorkDir() / relative) == ReadFile(entry.path())) << relative;
    ++compared;
  }
  EXPECT_GE(compared, 5u);

  // Another organisation's key cannot open the envelope: the inner package stays shut.
  BidSession stranger(Workspace(), FormalBidKeysOf(other));
  EXPECT_FALSE(stranger.LoadTBS(output->target, ui));
  EXPECT_EQ(ui.Last()->text, "当前插入的证书和生成标书的证书不一致，无法打开！");
  EXPECT_FALSE(stranger.IsOpen());
}

// Keys that write a formal bid the platform would refuse, or stop while it is checked.
struct FaultyKey : test::SoftwareKey {
  using SoftwareKey::SoftwareKey;
  bool opensEnvelopes = true;
  bool signsTruly = true;
  bool sealsTruly = true;                          // false: the envelope holds another password than the package's
  std::atomic<bool>* cancelWhenChecked = nullptr;  // set when the check opens the envelope
  std::optional<std::string> SignText(const std::string& cert, const std::string& text, UserInterface& ui) override {
    auto signature = SoftwareKey::SignText(cert, text, ui);
    if (signature && !signsTruly) return SoftwareKey::SignText(cert, text + " ", ui);  // over other bytes
    return signature;
  }
  std::optional<std::string> EnvelopeText(const std::string& text, UserInterface& ui) override {
    return SoftwareKey::EnvelopeText(sealsTruly ? text : std::string(text.rbegin(), text.rend()), ui);
  }
  std::optional<std::string> OpenEnvelope(const std::string& sealed, UserInterface& ui) override {
    if (cancelWhenChecked) *cancelWhenChecked = true;
    if (!opensEnvelopes) return std::nullopt;
    return SoftwareKey::OpenEnvelope(sealed, ui);
  }
};

// The written files are checked before they take their names: a failed or stopped check leaves
// no formal bid, keeps the earlier one the person agreed to replace, and puts the working
// folder back, and the person is told.
TEST_F(FormalBidTest, AFailedCheckLeavesNoFormalBidAndTheBidAsItWas) {
  const fs::path proposed = ProposedFormalBidName(bid);
  WriteFile(proposed, "an earlier formal bid");
  const std::string config = ReadFile(bid.FConfigFile());
  const std::string records = ReadFile(bid.FCAInfoFile());
  const std::set<std::string> workFiles = test::FilesBelow(bid.FWorkDir());
  const std::set<std::string> dataFiles = test::FilesBelow(app.UserDataDir);

  std::atomic<bool> cancel{false};
  struct Case {
    const char* name;
    std::function<void(FaultyKey&)> fault;
    const char* failingCheck;  // nullptr: stopped by the person
  };
  const Case cases[] = {
      {"an envelope the key cannot open again", [](FaultyKey& k) { k.opensEnvelopes = false; }, "密码信封"},
      {"signatures over other bytes", [](FaultyKey& k) { k.signsTruly = false; }, "文件 /"},
      {"an envelope of another password", [](FaultyKey& k) { k.sealsTruly = false; }, "内层文件包解压"},
      {"cancelled during the check", [&](FaultyKey& k) { k.cancelWhenChecked = &cancel; }, nullptr},
  };
  auto check = [&](const char* failingCheck) {
    EXPECT_EQ(ReadFile(proposed), "an earlier formal bid");
    EXPECT_EQ(test::FilesBelow(app.UserDataDir), dataFiles) << "no formal bid, copy or part of one";
    EXPECT_EQ(ReadFile(bid.FConfigFile()), config);
    EXPECT_EQ(ReadFile(bid.FCAInfoFile()), records);
    EXPECT_EQ(test::FilesBelow(bid.FWorkDir()), workFiles);
    EXPECT_EQ(Attr(bid.TBS(), "TBSLX"), "TBZ");
    EXPECT_EQ(ui.waiting.back().mode, WaitingMode::Close);
    if (failingCheck) {
      ASSERT_TRUE(ui.Last());
      EXPECT_EQ(ui.Last()->caption, "生成失败");
      EXPECT_EQ(ui.Last()->flags.icon, MsgIcon::Error);
      EXPECT_EQ(ui.Last()->text.rfind("生成的正式投标书未通过校验，已停止生成", 0), 0u) << ui.Last()->text;
      EXPECT_NE(ui.Last()->text.find(failingCheck), std::string::npos) << ui.Last()->text;
    } else {
      EXPECT_NE(ui.Last()->caption, "生成失败") << "a stop is not a failure to be told";
    }
  };
  FaultyKey faulty{kOrgCode, "杭州示范建设工程有限公司"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    faulty.opensEnvelopes = faulty.signsTruly = faulty.sealsTruly = true;
    faulty.cancelWhenChecked = nullptr;
    c.fault(faulty);
    cancel = false;
    OperationControl control;
    control.cancel = &cancel;
    ui.answers = {MsgResult::Yes, MsgResult::Yes};  // go on; replace the earlier formal bid
    if (c.failingCheck) {
      EXPECT_FALSE(GenerateFormalBidFiles(bid, faulty, proposed, true, ui, control));
    } else {
      EXPECT_THROW(GenerateFormalBidFiles(bid, faulty, proposed, true, ui, control), CancelledError);
    }
    check(c.failingCheck);
  }

  // Stopped at any stage (digests, inner package, outer layer, the copy, the checks), the
  // same holds.
  faulty.opensEnvelopes = faulty.signsTruly = faulty.sealsTruly = true;
  faulty.cancelWhenChecked = nullptr;
  for (double stage : {0.05, 0.2, 0.35, 0.5, 0.65, 0.8, 0.95}) {
    SCOPED_TRACE("cancelled at " + std::to_string(stage));
    cancel = false;
    OperationControl control;
    control.cancel = &cancel;
    control.progress = [&](std::uint64_t done, std::uint64_t total) {
      if (total && static_cast<double>(done) >= stage * static_cast<double>(total)) cancel = true;
    };
    ui.answers = {MsgResult::Yes, MsgResult::Yes};
    EXPECT_THROW(GenerateFormalBidFiles(bid, faulty, proposed, true, ui, control), CancelledError);
    check(nullptr);
  }

  // A certificate out of its validity period is refused the same way.
  faulty.opensEnvelopes = faulty.signsTruly = true;
  faulty.cancelWhenChecked = nullptr;
  faulty.Reissue(-7200, -3600);
  ui.answers = {MsgResult::Yes, MsgResult::Yes};
  EXPECT_FALSE(GenerateFormalBidFiles(bid, faulty, proposed, false, ui));
  check("已过期");

  // A sound key then replaces the earlier formal bid, with one bidder record.
  ui.answers = {MsgResult::Yes, MsgResult::Yes};
  auto output = GenerateFormalBidFiles(bid, key, proposed, false, ui);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->target, proposed);
  EXPECT_NE(ReadFile(proposed), "an earlier formal bid");
  EXPECT_EQ(Failed(output->checks), std::vector<std::string>{});
  std::set<std::string> expected = dataFiles;
  EXPECT_EQ(test::FilesBelow(app.UserDataDir), expected) << "the formal bid took its name, nothing else is left";
  int bidders = 0;
  const auto caInfo = Load(bid.FCAInfoFile());
  for (XmlNode r : RootOf(*caInfo).children()) bidders += Attr(r, "SFLX") == "3";
  EXPECT_EQ(bidders, 1);
}

// Generation checks the formal bid it wrote by comparing the file with what it wrote and by
// reading the small members of both layers; the large ones are known by the reads that gave
// their digests. A changed bit in any member, a file cut short or grown, and a member whose
// entry does not hold what was digested are all found.
TEST_F(FormalBidTest, TheCheckAfterWritingFindsWhatTheFullCheckFinds) {
  auto output = Generate(false, key);
  ASSERT_TRUE(output);
  auto written = std::find_if(output->checks.begin(), output->checks.end(),
                              [](const VerifyCheck& c) { return c.what == "写入核对"; });
  ASSERT_NE(written, output->checks.end());
  EXPECT_TRUE(written->passed) << written->detail;

  // Both layers written again from the working folder, recorded as generation records them.
  const fs::path work = bid.FWorkDir();
  auto write = [&](const std::vector<std::string>& members, const fs::path& target, const std::string& password) {
    WrittenBytes bytes;
    AtomicFile out(target);
    ZipFiles(members, work, out, password, {}, bytes);
    out.Commit();
    return bytes;
  };
  auto index = Load(work / "BsPack_all.xml");
  XmlNode sub = RootOf(*index).child("SubPackage");
  const WrittenBytes innerBytes = write(ListArchiveEntries(output->innerPackage), output->innerPackage,
                                        *key.OpenEnvelope(Attr(sub, "CustomFilePwd"), ui));
  const FileDigest innerDigest = DigestFile(output->innerPackage);
  SetAttr(sub, "WJDX", static_cast<long long>(innerDigest.size));
  SetAttr(sub, "HASHValue", innerDigest.md5);
  SaveXmlDoc(*index, work / "BsPack_all.xml");
  const std::vector<std::string> outerMembers = ListArchiveEntries(output->target);
  const fs::path formal = scratch / "written.tbs";
  const WrittenBytes bytes = write(outerMembers, formal, app.ArchivePassword());
  std::vector<XmlNode> linked;
  ListFileNodes(*bid.FConfigDoc(), linked);
  std::map<std::string, FileDigest> members;
  for (XmlNode node : linked) members[Attr(node, "WJLJ").substr(1)] = DigestFile(*bid.LinkedFile(node));
  const WrittenFormalBid facts{bytes, innerBytes, output->innerPackage, innerDigest, members};
  EXPECT_EQ(Failed(CheckWrittenFormalBid(formal, facts, Workspace(), key, ui)), std::vector<std::string>{});

  const std::string original = ReadFile(formal);
  struct Case {
    std::string name;
    std::string changed;
  };
  std::vector<Case> cases;
  for (const std::string& member : outerMembers) {
    // A bit in the member's data, past its name and encryption header.
    std::string changed = original;
    const std::size_t data = changed.find(Utf8ToGbk(member)) + Utf8ToGbk(member).size() + 14;
    changed[std::min(data + FileSizeOf(bid.FWorkDir() / PathFromUtf8(member)) / 2, changed.size() - 1)] ^= 0x04;
    cases.push_back({member, changed});
  }
  cases.push_back({"the central directory", original.substr(0, original.size() - 30) +
                                                std::string(1, original[original.size() - 30] ^ 1) +
                                                original.substr(original.size() - 29)});
  cases.push_back({"cut short", original.substr(0, original.size() - 100)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(formal, c.changed);
    auto failed = Failed(CheckWrittenFormalBid(formal, facts, Workspace(), key, ui));
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.front().rfind("写入核对", 0), 0u) << failed.front();
  }
  WriteFile(formal, original);
  // The inner package beside it is compared too.
  const std::string inner = ReadFile(output->innerPackage);
  std::string changedInner = inner;
  changedInner[inner.size() / 2] ^= 0x01;
  WriteFile(output->innerPackage, changedInner);
  auto failedInner = Failed(CheckWrittenFormalBid(formal, facts, Workspace(), key, ui));
  ASSERT_FALSE(failedInner.empty());
  EXPECT_EQ(failedInner.front().rfind("写入核对: 内层文件包", 0), 0u) << failedInner.front();
  WriteFile(output->innerPackage, inner);

  // Entries that do not hold what was digested: the CRC of the read differs from the entry's.
  WrittenFormalBid innerChanged = facts;
  innerChanged.inner.crc ^= 1;
  auto failed = Failed(CheckWrittenFormalBid(formal, innerChanged, Workspace(), key, ui));
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.front().rfind("内层文件包摘要", 0), 0u) << failed.front();
  WrittenFormalBid memberChanged = facts;
  memberChanged.members.begin()->second.crc ^= 1;
  failed = Failed(CheckWrittenFormalBid(formal, memberChanged, Workspace(), key, ui));
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.front().rfind("文件 /" + members.begin()->first, 0), 0u) << failed.front();
}

// Each signer certificate is checked for its validity period and, when trusted CAs are named,
// for its chain to one of them; the report says which was checked.
TEST_F(FormalBidTest, SignerCertificatesAreCheckedForTimeAndTrust) {
  auto output = Generate(false, key);
  ASSERT_TRUE(output);
  auto find = [](const std::vector<VerifyCheck>& checks, const std::string& start) {
    for (const auto& c : checks)
      if (c.what.rfind(start, 0) == 0) return c;
    ADD_FAILURE() << "no check " << start;
    return VerifyCheck{};
  };
  // Without trusted CAs: the period is checked, the chain is reported as left out.
  const VerifyCheck period = find(output->checks, "签名证书有效期 杭州示范建设工程有限公司");
  EXPECT_TRUE(period.passed && period.checked) << period.detail;
  EXPECT_TRUE(std::regex_search(period.detail, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 至 \d{4}-)")))
      << period.detail;
  const VerifyCheck unchecked = find(output->checks, "签名证书链");
  EXPECT_FALSE(unchecked.checked);
  EXPECT_NE(unchecked.detail.find("未检查"), std::string::npos);

  test::SoftwareKey stranger{"91330000OTHER0000X", "另一家公司", "SZCA", "Another CA"};
  struct Case {
    const char* name;
    std::string pem;  // empty: no file
    bool trusted;
    const char* detail;
  };
  const Case cases[] = {
      {"the issuing CA", CertToPem(key.CaCertificate()), true, "CN=SZCA Test CA"},
      {"the issuing CA among others", CertToPem(stranger.CaCertificate()) + CertToPem(key.CaCertificate()), true,
       "CN=SZCA Test CA"},
      {"another CA only", CertToPem(stranger.CaCertificate()), false, "不是由受信任的CA签发"},
      {"a file that is not there", "", false, "无法读取受信任的CA证书文件"},
      {"a file without certificates", "not a certificate\n", false, "无法读取受信任的CA证书文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    key.trustedCAFile = scratch / (std::string(c.name) + ".pem");
    if (!c.pem.empty()) WriteFile(key.trustedCAFile, c.pem);
    const VerifyCheck chain =
        find(VerifyFormalBid(output->target, Workspace(), key, ui), "签名证书链 杭州示范建设工程有限公司");
    EXPECT_TRUE(chain.checked);
    EXPECT_EQ(chain.passed, c.trusted);
    EXPECT_NE(chain.detail.find(c.detail), std::string::npos) << chain.detail;
  }
}

// The closing verdict never reads as a full pass when the chain was left out: the verification
// names it, the window's success message carries it under a warning icon, and a demanded chain
// turns it into a failure. With trusted CAs the plain success stays.
TEST_F(FormalBidTest, TheVerdictNamesTheChainItCouldNotCheck) {
  auto output = Generate(false, key);
  ASSERT_TRUE(output);
  const std::string unchecked = "校验通过（未检查证书链：未设置受信任的CA）";
  const VerifyVerdict lenient = VerdictOf(VerifyFormalBid(output->target, Workspace(), key, ui));
  EXPECT_TRUE(lenient.passed);
  EXPECT_EQ(lenient.text, unchecked);
  const VerifyVerdict demanding = VerdictOf(VerifyFormalBid(output->target, Workspace(), key, ui), true);
  EXPECT_FALSE(demanding.passed);
  EXPECT_EQ(demanding.text.rfind("校验未通过", 0), 0u) << demanding.text;

  ui.messages.clear();
  ASSERT_TRUE(FinishGeneration(bid, *output, ui));
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_EQ(ui.messages.front().text, "生成成功！\r\n" + unchecked);
  EXPECT_EQ(ui.messages.front().flags.icon, MsgIcon::Warning);

  key.trustedCAFile = scratch / "trusted.pem";
  WriteFile(key.trustedCAFile, CertToPem(key.CaCertificate()));
  const VerifyVerdict checked = VerdictOf(VerifyFormalBid(output->target, Workspace(), key, ui), true);
  EXPECT_TRUE(checked.passed);
  EXPECT_EQ(checked.text, "校验通过");
  EXPECT_TRUE(checked.leftOut.empty());
  FormalBidOutput checkedOutput = *output;
  checkedOutput.checks = VerifyFormalBid(output->target, Workspace(), key, ui);
  ui.messages.clear();
  ASSERT_TRUE(FinishGeneration(bid, checkedOutput, ui));
  EXPECT_EQ(ui.messages.front().text, "生成成功！");
  EXPECT_EQ(ui.messages.front().flags.icon, MsgIcon::Information);
}

}  // namespace
}  // namespace tbm
