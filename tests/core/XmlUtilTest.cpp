/*
 * Tests the XML helpers a bid relies on. Loading and saving must keep everything in a tender
 * document except the spelling of its markup. A failed load is reported through the user
 * interface, and a failed save throws XmlError and leaves nothing behind. A save that would write
 * the bytes already on disk leaves the file untouched. The lookups that gather file links, find
 * descendants and build name and caption paths walk the tree depth first in document order. Each
 * test works in a scratch folder of its own.
 */
#include <gtest/gtest.h>

#include "core/Errors.h"
#include "core/FileIdentity.h"
#include "core/XmlUtil.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;

using test::NewScratchFolder;
using test::ReadFile;
using test::WriteFile;

// Declarations and comments are parsed so that round trips can compare them; a parse failure is
// recorded as a test failure, but the document is still returned.
std::unique_ptr<XmlDoc> Parse(const char* text) {
  auto doc = std::make_unique<XmlDoc>();
  EXPECT_TRUE(doc->load_string(text, pugi::parse_default | pugi::parse_declaration | pugi::parse_comments));
  return doc;
}

TEST(XmlDoc, LoadAndSaveKeepsEverythingTheTenderSidePutThere) {
  fs::path dir = NewScratchFolder();
  const char* original =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- 招标方注释 -->\n"
      "<QVRDZBS BSLX=\"1\" ZZ=\"last\" AA=\"first\">\n"
      "  <XMXX MC=\"项目 &amp; &lt;名称&gt;\" EMPTY=\"\">\n"
      "    <UNKNOWN K=\"v\">text &amp; more</UNKNOWN>\n"
      "    <!-- inner -->\n"
      "    <TBS MC=\"投标\" TBSLX=\"\"/>\n"
      "  </XMXX>\n"
      "</QVRDZBS>\n";
  WriteFile(dir / "in.xml", original);
  auto doc = NewXmlDoc("QVRDZBS");
  ASSERT_TRUE(LoadXmlDoc(*doc, dir / "in.xml", true, nullptr));
  SaveXmlDoc(*doc, dir / "out.xml");
  // Only the spelling of the markup may change: ">" needs no escape and empty elements get
  // a space before "/>".
  std::string expected = original;
  // Only one "&gt;" exists in the input, so "&lt;名称&gt;" becomes "&lt;名称>" while "&lt;" and
  // "&amp;" stay escaped.
  expected.replace(expected.find("&gt;"), 4, ">");
  // The empty-valued attribute before "/>" picks out the TBS element: `TBSLX=""/>` becomes
  // `TBSLX="" />`.
  expected.replace(expected.find("\"\"/>"), 4, "\"\" />");
  EXPECT_EQ(ReadFile(dir / "out.xml"), expected);
}

TEST(XmlDoc, NewDocumentDeclaresVersionOnlyAndAttributesAreAlwaysWritten) {
  fs::path dir = NewScratchFolder();
  auto doc = NewXmlDoc("TBXY");
  XmlNode child = RootOf(*doc).append_child("A");
  SetAttr(child, "X", "1");
  SetAttr(child, "EMPTY", "");
  SetAttr(child, "N", 42LL);
  SetAttr(child, "X", "2");  // replaced in place, order kept
  SaveXmlDoc(*doc, dir / "n.xml");
  // A new document declares only the version, with no encoding; EMPTY is written even though its
  // value is empty, and N=42 is written as a decimal number.
  EXPECT_EQ(ReadFile(dir / "n.xml"), "<?xml version=\"1.0\"?>\n<TBXY>\n  <A X=\"2\" EMPTY=\"\" N=\"42\" />\n</TBXY>\n");
}

TEST(LoadXmlDoc, ToldMessagesForMissingAndBrokenFiles) {
  fs::path dir = NewScratchFolder();
  ScriptedUserInterface ui;
  auto doc = NewXmlDoc("CA");
  EXPECT_FALSE(LoadXmlDoc(*doc, dir / "none.xml", true, &ui));
  WriteFile(dir / "bad.xml", "<CA><unclosed></CA>");
  EXPECT_FALSE(LoadXmlDoc(*doc, dir / "bad.xml", true, &ui));
  // With the third argument false the broken file is still refused but no message is shown, which
  // is why exactly two messages are counted below.
  EXPECT_FALSE(LoadXmlDoc(*doc, dir / "bad.xml", false, &ui));
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[0].text, "文件<" + (dir / "none.xml").string() + ">不存在，请确认!");
  EXPECT_EQ(ui.messages[1].text, "装载XML文件<" + (dir / "bad.xml").string() + ">出错!");
  for (const auto& m : ui.messages) {
    EXPECT_EQ(m.caption, "提示");
    EXPECT_TRUE(m.flags.topmost);
    EXPECT_EQ(m.flags.icon, MsgIcon::Information);
  }
  // A failed load leaves an empty root with the document's name.
  EXPECT_STREQ(RootOf(*doc).name(), "CA");
  EXPECT_FALSE(RootOf(*doc).first_child());
}

