/*
 * Drives bid creation end to end: a sample tender seed is written, packed into a
 * password-protected archive and passed to CreateBidDocument. The resulting bid archive is then
 * listed, tested with the external unzip tool, unpacked and compared file by file with the seed.
 * Other tests build tenders that the creation must refuse, either with messages shown through a
 * scripted user interface or by throwing ArchiveError. In each refusal the target must not exist
 * and the application's temp folder must be empty afterwards. The last test calls
 * BuildTechnicalResponse directly to pin down which method and which procedure it copies.
 */
#include <gtest/gtest.h>

#include "core/CommUtil.h"
#include "core/Errors.h"
#include "core/XmlUtil.h"
#include "core/zip/Archive.h"
#include "editors/EvaluationMethod.h"
#include "fixtures/SampleTender.h"
#include "lifecycle/NewBid.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using fixtures::SampleTenderOptions;
using test::ReadFile;
using test::WriteFile;

// The tenders are packed with this value and the bids are opened with it, so the tests rely on the
// creation keeping the tender's password for the bid.
constexpr const char* kPassword = "7a775a8ee9b6417f5af4f2d37fa91808";
// The closing message expected whenever the response file cannot be built;
// RefusedTendersWriteNoTarget also checks its caption and its error icon.
constexpr const char* kCreateFailed = "生成投标书文件失败！\r\n可能原因：生成 投标响应 配置文件失败！";

// Serialises a document the same way for both sides of a comparison.
std::string Canonical(const XmlDoc& doc) {
  // Both documents are written with the same indent and format flags, so how a file happened to be
  // laid out on disk does not affect the comparison.
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_indent);
  return out.str();
}

std::unique_ptr<XmlDoc> Load(const fs::path& file) {
  auto doc = NewXmlDoc("X");
  // A failed load is only a non-fatal expectation naming the file, so the document is still
  // returned and the calling test carries on.
  EXPECT_TRUE(LoadXmlDoc(*doc, file, false, nullptr)) << file;
  return doc;
}

class NewBidTest : public test::AppTest {
 protected:
  // Unpacks a bid file into a fresh folder and returns it.
  fs::path Unpack(const fs::path& bid) {
    // The counter gives each call its own folder, such as unpacked-0 and then unpacked-1, so a
    // second unpack in one test never mixes with the first.
    fs::path out = scratch / ("unpacked-" + std::to_string(unpacked_++));
    UnzipAll(bid, out, "*.*", kPassword);
    return out;
  }
  // Collects messages and pauses instead of showing them; the tests read ui.messages and ui.paused
  // afterwards.
  ScriptedUserInterface ui;
  int unpacked_ = 0;
};

