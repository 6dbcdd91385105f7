// Hostile files given to the program the way a person gives them: a bid opened, a bid made from
// a tender file, a formal bid checked, a file added to the bid, a PDF sealed. Each row is a
// small generated file and what the person is told; every refusal leaves the open document,
// its working folder and every file outside the program's temporary folder as they were.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "certificates/SealPicture.h"
#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "core/XmlUtil.h"
#include "core/zip/Archive.h"
#include "core/zip/Catalogue.h"
#include "lifecycle/DeviceKeys.h"
#include "lifecycle/FormalBid.h"
#include "lifecycle/NewBid.h"
#include "support/RawZip.h"
#include "support/SampleBids.h"
#include "support/ScriptedUserInterface.h"
#include "support/SoftwareKey.h"
#include "support/TestSupport.h"
#include "viewers/BidSealing.h"
#include "viewers/PdfPageCount.h"
#include "viewers/PdfSealer.h"
#include "viewers/PdfSignatures.h"
#include "workspace/BidSession.h"
#include "workspace/PackageFiles.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::RawEntry;
using test::ReadFile;
using test::WriteFile;

constexpr std::uint64_t kMB = 1024 * 1024;
// What an external entity would pull in if it were ever read.
constexpr const char* kSecret = "SECRET-CANARY-7731";

// The way in.
enum class Door {
  OpenBid,       // BidSession::LoadTBS
  NewBid,        // CreateBidDocument from a tender file
  VerifyFormal,  // VerifyFormalBid
  AddFile,       // BidSession::AddFileToNode
  SealPdf,       // SealBidPdf on a PDF of a bid ready for sealing
};

class HostileFiles;

struct HostileCase {
  const char* name;
  Door door;
  std::function<fs::path(HostileFiles&)> make;  // writes the hostile file and returns it
  // What the person is told: "{file}" stands for the hostile file, "{scratch}" for the test's
  // folder, "{stored}" for the sealed PDF's name in the working folder; a text ending in "…" is
  // the start of the message. Empty: the door takes the file, and nothing leaves its folders.
  std::string message;
  // Settings written before the file is given (after the sample bid is made).
  std::function<void(HostileFiles&)> configure = {};
};

// Every file below folder (but below skip) with its bytes; links by their target.
std::map<std::string, std::string> Snapshot(const fs::path& folder, const fs::path& skip = {}) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (!skip.empty() && it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string key = it->path().lexically_relative(folder).generic_string();
    if (it->is_symlink()) files[key] = "-> " + fs::read_symlink(it->path()).generic_string();
    else if (it->is_regular_file()) files[key] = ReadFile(it->path());
    else files[key + "/"] = "";
  }
  return files;
}

class HostileFiles : public test::AppTest, public ::testing::WithParamInterface<HostileCase> {
 public:
  using test::AppTest::scratch;

  // The members of a bid or tender file as plain stored entries, in archive order, so a row
  // can add, replace or reorder them.
  std::vector<RawEntry> EntriesOf(const fs::path& archive, const std::string& password) {
    const fs::path out = scratch / ("members-" + std::to_string(unpacked_++));
    UnzipAll(archive, out, "*.*", password);
    std::vector<RawEntry> entries;
    for (const std::string& name : ListArchiveEntries(archive)) {
      RawEntry entry{name, name.back() == '/' ? "" : ReadFile(out / PathFromUtf8(name)), test::kUtf8Flag};
      entries.push_back(std::move(entry));
    }
    fs::remove_all(out);
    return entries;
  }
  std::vector<RawEntry> BidEntries() { return EntriesOf(sampleBid, app.ArchivePassword()); }
  std::vector<RawEntry> TenderEntries() { return EntriesOf(sampleTender, app.ArchivePassword()); }

  fs::path Incoming(const std::string& name) { return scratch / "incoming" / PathFromUtf8(name); }