TEST(SaveXmlDoc, UnwritableTargetThrowsAndKeepsTheOldFile) {
  fs::path dir = NewScratchFolder();
  auto doc = NewXmlDoc("A");
  // SaveXmlDoc does not create a missing parent folder; the save fails instead.
  EXPECT_THROW(SaveXmlDoc(*doc, dir / "missing-folder" / "a.xml"), XmlError);
  fs::create_directories(dir / "isdir.xml");
  try {
    SaveXmlDoc(*doc, dir / "isdir.xml");
    ADD_FAILURE() << "no error";
  } catch (const XmlError& e) {
    EXPECT_EQ(e.Kind(), ErrorKind::XmlUnwritable);
    EXPECT_EQ(e.File(), (dir / "isdir.xml").string());
    EXPECT_FALSE(e.Cause().empty());
    // The message is the file part and the cause joined by CRLF.
    EXPECT_EQ(e.what(), "保存XML文件<" + e.File() + ">出错!\r\n" + e.Cause());
  }
  EXPECT_TRUE(fs::is_directory(dir / "isdir.xml"));
  // Only isdir.xml remains in the scratch folder, so the failed saves left no other file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temp file left
}

// A file that already holds exactly what the document would be written as keeps its identity
// (a save of the bid copies its archive entry then); any difference writes it anew.
TEST(SaveXmlDoc, AFileThatHoldsTheDocumentAlreadyIsLeftAlone) {
  const fs::path file = NewScratchFolder() / "config.xml";
  auto doc = NewXmlDoc("A");
  SetAttr(RootOf(*doc), "WJM", "投标函.pdf");
  SaveXmlDoc(*doc, file);
  const std::string saved = ReadFile(file);
  const auto identity = SettledIdentityOf(file);
  ASSERT_TRUE(identity);
  SaveXmlDoc(*doc, file);
  // The second save finds the same bytes on disk and writes nothing, so the identity taken before
  // it still matches.
  EXPECT_EQ(IdentityOf(file), identity);

  const struct {
    const char* what;
    std::string onDisk;
  } cases[] = {
      {"one byte more", saved + " "},
      {"one byte fewer", saved.substr(0, saved.size() - 1)},
      {"one byte other", std::string(saved).replace(saved.find("A"), 1, "B")},
      {"empty", ""},
  };
  // Each case differs from the saved bytes by content or by length alone, so every save must
  // rewrite the file and restore exactly the saved bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(file, c.onDisk);
    const auto before = SettledIdentityOf(file);
    SaveXmlDoc(*doc, file);
    EXPECT_NE(IdentityOf(file), before);
    EXPECT_EQ(ReadFile(file), saved);
  }
}

TEST(ListFileLinks, VisitsInDocumentOrderRootIncluded) {
  auto doc =
      Parse("<R WJLJ=\"/TBS/X/1.pdf\"><A WJLJ=\"\"><D WJLJ=\"/TBS/D/d.pdf\"/></A><B WJLJ=\"/TBS/Y/2.doc\"/></R>");
  std::vector<std::string> links{"kept"};
  // The root's link counts and A's empty WJLJ does not; "kept" stays in front, and the return
  // value counts only the three plus one added, giving 4.
  EXPECT_EQ(ListFileLinks(*doc, links), 4);
  EXPECT_EQ(links, (std::vector<std::string>{"kept", "/TBS/X/1.pdf", "/TBS/D/d.pdf", "/TBS/Y/2.doc"}));

  std::vector<XmlNode> nodes;
  // Nodes come in the same order as the links: R, D, B.
  EXPECT_EQ(ListFileNodes(*doc, nodes), 3);
  EXPECT_STREQ(nodes[1].name(), "D");

  std::vector<XmlNode> under;
  EXPECT_EQ(ListFileNodesUnder(RootOf(*doc).child("A"), under), 1);
  EXPECT_STREQ(under[0].name(), "D");
  under.clear();
  EXPECT_EQ(ListFileNodesUnder(RootOf(*doc), under), 2);  // the element itself is excluded
}

TEST(FindDescendant, DepthFirstFirstMatch) {
  auto doc = Parse("<R><A><SGTBS MC=\"inner\"/></A><SGTBS MC=\"outer\"/></R>");
  // Depth first means the SGTBS inside A is found before its later sibling "outer".
  EXPECT_EQ(Attr(FindDescendant(RootOf(*doc), "SGTBS"), "MC"), "inner");
  // The starting element itself is never matched, only its descendants.
  EXPECT_FALSE(FindDescendant(RootOf(*doc).child("A").child("SGTBS"), "SGTBS"));
  // Names are matched case-sensitively.
  EXPECT_FALSE(FindDescendant(RootOf(*doc), "sgtbs"));
}

TEST(NodePathOf, WalksUpToTheTopInclusive) {
  auto doc = Parse(
      "<QVRDZBS><XMXX><TBS MC=\"投标文件\"><JSBBF MC=\"技术标\"><JSBWJ MC=\"技术标文件\"/></JSBBF>"
      "<SGTBS MC=\"投标信息\"/></TBS></XMXX></QVRDZBS>");
  XmlNode tbs = RootOf(*doc).child("XMXX").child("TBS");
  // Both paths start at the given top node, include the target node, and end each segment with
  // "/".
  NodePath deep = NodePathOf(tbs, tbs.child("JSBBF").child("JSBWJ"));
  EXPECT_EQ(deep.names, "TBS/JSBBF/JSBWJ/");
  EXPECT_EQ(deep.captions, "投标文件/技术标/技术标文件/");
  NodePath direct = NodePathOf(tbs, tbs.child("SGTBS"));
  EXPECT_EQ(direct.names, "TBS/SGTBS/");
  EXPECT_EQ(direct.captions, "投标文件/投标信息/");
}

}  // namespace
}  // namespace tbm