TEST_F(NewBidTest, SampleTenderBecomesAnEditableBid) {
  fs::path seed = scratch / "seed";
  // The returned names are the seed's linked files, in the order the bid archive is expected to
  // list them first.
  std::vector<std::string> links = fixtures::WriteSampleSeed(seed);
  ASSERT_FALSE(links.empty());
  // The tender may carry any stage mark; the bid always says TBT.
  auto seedConfig = Load(seed / "config.xml");
  // Setting the tender's stage to ZBS lets the test show that the bid rewrites it to TBT.
  SetAttr(RootOf(*seedConfig).child("XMXX").child("TBS"), "TBSLX", "ZBS");
  SaveXmlDoc(*seedConfig, seed / "config.xml");
  fs::path tender = scratch / "工程(招标).zbs";
  fixtures::PackSeed(seed, tender, kPassword);

  // The first call yields the tender's name with the stage swapped; once that file exists, the
  // same call at the end of this test yields the numbered name.
  fs::path target = BidNameFromTender(tender, app.UserDataDir, true);
  EXPECT_EQ(target.filename(), fs::path("工程(投标).tbt"));
  ASSERT_TRUE(CreateBidDocument(tender, target, Workspace(), ui));
  // The streamed text is evaluated only on failure, so an empty vector is never indexed when the
  // expectation holds.
  EXPECT_TRUE(ui.messages.empty()) << ui.messages[0].text;
  EXPECT_EQ(ui.paused, std::chrono::milliseconds(500));

  std::vector<std::string> expected = links;
  // Expected archive order: the seed's linked files first, then the description, CA, method and
  // response files, with the new tbxy.xml last.
  expected.insert(expected.end(), {"config.xml", "CAInfo.xml", "pbbf.xml", "tbxy.xml"});
  EXPECT_EQ(ListArchiveEntries(target), expected);
  // The external unzip integrity test, run with the same password, checks that the archive can be
  // read outside the program's own reader.
  auto listing = test::RunCommand("unzip -P " + std::string(kPassword) + " -t " + test::Quote(target));
  EXPECT_EQ(listing.status, 0) << listing.output;
  // The creation unpacks the tender into the temp folder; an empty folder afterwards shows that
  // this working copy was removed.
  EXPECT_TRUE(fs::is_empty(app.TempDir)) << "the tender's working copy stays behind";

  fs::path bid = Unpack(target);
  // Linked files, the evaluation-method file and the CA file must come through byte for byte.
  for (const auto& link : links) EXPECT_EQ(ReadFile(bid / link), ReadFile(seed / link)) << link;
  EXPECT_EQ(ReadFile(bid / "pbbf.xml"), ReadFile(seed / "pbbf.xml"));
  EXPECT_EQ(ReadFile(bid / "CAInfo.xml"), ReadFile(seed / "CAInfo.xml"));

  // The description is the tender's, with only the stage changed.
  SetAttr(RootOf(*seedConfig).child("XMXX").child("TBS"), "TBSLX", "TBT");
  // The seed's own config with TBT set is the expected document, so any other attribute the
  // creation changes makes the canonical texts differ.
  EXPECT_EQ(Canonical(*Load(bid / "config.xml")), Canonical(*seedConfig));

  // The technical response starts as the current method's procedure.
  auto tbxy = Load(bid / "tbxy.xml");
  XmlNode root = RootOf(*tbxy);
  EXPECT_STREQ(root.name(), "TBXY");
  // The response root must hold exactly one child: the procedure copied from the current method.
  ASSERT_EQ(std::distance(root.children().begin(), root.children().end()), 1);
  auto pbbf = Load(seed / "pbbf.xml");
  XmlDoc expectedProcedure;
  // The method matching the list's CUR gives its first PBLC; wrapping each side in a document of
  // its own lets both be serialised the same way.
  expectedProcedure.append_copy(FirstCurrentMethod(*pbbf).child("PBLC"));
  XmlDoc actualProcedure;
  actualProcedure.append_copy(root.first_child());
  EXPECT_EQ(Canonical(actualProcedure), Canonical(expectedProcedure));

  // Asking again gives the numbered name.
  EXPECT_EQ(BidNameFromTender(tender, app.UserDataDir, true).filename(), fs::path("工程(1)(投标).tbt"));
}

