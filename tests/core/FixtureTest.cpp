// The sample tender is the ground every other test stands on; these tests hold it to what a
// published tender must be: a seed whose links, sizes and folders agree, documents that the
// independent tools open, and a bill of quantities that belongs to the tendered section.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/zip/Archive.h"
#include "fixtures/SampleTender.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;

// The bytes are passed as char8_t so the path reads them as UTF-8. A plain std::string would go
// through the native narrow encoding instead.
fs::path Utf8Path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// parse_declaration keeps the XML declaration as a node. A parse failure is only recorded, not
// fatal, so the test goes on and later checks fail as well.
pugi::xml_document Parse(const std::string& xml) {
  pugi::xml_document doc;
  const pugi::xml_parse_result result = doc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_declaration);
  EXPECT_TRUE(result) << result.description();
  return doc;
}

// The element-name folder a linked file must lie in: from ZBS or TBS down to the element
// that carries it (a WJJDX lies in its category's folder).
std::string ExpectedFolder(pugi::xml_node node) {
  // Worked example: a JSBWJ under TBS/JSBBF gives "/TBS/JSBBF/JSBWJ/". A WJJDX under ZBS/ZBWJ
  // starts from ZBWJ and gives "/ZBS/ZBWJ/". The walk stops at XMXX, which is left out.
  pugi::xml_node from = std::string(node.name()) == "WJJDX" ? node.parent() : node;
  std::string folder;
  for (pugi::xml_node n = from; n && std::string(n.name()) != "XMXX"; n = n.parent())
    folder = "/" + std::string(n.name()) + folder;
  return folder + "/";
}

// SetUp gives each test a fresh scratch folder.
class FixtureTest : public ::testing::Test {
 protected:
  void SetUp() override { scratch = test::NewScratchFolder(); }
  fs::path scratch;
};