  fs::path Write(const std::string& name, const std::vector<RawEntry>& entries) {
    const fs::path file = Incoming(name);
    fs::create_directories(file.parent_path());
    test::WriteRawZip(file, entries);
    return file;
  }
  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path file = Incoming(name);
    WriteFile(file, bytes);
    return file;
  }

  // The sample bid with one more member, last or first.
  fs::path BidWith(const std::string& name, RawEntry extra, bool first = false) {
    std::vector<RawEntry> entries = BidEntries();
    entries.insert(first ? entries.begin() : entries.end(), std::move(extra));
    return Write(name, entries);
  }
  fs::path TenderWith(const std::string& name, RawEntry extra) {
    std::vector<RawEntry> entries = TenderEntries();
    entries.push_back(std::move(extra));
    return Write(name, entries);
  }
  // The sample bid (or tender) whose member `member` went through edit.
  static void Edit(std::vector<RawEntry>& entries, const std::string& member,
                   const std::function<void(std::string&)>& edit) {
    for (RawEntry& entry : entries)
      if (entry.name == member) return edit(entry.data);
    ADD_FAILURE() << "no member " << member;
  }
  fs::path BidEdited(const std::string& name, const std::string& member,
                     const std::function<void(std::string&)>& edit) {
    std::vector<RawEntry> entries = BidEntries();
    Edit(entries, member, edit);
    return Write(name, entries);
  }
  fs::path TenderEdited(const std::string& name, const std::string& member,
                        const std::function<void(std::string&)>& edit) {
    std::vector<RawEntry> entries = TenderEntries();
    Edit(entries, member, edit);
    return Write(name, entries);
  }

  // An unencrypted formal bid (.tbswjm) of the sample bid whose index names `innerName`, and
  // whose inner package member is `inner` (none: the inner package is left out).
  fs::path Formal(const std::string& name, const std::string& innerName, std::optional<RawEntry> inner) {
    const fs::path shaped = test::RepackBid(Workspace(), sampleBid, scratch / "formal" / "shape.tbswjm");
    std::vector<RawEntry> entries;
    for (RawEntry& entry : EntriesOf(shaped, "")) {
      if (entry.name == "inner.stbswjm") continue;
      if (entry.name == "BsPack_all.xml")
        entry.data = std::regex_replace(
            std::regex_replace(entry.data, std::regex("WJM=\"inner.stbswjm\""), "WJM=\"" + innerName + "\""),
            std::regex("<QVRDZBS_PACKAGE"), "<QVRDZBS_PACKAGE SubPkgNum=\"1\"");
      entries.push_back(std::move(entry));
    }
    if (inner) entries.push_back(std::move(*inner));
    return Write(name, entries);
  }
  // The inner package of the sample bid, as an entry of the outer layer.
  RawEntry InnerPackage(const std::string& name) {
    const fs::path packed = scratch / "formal" / "inner.zip";
    fs::create_directories(packed.parent_path());
    test::WriteRawZip(packed, BidEntries());
    return RawEntry{name, ReadFile(packed)};
  }

  // A PDF of the sample's kind, damaged by `damage`.
  fs::path DamagedPdf(const std::string& name, const std::function<void(std::string&)>& damage) {
    std::string bytes = fixtures::MinimalPdf("Hostile", 2);
    damage(bytes);
    return Write(name, bytes);
  }

  fs::path sampleTender, sampleBid, sealingBid;
  test::SoftwareKey key{"91330000MA2HOST01X", "恶意文件测试有限公司"};

 protected:
  void SetUp() override {
    sampleBid = test::MakeSampleBid(Plain(), app.UserDataDir);
    sampleTender = app.UserDataDir / "样例(招标).zbs";
    if (GetParam().door == Door::SealPdf) MakeSealingBid();
    if (GetParam().configure) GetParam().configure(*this);
  }

 public:
  void Set(Setting setting, const std::string& value) { WriteSetting(*app.Settings, setting, value); }

 protected:
  // The program's folders without its settings: no recent files, the default limits.
  WorkspaceSetup Plain() const {
    WorkspaceSetup setup = Workspace();
    setup.settings = nullptr;
    setup.archiveLimits = ArchiveLimits();
    return setup;
  }

  // A bid ready for sealing with a technical bid PDF below TBS.
  void MakeSealingBid() {
    const WorkspaceSetup plain = Plain();
    WriteFile(scratch / "技术标.pdf", fixtures::MinimalPdf("Technical", 2));
    ScriptedUserInterface quiet;
    quiet.openFiles.push_back(scratch / "技术标.pdf");
    BidSession adding(plain);
    ASSERT_TRUE(adding.LoadTBS(sampleBid, quiet));
    ContentNode* category = FindNodeByPath(*adding.Tree(), "TBS/JSBBF/JSBWJ");
    ASSERT_TRUE(category && adding.AddFileToNode(*category, quiet));
    const fs::path withPdf = scratch / "bids" / "带技术标(投标).tbt";
    fs::create_directories(withPdf.parent_path());
    ASSERT_TRUE(adding.SaveBidPackage(withPdf));
    sealingBid = test::RepackBid(plain, withPdf, app.UserDataDir / "样例(投标签章).tbz");
  }

  int unpacked_ = 0;
};