TEST_F(NewBidTest, RefusedTendersWriteNoTarget) {
  // adjust changes the fixture options before the seed is written and tweakSeed edits the written
  // files; either may be null.
  struct Case {
    const char* name;
    std::function<void(SampleTenderOptions&)> adjust;
    std::function<void(const fs::path& seed)> tweakSeed;  // applied to a written seed
    std::vector<std::string> messages;                    // "%s" stands for the seed folder
  };
  // The real seed folder is only known once creation runs, so messages containing %s are matched
  // by their prefix and suffix below.
  const std::string missing = "文件<%s/config.xml>不存在，请确认!";
  const std::vector<Case> cases = {
      {"no config.xml", [](auto& o) { o.withConfig = false; }, nullptr, {missing}},
      {"broken config.xml",
       nullptr,
       [](const fs::path& seed) { WriteFile(seed / "config.xml", "<QVRDZBS><XMXX>"); },
       {"装载XML文件<%s/config.xml>出错!"}},
      {"tbxy.xml already there", [](auto& o) { o.withTbxyInSeed = true; }, nullptr, {kCreateFailed}},
      {"no pbbf.xml",
       [](auto& o) { o.withPbbf = false; },
       nullptr,
       {"文件<%s/pbbf.xml>不存在，请确认!", kCreateFailed}},
      {"no method for CUR", [](auto& o) { o.cur = "NONE"; }, nullptr, {kCreateFailed}},
      {"method without procedure",
       nullptr,
       [](const fs::path& seed) {
         // Every PBLC of the current method is removed, so the method exists but has no procedure
         // to copy.
         auto pbbf = Load(seed / "pbbf.xml");
         XmlNode method = FirstCurrentMethod(*pbbf);
         while (XmlNode p = method.child("PBLC")) method.remove_child(p);
         SaveXmlDoc(*pbbf, seed / "pbbf.xml");
       },
       {kCreateFailed}},
      {"link leaving the seed",
       nullptr,
       [](const fs::path& seed) {
         auto config = Load(seed / "config.xml");
         std::vector<XmlNode> nodes;
         ListFileNodes(*config, nodes);
         // A WJLJ that climbs out of the unpacked seed; the expected message shows the path
         // without its leading slash.
         SetAttr(nodes.front(), "WJLJ", "/../../../etc/passwd");
         SaveXmlDoc(*config, seed / "config.xml");
       },
       {"招标文件中的文件路径无效：../../../etc/passwd\r\n请确认招标文件来源可靠。"}},
  };
  // Each case gets its own folder under scratch, so seeds and targets left by earlier cases cannot
  // satisfy later checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SampleTenderOptions options;
    if (c.adjust) c.adjust(options);
    fs::path seed = scratch / c.name / "seed";
    fixtures::WriteSampleSeed(seed, options);
    if (c.tweakSeed) c.tweakSeed(seed);
    fs::path tender = scratch / c.name / "t.zbs";
    fixtures::PackSeed(seed, tender, kPassword);

    ScriptedUserInterface caseUi;
    fs::path target = scratch / c.name / "out.tbt";
    EXPECT_FALSE(CreateBidDocument(tender, target, Workspace(), caseUi));
    // A refused creation leaves neither a partial bid nor the tender's working copy behind.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_empty(app.TempDir));
    // Messages name the seed folder inside the scratch folder of the creation.
    ASSERT_EQ(caseUi.messages.size(), c.messages.size());
    for (size_t i = 0; i < c.messages.size(); ++i) {
      std::string text = caseUi.messages[i].text;
      auto pos = c.messages[i].find("%s");
      if (pos != std::string::npos) {
        // For the missing-config case the prefix is the text before %s and the suffix is
        // "/config.xml>不存在，请确认!"; the middle must contain /temp/ZBS.
        std::string prefix = c.messages[i].substr(0, pos);
        std::string suffix = c.messages[i].substr(pos + 2);
        ASSERT_EQ(text.substr(0, prefix.size()), prefix);
        // This guards the substr below, which would throw out_of_range if the text were shorter
        // than the suffix.
        ASSERT_GE(text.size(), suffix.size());
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
        EXPECT_NE(text.find("/temp/ZBS"), std::string::npos) << text;
      } else {
        EXPECT_EQ(text, c.messages[i]);
      }
    }
    // Only cases that end with the generic failure also check its caption and icon; the other
    // messages come from loading and carry their own.
    if (!c.messages.empty() && c.messages.back() == kCreateFailed) {
      EXPECT_EQ(caseUi.messages.back().caption, "生成失败");
      EXPECT_EQ(caseUi.messages.back().flags.icon, MsgIcon::Error);
    }
  }
}