TEST_F(FixtureTest, SeedLinksAgreeWithTheFilesWritten) {
  const fs::path seed = scratch / "convert";
  // WriteSampleSeed returns the relative links it wrote, and these are compared in order with the
  // links in config.xml.
  const std::vector<std::string> links = fixtures::WriteSampleSeed(seed);

  pugi::xml_document config;
  ASSERT_TRUE(config.load_file((seed / "config.xml").c_str()));
  std::vector<std::string> linked;
  // The XPath picks every element whose WJLJ attribute is non-empty, in document order.
  for (const pugi::xpath_node& found : config.select_nodes("//*[@WJLJ!='']")) {
    const pugi::xml_node node = found.node();
    const std::string wjlj = node.attribute("WJLJ").value();
    SCOPED_TRACE(wjlj);
    // The leading '/' is stripped before joining. An absolute right-hand side would replace the
    // seed folder instead of extending it.
    ASSERT_EQ(wjlj.front(), '/');
    linked.push_back(wjlj.substr(1));
    const fs::path file = seed / Utf8Path(wjlj.substr(1));
    ASSERT_TRUE(fs::is_regular_file(file));
    // fnWjdx must hold the file's byte size in decimal text.
    EXPECT_EQ(std::to_string(fs::file_size(file)), node.attribute("fnWjdx").value());
    // The folder part, up to and including the last '/', must match ExpectedFolder.
    EXPECT_EQ(wjlj.substr(0, wjlj.rfind('/') + 1), ExpectedFolder(node));
    // The bid's inspection list links its file without being a file node of its own.
    if (std::string_view(node.name()) != "TBJJCGL") {
      EXPECT_EQ(wjlj.substr(wjlj.rfind('/') + 1), node.attribute("WJM").value());
    }
    // WJKZM and WJLX must be equal, and the link must end with that extension.
    const std::string extension = node.attribute("WJKZM").value();
    EXPECT_EQ(extension, node.attribute("WJLX").value());
    EXPECT_EQ(wjlj.substr(wjlj.size() - extension.size()), extension);
  }
  // The order must match as well as the contents.
  EXPECT_EQ(linked, links);

  // One name that only GBK or UTF-8 can carry, so archive names are exercised.
  EXPECT_TRUE(std::any_of(links.begin(), links.end(), [](const std::string& l) {
    // A byte of 0x80 or more can only come from a non-ASCII character in UTF-8.
    return std::any_of(l.begin(), l.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  }));
  // Every file the tree and the viewers dispatch on is present.
  for (const char* path : {"//ZBS/*/WJJDX[@WJKZM='.pdf']", "//ZBS/*/WJJDX[@WJKZM='.docx']", "//ZBS//ZBQDWJFJ",
                           "/QVRDZBS/XMXX/ZBS/ZBJJCGL", "/QVRDZBS/XMXX/ZBS/PBCS", "/QVRDZBS/XMXX/TBS/TBJJCGL",
                           "/QVRDZBS/XMXX/TBS/SGTBS[@WJM='']", "/QVRDZBS/XMXX/TBS/SWBBF/GCLQD[@TYPE='.xml']",
                           "/QVRDZBS/XMXX/TBS/SWBBF/TBH[@TYPE='.pdf']", "/QVRDZBS/XMXX/TBS/JSBBF/JSBWJ[@TYPE='.pdf']",
                           "/QVRDZBS/XMXX/TBS/JSBBF/JSBFM[@TYPE='.pdf']", "/QVRDZBS/XMXX/TBS/ZXBF/*[@TYPE='.pdf']"})
    EXPECT_TRUE(config.select_node(path)) << path;
}

// Every XML file must open with the UTF-8 declaration and pass xmllint. Every PDF must pass
// pdfinfo without error text and yield an uppercase Latin letter from pdftotext. Only the minimal
// PDF's page count is checked; seed PDFs carry 0, which skips that check.
TEST_F(FixtureTest, DocumentsOpenInIndependentTools) {
  const fs::path seed = scratch / "convert";
  const std::vector<std::string> links = fixtures::WriteSampleSeed(seed);
  test::WriteFile(scratch / "minimal.pdf", fixtures::MinimalPdf("Three (pages) \\ 三页", 3));

  std::vector<fs::path> xml = {seed / "config.xml", seed / "CAInfo.xml", seed / "pbbf.xml"};
  std::vector<std::pair<fs::path, int>> pdf = {{scratch / "minimal.pdf", 3}};
  for (const std::string& link : links) {
    const fs::path file = seed / Utf8Path(link);
    if (file.extension() == ".xml") xml.push_back(file);
    if (file.extension() == ".pdf") pdf.emplace_back(file, 0);
  }
  for (const fs::path& file : xml) {
    // rfind from position 0 can only match at the start, so this is a starts-with test.
    EXPECT_EQ(ReadFile(file).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << file;
    const auto lint = test::RunCommand("xmllint --noout " + test::Quote(file));
    EXPECT_EQ(lint.status, 0) << file << lint.output;
  }
  for (const auto& [file, pages] : pdf) {
    const auto info = test::RunCommand("pdfinfo " + test::Quote(file));
    ASSERT_EQ(info.status, 0) << file << info.output;
    // pdfinfo reports a rebuilt cross-reference table as a syntax error.
    EXPECT_EQ(info.output.find("Error"), std::string::npos) << file << info.output;
    if (pages) {
      EXPECT_NE(info.output.find("Pages:           " + std::to_string(pages)), std::string::npos);
    }
    const auto text = test::RunCommand("pdftotext " + test::Quote(file) + " -");
    EXPECT_NE(text.output.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << file;
  }
  // A .docx is itself a zip file. Its content-types part and main document part must both be
  // listed.
  const fs::path doc = seed / "ZBS/ZBWJ/8F3C2A71D0E94B6C9A5E1F07B2D4C386.docx";
  const auto listing = test::RunCommand("unzip -l " + test::Quote(doc));
  ASSERT_EQ(listing.status, 0) << listing.output;
  EXPECT_NE(listing.output.find("[Content_Types].xml"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("word/document.xml"), std::string::npos) << listing.output;
  // Writing the seed into a second folder must produce the same .docx bytes.
  fixtures::WriteSampleSeed(scratch / "again");
  EXPECT_EQ(ReadFile(doc), ReadFile(scratch / "again" / "ZBS/ZBWJ/8F3C2A71D0E94B6C9A5E1F07B2D4C386.docx"))
      << "the same bytes on every run";
}

// For each code, the generated pbbf marks it current through CUR. Its fields with TBRTX="1" must
// include both DOUBLE and NUMBER types. The default file's two methods must then differ in PBLC's
// JSB attribute.
TEST_F(FixtureTest, EvaluationMethodsDifferInWhatTheBidCopies) {
  for (const char* cur : {"PBBF01", "PBBF02"}) {
    SCOPED_TRACE(cur);
    const pugi::xml_document pbbf = Parse(fixtures::SamplePbbfXml(cur));
    EXPECT_STREQ(pbbf.document_element().attribute("CUR").value(), cur);
    const pugi::xml_node method = pbbf.document_element().find_child_by_attribute("PBBF", "CODE", cur);
    ASSERT_TRUE(method.child("PBLC"));
    std::set<std::string> kinds;
    for (pugi::xml_node field : method.child("SGTBS").child("SGTBSFIELDS").children("FIELD"))
      if (std::string(field.attribute("TBRTX").value()) == "1") kinds.insert(field.attribute("TYPE").value());
    EXPECT_TRUE(kinds.count("DOUBLE") && kinds.count("NUMBER")) << cur;
  }
  const pugi::xml_document pbbf = Parse(fixtures::SamplePbbfXml());
  const pugi::xml_node first = pbbf.document_element().find_child_by_attribute("PBBF", "CODE", "PBBF01");
  const pugi::xml_node second = pbbf.document_element().find_child_by_attribute("PBBF", "CODE", "PBBF02");
  EXPECT_STRNE(first.child("PBLC").attribute("JSB").value(), second.child("PBLC").attribute("JSB").value());

  // The full method: every kind of field the bid information knows, one carried field.
  std::set<std::string> types;
  int carried = 0;
  // This loop walks all children, not only FIELD. Those without TBRTX="1" count as carried only
  // when VALUE is non-empty, and exactly one such field is expected.
  for (pugi::xml_node field : first.child("SGTBS").child("SGTBSFIELDS").children()) {
    if (std::string(field.attribute("TBRTX").value()) == "1") types.insert(field.attribute("TYPE").value());
    else carried += *field.attribute("VALUE").value() ? 1 : 0;
  }
  EXPECT_EQ(types, (std::set<std::string>{"", "STRING", "DOUBLE", "NUMBER", "DATE"}));
  EXPECT_EQ(carried, 1);
  // The "\\r\\n" here is four literal characters, not a line break, and it must appear as such in
  // the TEXT attribute.
  EXPECT_NE(std::string(first.select_node("KBCSLB/KBCSMS").node().attribute("TEXT").value()).find("\\r\\n"),
            std::string::npos);
}

// The bill is checked twice. The bidder's copy alone has the bid price table, and both copies must
// carry XMXX's section number and name.
TEST_F(FixtureTest, BillBelongsToTheTenderedSectionAndAddsUp) {
  const pugi::xml_document config = Parse(fixtures::SampleConfigXml());
  const pugi::xml_node xmxx = config.document_element().child("XMXX");
  const pugi::xml_document pbbf = Parse(fixtures::SamplePbbfXml());
  for (bool bidderCopy : {false, true}) {
    SCOPED_TRACE(bidderCopy);
    const pugi::xml_document bill = Parse(fixtures::SampleBillXml(bidderCopy));
    const pugi::xml_node root = bill.document_element();
    EXPECT_STREQ(root.name(), "浙江省建设工程计价成果文件数据标准");
    EXPECT_STREQ(root.child("建设项目信息表").attribute("项目编号").value(), xmxx.attribute("BDBH").value());
    EXPECT_STREQ(root.child("建设项目信息表").attribute("项目名称").value(), xmxx.attribute("BDMC").value());
    EXPECT_EQ(bool(root.child("建设项目投标报价信息表")), bidderCopy);

    // The totals part and the data part list the same units and specialties in the same order.
    const pugi::xml_node data = root.child("项目数据信息");
    // Each entry joins the unit name and specialty name with "/", so the two parts of the bill
    // must list the same pairs in the same order.
    std::vector<std::string> totals, lists;
    for (pugi::xml_node unit : data.child("整体工程信息表").children("单位工程信息表"))
      for (pugi::xml_node s : unit.children("专业工程信息表"))
        totals.push_back(std::string(unit.attribute("单位工程名称").value()) + "/" +
                         s.attribute("专业工程名称").value());
    for (pugi::xml_node unit : data.children("单位工程列表"))
      for (pugi::xml_node s : unit.children("专业工程列表"))
        lists.push_back(std::string(unit.attribute("单位工程名称").value()) + "/" +
                        s.attribute("专业工程名称").value());
    EXPECT_EQ(totals, lists);
    EXPECT_GE(lists.size(), 3u);

    // The project total is the sum of the specialties' item amounts and fees, and it is the
    // control price that the evaluation method quotes.
    double sum = 0;
    for (pugi::xml_node unit : data.children("单位工程列表"))
      for (pugi::xml_node s : unit.children("专业工程列表"))
        for (pugi::xml_node line : s.child("工程项目费用汇总表").children())
          if (std::string(line.attribute("费用名称").value()) == "工程造价") sum += line.attribute("金额").as_double();
    const std::string total = data.child("整体工程信息表").attribute("工程造价合计").value();
    EXPECT_NEAR(sum, std::stod(total), 0.005);
    // This comparison is exact text, so the pbbf value must be formatted like the bill total.
    EXPECT_EQ(total, pbbf.select_node("//KBCS[@CODE='ZBKZJ']").node().attribute("VALUE").value());
  }
}

// Each variant changes one option of the tender. With the unsafe option, entries named "../x" and
// "/tmp/x" are stored as given. Every variant must still list the expected entries and pass
// unzip's test with kTenderPassword.
TEST_F(FixtureTest, TenderArchiveVariants) {
  struct Case {
    const char* name;
    fixtures::SampleTenderOptions options;
    std::vector<std::string> present;  // entries that must be there
    std::vector<std::string> absent;   // entries that must not
  };
  fixtures::SampleTenderOptions noConfig, noPbbf, strayTbxy, unsafe;
  noConfig.withConfig = false;
  noPbbf.withPbbf = false;
  strayTbxy.withTbxyInSeed = true;
  unsafe.extraEntryNames = {"../x", "/tmp/x"};
  const std::vector<Case> cases = {
      {"complete",
       {},
       {"convert/config.xml", "convert/CAInfo.xml", "convert/pbbf.xml", "招标公告.pdf"},
       {"convert/tbxy.xml"}},
      {"no config", noConfig, {"convert/pbbf.xml"}, {"convert/config.xml"}},
      {"no pbbf", noPbbf, {"convert/config.xml"}, {"convert/pbbf.xml"}},
      {"stray tbxy", strayTbxy, {"convert/tbxy.xml"}, {}},
      {"unsafe names", unsafe, {"../x", "/tmp/x", "convert/ZBS/ZBWJ/招标文件正文.pdf"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path zbs = scratch / (std::string(c.name) + ".zbs");
    fixtures::WriteSampleTender(zbs, c.options);
    const std::vector<std::string> entries = ListArchiveEntries(zbs);
    for (const std::string& e : c.present) EXPECT_NE(std::find(entries.begin(), entries.end(), e), entries.end()) << e;
    for (const std::string& e : c.absent) EXPECT_EQ(std::find(entries.begin(), entries.end(), e), entries.end()) << e;
    const auto tested =
        test::RunCommand("unzip -P " + std::string(fixtures::kTenderPassword) + " -tq " + test::Quote(zbs));
    EXPECT_EQ(tested.status, 0) << tested.output;
  }

  // Packing a written seed again gives a tender with the same seed, byte for byte.
  const fs::path seed = scratch / "seed";
  const std::vector<std::string> links = fixtures::WriteSampleSeed(seed);
  // The seed is packed and then unpacked under convert/. Config, CAInfo, pbbf and the first linked
  // file must then match the seed byte for byte.
  fixtures::PackSeed(seed, scratch / "packed.zbs", fixtures::kTenderPassword);
  UnzipAll(scratch / "packed.zbs", scratch / "unpacked", "*.*", fixtures::kTenderPassword);
  for (const std::string& file :
       {std::string("config.xml"), std::string("CAInfo.xml"), std::string("pbbf.xml"), links[0]})
    EXPECT_EQ(ReadFile(scratch / "unpacked" / "convert" / Utf8Path(file)), ReadFile(seed / Utf8Path(file))) << file;
}

}  // namespace
}  // namespace tbm