// Every member of an archive (plain or under the password) by its name in its one form.
std::map<std::string, std::string> MembersByKey(const fs::path& archive, const std::string& password) {
  std::map<std::string, std::string> members;
  ReadArchiveEntries(archive, password, [&](const std::string& name, const char* data, std::size_t size) {
    std::string& content = members[EntryKey(name).value_or(name)];
    if (data) content.append(data, size);
  });
  return members;
}

// A bid that was taken is saved with every file its description lists, each with the bytes
// the file held: nothing dropped, nothing from elsewhere.
void ExpectSavedWhole(BidSession& session, const fs::path& opened) {
  const fs::path saved = session.Setup().tempDir / "saved.tbt";
  ASSERT_NO_THROW(session.SaveBidPackage(saved));
  const std::map<std::string, std::string> before = MembersByKey(opened, ""),
                                           after = MembersByKey(saved, session.Setup().archivePassword);
  for (const std::string& listed : PackageFileList(*session.FConfigDoc(), session.FWorkDir())) {
    const std::string key = EntryKey(listed).value_or(listed);
    SCOPED_TRACE(key);
    ASSERT_TRUE(after.count(key)) << "not saved";
    if (before.count(key) && key != "config.xml") {
      EXPECT_TRUE(after.at(key) == before.at(key)) << "saved with other bytes";
    }
  }
  fs::remove(saved);
}

// Signs with a software key and counts how often it was asked to.
class CountingSigner : public PdfSigner {
 public:
  explicit CountingSigner(test::SoftwareKey& key) : inner_(key.PrivateKey(), key.Certificate(), {}) {}
  std::string SignerName() override { return inner_.SignerName(); }
  std::size_t SignatureSizeBound() override { return inner_.SignatureSizeBound(); }
  std::string Sign(const ByteFeed& bytes) override {
    ++signatures;
    return inner_.Sign(bytes);
  }
  int signatures = 0;

 private:
  PadesPdfSigner inner_;
};

SealRequest SealOnFirstPage() {
  SealRequest request;
  request.xMm = request.yMm = 100;
  request.sealPng = DrawSealPicture("恶意文件测试有限公司", "电子签章", 300);
  return request;
}

XmlNode BidPdf(BidSession& session) {
  ContentNode* category = FindNodeByPath(*session.Tree(), "TBS/JSBBF/JSBWJ");
  return category && !category->children.empty() ? category->children[0]->element : XmlNode();
}