TEST_F(NewBidTest, UnreadableTenderArchivesThrowAndWriteNothing) {
  fs::path good = scratch / "good.zbs";
  fixtures::WriteSampleTender(good);

  SampleTenderOptions otherPassword;
  // Packing with another password means opening with the program's password fails.
  otherPassword.password = "not-the-password";
  fs::path wrong = scratch / "wrong.zbs";
  fixtures::WriteSampleTender(wrong, otherPassword);

  fs::path damaged = scratch / "damaged.zbs";
  std::string bytes = ReadFile(good);
  // The first half of a valid archive's bytes gives a truncated file.
  WriteFile(damaged, bytes.substr(0, bytes.size() / 2));

  SampleTenderOptions unsafe;
  // Entry names that point outside the extraction folder, one relative and one absolute.
  unsafe.extraEntryNames = {"../escaped.txt", "/tmp/tbm-escaped-absolute.txt"};
  fs::path hostile = scratch / "hostile.zbs";
  fixtures::WriteSampleTender(hostile, unsafe);
  // Removing this file before the creations means the final check can only fail if one of them
  // writes it.
  fs::remove("/tmp/tbm-escaped-absolute.txt");

  // A missing file is expected to throw ArchiveError too, rather than being reported through the
  // UI.
  for (const fs::path& tender : {wrong, damaged, hostile, scratch / "missing.zbs"}) {
    SCOPED_TRACE(tender.filename().string());
    fs::path target = scratch / "out.tbt";
    EXPECT_THROW(CreateBidDocument(tender, target, Workspace(), ui), ArchiveError);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_empty(app.TempDir));
  }
  // Neither escaping entry may land beside or inside the temp folder, nor at the absolute path.
  EXPECT_FALSE(fs::exists(app.TempDir.parent_path() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(app.TempDir / "escaped.txt"));
  EXPECT_FALSE(fs::exists("/tmp/tbm-escaped-absolute.txt"));
}

TEST_F(NewBidTest, TechnicalResponseTakesFirstMatchingMethodAndFirstProcedure) {
  fs::path pbbf = scratch / "pbbf.xml";
  // CUR is B: method A and lowercase b do not match, the first B wins over the later one, and
  // within it the first PBLC is taken while X and the second PBLC are left out.
  WriteFile(
      pbbf,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<PBBFLB CUR=\"B\">"
      "<PBBF CODE=\"A\"><PBLC ID=\"a\"/></PBBF>"
      "<PBBF CODE=\"b\"><PBLC ID=\"lower\"/></PBBF>"
      "<PBBF CODE=\"B\"><X/><PBLC ID=\"first\"><PBBZ CODE=\"1\" NAME=\"商务\"/></PBLC><PBLC ID=\"second\"/></PBBF>"
      "<PBBF CODE=\"B\"><PBLC ID=\"later\"/></PBBF>"
      "</PBBFLB>");
  ASSERT_TRUE(BuildTechnicalResponse(pbbf, scratch / "tbxy.xml", ui));
  auto tbxy = Load(scratch / "tbxy.xml");
  XmlNode procedure = RootOf(*tbxy).child("PBLC");
  EXPECT_EQ(Attr(procedure, "ID"), "first");
  EXPECT_EQ(Attr(procedure.child("PBBZ"), "NAME"), "商务");
  // Only the first procedure is copied.
  EXPECT_FALSE(procedure.next_sibling());
  // An existing response is never overwritten.
  std::string before = ReadFile(scratch / "tbxy.xml");
  // A second call finds tbxy.xml already there and returns false without writing it or showing any
  // message.
  EXPECT_FALSE(BuildTechnicalResponse(pbbf, scratch / "tbxy.xml", ui));
  EXPECT_EQ(ReadFile(scratch / "tbxy.xml"), before);
  EXPECT_TRUE(ui.messages.empty());
}

}  // namespace
}  // namespace tbm