TEST_P(HostileFiles, AreRefusedClearlyAndChangeNothing) {
  const HostileCase& c = GetParam();
  const WorkspaceSetup setup = Workspace();
  BidSession session(setup, FormalBidKeysOf(key));
  ScriptedUserInterface ui;
  ASSERT_TRUE(session.LoadTBS(c.door == Door::SealPdf ? sealingBid : sampleBid, ui));
  WriteFile(scratch / "secret.txt", kSecret);

  const fs::path hostile = c.make(*this);
  if (HasFatalFailure()) return;
  XmlNode pdfElement;
  std::string storedName;  // of the PDF in the working folder
  if (c.door == Door::SealPdf) {
    pdfElement = BidPdf(session);
    ASSERT_TRUE(pdfElement);
    fs::copy_file(hostile, *session.LinkedFile(pdfElement), fs::copy_options::overwrite_existing);
    storedName = PathToUtf8(session.LinkedFile(pdfElement)->filename());
  }

  const fs::path openFile = session.FTBSFile();
  const fs::path workDir = session.FWorkDir();
  const auto outside = Snapshot(scratch, app.TempDir);
  const auto work = Snapshot(workDir);
  const bool modified = session.IsModified();

  // What the door tells the person: a thrown error's text (the general error report), the
  // first failed check, or the last message.
  std::string told;
  bool accepted = false;
  ui.messages.clear();
  try {
    switch (c.door) {
      case Door::OpenBid: accepted = session.LoadTBS(hostile, ui); break;
      case Door::NewBid: accepted = CreateBidDocument(hostile, app.UserDataDir / "新(投标).tbt", setup, ui); break;
      case Door::VerifyFormal: {
        accepted = true;
        for (const VerifyCheck& check : VerifyFormalBid(hostile, setup, key, ui))
          if (!check.passed) accepted = false, told += check.what + "：" + check.detail + "\n";
        break;
      }
      case Door::AddFile:
        ui.openFiles.push_back(hostile);
        accepted = session.AddFileToNode(*FindNodeByPath(*session.Tree(), "TBS/JSBBF/JSBWJ"), ui);
        break;
      case Door::SealPdf: {
        // The viewer reads the same file: it may recover what it can, but neither crash nor hang.
        (void)PdfPageCount(hostile);
        try {
          ReadPdfSignatures(hostile);
        } catch (const TbmError&) {
        }
        CountingSigner signer(key);
        accepted = SealBidPdf(session, pdfElement, SealOnFirstPage(), signer, ui);
        EXPECT_EQ(signer.signatures, 0);
        break;
      }
    }
  } catch (const TbmError& e) {
    told = e.what();
  }
  if (told.empty() && ui.Last()) told = ui.Last()->text;

  if (c.message.empty()) {
    EXPECT_TRUE(accepted) << told;
    // Whatever the file held stayed inside the program's temporary folder (the recent files
    // in the settings may change).
    const std::string settingsFile = app.Settings->Path().lexically_relative(scratch).generic_string();
    const std::string newBid = (app.UserDataDir / "新(投标).tbt").lexically_relative(scratch).generic_string();
    auto now = Snapshot(scratch, app.TempDir);
    auto before = outside;
    for (const std::string& allowed : {settingsFile, newBid}) now.erase(allowed), before.erase(allowed);
    EXPECT_TRUE(now == before) << "files outside the temporary folder changed";
    for (const auto& [name, bytes] : Snapshot(app.TempDir))
      EXPECT_EQ(bytes.find(kSecret), std::string::npos) << name << " holds what an entity pointed at";
    if (c.door == Door::OpenBid) ExpectSavedWhole(session, hostile);
    return;
  }

  EXPECT_FALSE(accepted);
  std::string expected = c.message;
  if (auto at = expected.find("{file}"); at != std::string::npos) expected.replace(at, 6, PathToUtf8(hostile));
  if (auto at = expected.find("{scratch}"); at != std::string::npos) expected.replace(at, 9, scratch.generic_string());
  if (auto at = expected.find("{stored}"); at != std::string::npos) expected.replace(at, 8, storedName);
  const std::string ellipsis = "…";
  if (c.door == Door::VerifyFormal)
    EXPECT_NE(told.find(expected + "\n"), std::string::npos) << "among the failed checks:\n" << told;
  else if (expected.size() >= ellipsis.size() &&
           expected.compare(expected.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0)
    EXPECT_EQ(told.substr(0, expected.size() - ellipsis.size()), expected.substr(0, expected.size() - ellipsis.size()))
        << told;
  else EXPECT_EQ(told, expected);

  // Nothing was written outside the temporary folder, and the open document is as it was.
  const auto outsideAfter = Snapshot(scratch, app.TempDir);
  EXPECT_TRUE(outsideAfter == outside) << "files outside the temporary folder changed";
  for (const auto& [name, bytes] : outsideAfter)
    if (!outside.count(name)) ADD_FAILURE() << "written outside: " << name;
  EXPECT_EQ(session.FTBSFile(), openFile);
  EXPECT_EQ(session.FWorkDir(), workDir);
  EXPECT_EQ(session.IsModified(), modified);
  EXPECT_TRUE(Snapshot(workDir) == work) << "the working folder changed";
}

// ---------------------------------------------------------------------------------------------
// The rows

const std::string kUnsafeName = "压缩包已损坏或包含非法的文件名：";
const std::string kWrongLength = "压缩包已损坏，文件长度不符：{file} 中的 ";
const std::string kPdfUnreadable = "无法读取 PDF 文件“{stored}”，文件可能已损坏或不是 PDF 文件。\r\n…";
const std::string kDamagedBid = "标书内容异常，请确保标书文件没被损坏，关闭程序后再打开正确的标书文件。";

// A config.xml of the sample with a document type declaration after its XML declaration and
// `reference` in the project name.
std::function<void(std::string&)> WithDoctype(const std::string& doctype, const std::string& reference) {
  return [=](std::string& xml) {
    const std::size_t declarationEnd = xml.find("?>") + 2;
    xml.insert(declarationEnd, "\n" + doctype);
    const std::size_t name = xml.find("XMMC=\"") + 6;
    xml.insert(name, reference);
  };
}
std::string ExternalEntity(const fs::path& scratch) {
  return "<!DOCTYPE QVRDZBS [<!ENTITY xxe SYSTEM \"file://" + (scratch / "secret.txt").generic_string() + "\">]>";
}
const std::string kBillionLaughs =
    "<!DOCTYPE QVRDZBS [<!ENTITY lol \"lol\">"
    "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
    "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
    "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
    "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
    "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
    "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
    "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
    "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
    "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">]>";

// The first file link of a config.xml replaced by `link`.
std::function<void(std::string&)> WithLink(const std::string& link) {
  return [=](std::string& xml) {
    std::smatch found;
    ASSERT_TRUE(std::regex_search(xml, found, std::regex("WJLJ=\"(/[^\"]+)\"")));
    xml.replace(static_cast<std::size_t>(found.position(1)), static_cast<std::size_t>(found.length(1)), link);
  };
}

// The offset of the last central directory header.
std::size_t LastCentralHeader(const std::string& bytes) { return bytes.rfind(std::string("PK\1\2", 4)); }

const HostileCase kCases[] = {
    // Names that lead out of the working folder, and links.
    {"ZipSlip", Door::OpenBid,
     [](HostileFiles& t) {
       return t.BidWith("slip.tbt", {"../../../outside/slip.txt", "evil"});
     },
     kUnsafeName + "../../../outside/slip.txt"},
    {"ZipSlipFirst", Door::OpenBid,
     [](HostileFiles& t) {
       return t.BidWith("slip-first.tbt", {"TBS/../../x.txt", "evil"}, true);
     },
     kUnsafeName + "TBS/../../x.txt"},
    {"AbsoluteName", Door::OpenBid,
     [](HostileFiles& t) {
       return t.BidWith("absolute.tbt", {(t.scratch / "outside" / "abs.txt").generic_string(), "evil"});
     },
     kUnsafeName + "{scratch}/outside/abs.txt"},
    {"ZipSlipInTender", Door::NewBid,
     [](HostileFiles& t) {
       return t.TenderWith("slip.zbs", {"convert/../../../../outside/t.txt", "evil"});
     },
     kUnsafeName + "convert/../../../../outside/t.txt"},
    {"SymbolicLink", Door::OpenBid,
     [](HostileFiles& t) {
       return t.BidWith("link.tbt", {"TBS/link.pdf", "/etc/passwd", 0, 3, test::kUnixSymlink | 0644});
     },
     "压缩包包含不允许的符号链接：TBS/link.pdf"},
    {"DuplicateNames", Door::OpenBid,
     [](HostileFiles& t) {
       return t.BidWith("twice.tbt", {"config.xml", "<QVRDZBS/>"});
     },
     "压缩包中有重名的文件，无法确定使用哪一个：{file}"},
    // Names in GBK, as Chinese Windows writes them: ".." after decoding is refused; a GBK
    // character whose second byte is "\" stays one character and lands inside.
    {"GbkNameWithParent", Door::OpenBid,
     [](HostileFiles& t) {
       return t.BidWith("gbk.tbt", {"\xbc\xbc\xca\xf5\xb1\xea/../../../outside/gbk.txt", "evil"});
     },
     kUnsafeName + "技术标/../../../outside/gbk.txt"},
    {"GbkTrailByteBackslash", Door::OpenBid,
     [](HostileFiles& t) {
       return t.BidWith("gbk-trail.tbt", {"\x9c\x5c../gbk.txt", "harmless"});
     },
     ""},

    // One reading of the catalogue and of every name: what is shown, extracted and saved is
    // the same. A second catalogue in the first one's comment shows other content to a reader
    // that takes the last end record.
    {"TwoCatalogues", Door::OpenBid,
     [](HostileFiles& t) {
       std::vector<RawEntry> entries = t.BidEntries();
       const std::size_t shown = entries.size();
       for (RawEntry entry : t.BidEntries()) {
         if (entry.name.back() == '/') continue;
         entry.data = "hidden content of " + entry.name;
         entries.push_back(entry);
       }
       return t.Write("two.tbt", test::TwoCatalogues(entries, shown));
     },
     "压缩包中的文件目录不止一种读法，可能是恶意构造的压缩包，已拒绝打开：{file}"},
    // A member named after the partial file of another, extracted beside it.
    {"MemberNamedLikeAPartialFile", Door::OpenBid,
     [](HostileFiles& t) {
       std::vector<RawEntry> entries = t.BidEntries();
       std::vector<RawEntry> withParts;
       for (const RawEntry& entry : entries) {
         withParts.push_back(entry);
         if (entry.name.back() != '/')
           withParts.push_back({entry.name + ".part", std::string(37, 'x'), test::kUtf8Flag});
       }
       return t.Write("part.tbt", withParts);
     },
     ""},
    // Every name with "./" in front, or a doubled separator: the same files under other
    // spellings; saved under their one form.
    {"DotSlashNames", Door::OpenBid,
     [](HostileFiles& t) {
       std::vector<RawEntry> entries = t.BidEntries();
       for (RawEntry& entry : entries) entry.name = "./" + entry.name;
       return t.Write("dot-slash.tbt", entries);
     },
     ""},
    {"DoubledSeparators", Door::OpenBid,
     [](HostileFiles& t) {
       std::vector<RawEntry> entries = t.BidEntries();
       for (RawEntry& entry : entries)
         if (const std::size_t slash = entry.name.find('/');
             slash != std::string::npos && slash + 1 < entry.name.size())
           entry.name.insert(slash, "/");
       return t.Write("double-slash.tbt", entries);
     },
     ""},
    // Two spellings of one file: which content would be used is left to chance.
    {"SameFileDotSlash", Door::OpenBid,
     [](HostileFiles& t) {
       return t.BidWith("same-dot.tbt", {"./config.xml", "<QVRDZBS/>"});
     },
     "压缩包中有重名的文件，无法确定使用哪一个：{file} 中的 ./config.xml"},
    {"SameFileTrailingDot", Door::OpenBid,
     [](HostileFiles& t) {
       return t.BidWith("same-dot-end.tbt", {"config.xml.", "<QVRDZBS/>"});
     },
     "压缩包中有重名的文件，无法确定使用哪一个：{file} 中的 config.xml."},
    {"SameFileOtherCase", Door::OpenBid,
     [](HostileFiles& t) {
       return t.BidWith("same-case.tbt", {"CONFIG.XML", "<QVRDZBS/>"});
     },
     "压缩包中有重名的文件，无法确定使用哪一个：{file} 中的 CONFIG.XML"},
    {"StreamName", Door::OpenBid,
     [](HostileFiles& t) {
       return t.BidWith("stream.tbt", {"TBS/a.pdf:hidden", "evil"});
     },
     kUnsafeName + "TBS/a.pdf:hidden"},
    // Entries the program did not encrypt (another tool made the bid): readable, so taken, and
    // saved encrypted.
    {"UnencryptedBid", Door::OpenBid, [](HostileFiles& t) { return t.Write("plain.tbt", t.BidEntries()); }, ""},

    // Sizes that lie, and bombs.
    {"DeclaredSizeTooSmall", Door::OpenBid,
     [](HostileFiles& t) {
       return t.BidWith("lie-small.tbt", {"TBS/lie.pdf", std::string(8 * kMB, '\0'), 0, 0, 0, true, 1000});
     },
     kWrongLength + "TBS/lie.pdf"},
    {"DeclaredSizeTooLarge", Door::OpenBid,
     [](HostileFiles& t) {
       return t.BidWith("lie-large.tbt", {"TBS/short.pdf", "short", 0, 0, 0, true, 5000});
     },
     kWrongLength + "TBS/short.pdf"},
    {"ZipBombRatio", Door::OpenBid,
     [](HostileFiles& t) {
       return t.BidWith("bomb.tbt", {"TBS/bomb.xml", std::string(40 * kMB, '\0'), 0, 0, 0, true});
     },
     "压缩包中的文件压缩比异常，可能是恶意构造的压缩包，已拒绝解压：{file} 中的 TBS/bomb.xml（解压后超过压缩数据的 500 "
     "倍）"},
    {"ZipBombInTender", Door::NewBid,
     [](HostileFiles& t) {
       return t.TenderWith("bomb.zbs", {"convert/bomb.xml", std::string(40 * kMB, '\0'), 0, 0, 0, true});
     },
     "压缩包中的文件压缩比异常，可能是恶意构造的压缩包，已拒绝解压：{file} 中的 convert/bomb.xml（解压后超过压缩数据的 "
     "500 倍）"},
    {"TotalSizeLimitFromSettings", Door::OpenBid,
     [](HostileFiles& t) {
       return t.BidWith("total.tbt", {"TBS/big.pdf", test::RandomBytes(1536 * 1024, 3)}, true);
     },
     "压缩包解压后的总大小超过限制，已拒绝解压：{file} 中的 TBS/big.pdf（超过 1 MB）",
     [](HostileFiles& t) { t.Set(Setting::ArchiveMaxTotalMB, "1"); }},
    // Entries each small enough to pass the entry's own limit, many times over the content a
    // bid's archive holds.
    {"ManySmallBombs", Door::OpenBid,
     [](HostileFiles& t) {
       std::vector<RawEntry> entries = t.BidEntries();
       const std::string zeros(16 * kMB, '\0');
       for (int i = 0; i < 8; ++i) entries.push_back({"TBS/zeros" + std::to_string(i) + ".pdf", zeros, 0, 0, 0, true});
       return t.Write("small-bombs.tbt", entries);
     },
     "压缩包的压缩比异常，可能是恶意构造的压缩包，已拒绝解压：{file}（解压后超过压缩数据的 50 倍）"},
    // As many entries as the sample bid has are allowed: one more is refused.
    {"EntryCountLimitFromSettings", Door::OpenBid,
     [](HostileFiles& t) {
       return t.BidWith("many.tbt", {"TBS/one-more.txt", "x"});
     },
     "压缩包中的文件个数超过限制，已拒绝解压：{file}（超过 …",
     [](HostileFiles& t) {
       t.Set(Setting::ArchiveMaxEntries, std::to_string(ListArchiveEntries(t.sampleBid).size()));
     }},

    // Damage.
    {"EncryptedEntryWrongCrc", Door::OpenBid,
     [](HostileFiles& t) {
       std::string bytes = ReadFile(t.sampleBid);
       EXPECT_EQ(test::FlipRecordedCrc(bytes, "config.xml", 0x00000100u), 2);
       return t.Write("crc.tbt", bytes);
     },
     "解压失败，密码错误或压缩包已损坏：{file} 中的 config.xml（CRC 校验失败）"},
    // Traditional encryption checks the password against the CRC's high byte: a damaged high
    // byte cannot be told from a wrong password.
    {"EncryptedEntryWrongCrcHighByte", Door::OpenBid,
     [](HostileFiles& t) {
       std::string bytes = ReadFile(t.sampleBid);
       EXPECT_EQ(test::FlipRecordedCrc(bytes, "config.xml", 0x01000000u), 2);
       return t.Write("crc-high.tbt", bytes);
     },
     "解压密码错误：{file}"},
    {"TruncatedCentralDirectory", Door::OpenBid,
     [](HostileFiles& t) {
       const std::string bytes = ReadFile(t.sampleBid);
       return t.Write("cut.tbt", bytes.substr(0, LastCentralHeader(bytes) + 20));
     },
     "压缩包已损坏或不是 ZIP 格式：{file}…"},
    {"TruncatedCentralDirectoryInTender", Door::NewBid,
     [](HostileFiles& t) {
       const std::string bytes = ReadFile(t.sampleTender);
       return t.Write("cut.zbs", bytes.substr(0, LastCentralHeader(bytes) + 20));
     },
     "压缩包已损坏或不是 ZIP 格式：{file}…"},

    // The description: document type declarations are never acted on.
    {"ConfigDoctypeExternalEntity", Door::OpenBid,
     [](HostileFiles& t) {
       return t.BidEdited("xxe.tbt", "config.xml", WithDoctype(ExternalEntity(t.scratch), "&xxe;"));
     },
     ""},
    {"ConfigBillionLaughs", Door::OpenBid,
     [](HostileFiles& t) { return t.BidEdited("laughs.tbt", "config.xml", WithDoctype(kBillionLaughs, "&lol9;")); },
     ""},
    {"TenderConfigExternalEntity", Door::NewBid,
     [](HostileFiles& t) {
       return t.TenderEdited("xxe.zbs", "convert/config.xml", WithDoctype(ExternalEntity(t.scratch), "&xxe;"));
     },
     ""},

    // File links of the description.
    {"LinkWithParent", Door::OpenBid,
     [](HostileFiles& t) { return t.BidEdited("link-parent.tbt", "config.xml", WithLink("/../../../secret.txt")); },
     "标书中的文件路径无效：../../../secret.txt"},
    {"LinkDriveLetter", Door::OpenBid,
     [](HostileFiles& t) { return t.BidEdited("link-drive.tbt", "config.xml", WithLink("/C:/secret.txt")); },
     "标书中的文件路径无效：C:/secret.txt"},
    // Found by fuzzing: accepted at open, refused by every later use of the file.
    {"LinkNetworkPath", Door::OpenBid,
     [](HostileFiles& t) { return t.BidEdited("link-network.tbt", "config.xml", WithLink("//server/share/a.pdf")); },
     "标书中的文件路径无效：//server/share/a.pdf"},
    {"TenderLinkWithParent", Door::NewBid,
     [](HostileFiles& t) {
       return t.TenderEdited("link-parent.zbs", "convert/config.xml", WithLink("/../../secret.txt"));
     },
     "招标文件中的文件路径无效：../../secret.txt\r\n请确认招标文件来源可靠。"},

    // The index of a formal bid.
    {"FormalIndexNamesMissingMember", Door::OpenBid,
     [](HostileFiles& t) { return t.Formal("missing.tbswjm", "missing.stbswjm", std::nullopt); }, kDamagedBid},
    {"FormalIndexNamesParent", Door::OpenBid,
     [](HostileFiles& t) { return t.Formal("parent.tbswjm", "../inner.stbswjm", t.InnerPackage("inner.stbswjm")); },
     kDamagedBid},
    {"FormalIndexNamesBomb", Door::OpenBid,
     [](HostileFiles& t) {
       return t.Formal("bomb.tbswjm", "inner.stbswjm",
                       RawEntry{"inner.stbswjm", std::string(40 * kMB, '\0'), 0, 0, 0, true});
     },
     "压缩包中的文件压缩比异常，可能是恶意构造的压缩包，已拒绝解压：{file} 中的 inner.stbswjm（解压后超过压缩数据的 "
     "500 "
     "倍）"},
    {"VerifyFormalMissingMember", Door::VerifyFormal,
     [](HostileFiles& t) { return t.Formal("missing.tbswjm", "missing.stbswjm", std::nullopt); },
     "内层文件包：missing.stbswjm"},
    {"VerifyFormalBomb", Door::VerifyFormal,
     [](HostileFiles& t) {
       return t.Formal("bomb.tbswjm", "inner.stbswjm",
                       RawEntry{"inner.stbswjm", std::string(40 * kMB, '\0'), 0, 0, 0, true});
     },
     "外层文件包解压：压缩包中的文件压缩比异常，可能是恶意构造的压缩包，已拒绝解压：{file} 中的 "
     "inner.stbswjm（解压后超过"
     "压缩数据的 500 倍）"},

    // Files added to the bid that are not files.
    {"AddFolderNamedPdf", Door::AddFile,
     [](HostileFiles& t) {
       const fs::path folder = t.Incoming("folder.pdf");
       WriteFile(folder / "inside.txt", "a folder, not a PDF");
       return folder;
     },
     "添加文件失败！\r\n无法复制文件：{file}"},
#if !defined(_WIN32)
    {"AddNamedPipe", Door::AddFile,
     [](HostileFiles& t) {
       const fs::path pipe = t.Incoming("pipe.pdf");
       fs::create_directories(pipe.parent_path());
       EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0);
       return pipe;
     },
     "添加文件失败！\r\n无法复制文件：{file}"},
#endif

    // Damaged PDFs given to sealing (and to the viewer's reading).
    {"PdfTruncated", Door::SealPdf,
     [](HostileFiles& t) { return t.DamagedPdf("truncated.pdf", [](std::string& b) { b.resize(b.size() / 2); }); },
     kPdfUnreadable},
    {"PdfXrefLoop", Door::SealPdf,
     [](HostileFiles& t) {
       return t.DamagedPdf("loop.pdf", [](std::string& b) {
         std::smatch root, size;
         std::regex_search(b, root, std::regex("/Root \\d+ 0 R"));
         std::regex_search(b, size, std::regex("/Size \\d+"));
         const std::size_t at = b.size() + 1;
         b += "\nxref\n0 1\n0000000000 65535 f \ntrailer\n<< " + size.str() + " " + root.str() + " /Prev " +
              std::to_string(at) + " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
       });
     },
     kPdfUnreadable},
    {"PdfBogusObjectStream", Door::SealPdf,
     [](HostileFiles& t) {
       const fs::path classic = t.Write("classic.pdf", fixtures::MinimalPdf("Hostile", 2));
       const fs::path streams = t.Incoming("objstm.pdf");
       const auto made =
           test::RunCommand("qpdf --object-streams=generate " + test::Quote(classic) + " " + test::Quote(streams));
       EXPECT_EQ(made.status, 0) << made.output;
       std::string bytes = ReadFile(streams);
       const std::size_t objstm = bytes.find("/ObjStm");
       EXPECT_NE(objstm, std::string::npos);
       const std::size_t data = bytes.find("stream", objstm) + 7;
       for (std::size_t i = 0; i < 24 && data + i < bytes.size(); ++i) bytes[data + i] = 'x';
       return t.Write("objstm.pdf", bytes);
     },
     kPdfUnreadable},
};

std::string CaseName(const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Table, HostileFiles, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace tbm
