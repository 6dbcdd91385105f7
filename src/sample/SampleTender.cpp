// The package description of the sample tender, its seed folder and the tender archive.

#include "sample/SampleTender.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "core/CommUtil.h"
#include "core/Errors.h"
#include "core/Paths.h"
#include "core/zip/Archive.h"
#include "sample/SampleParts.h"

namespace tbm::sample {

namespace fs = std::filesystem;
namespace {

// Creates missing parent folders. Binary mode writes the bytes unchanged on every platform, which
// the byte-for-byte sameness of two runs relies on. The stream check after the write also catches
// a file that could not be opened.
void WriteFile(const fs::path& file, const std::string& content) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw TbmError("无法写入文件“" + PathToUtf8(file) + "”");
}

// Paths of the linked files, relative to `convert`. Their folders are the element names from
// ZBS or TBS down to the element that carries the file: a WJJDX sits in its category's folder,
// the carriers ZBQDWJFJ, ZBJJCGL and TBJJCGL in folders of their own name.
constexpr const char* kBodyPdf = "ZBS/ZBWJ/招标文件正文.pdf";
// The stored name differs from the name the tender shows; SetFileAttrs keeps the shown name in
// fcWjm and the stored one in WJM.
constexpr const char* kContractDoc = "ZBS/ZBWJ/8F3C2A71D0E94B6C9A5E1F07B2D4C386.docx";
constexpr const char* kDrawingPdf = "ZBS/ZBTZ/JZSGT/JS-01.pdf";
constexpr const char* kBillXml = "ZBS/ZBQD/ZBQDWJFJ/ZBQD_LP2026-0317-SG01.xml";
// The tender's and the bid's inspection lists start from the same content (see LinkedSeedFiles)
// but sit in different folders.
constexpr const char* kTenderQuotation = "ZBS/ZBJJCGL/ZBJJCQD.xml";
constexpr const char* kBidQuotation = "TBS/TBJJCGL/TBJJCQD.xml";

// A scratch folder below the system's temporary folder, removed when it goes out of scope.
class ScratchFolder {
 public:
  // A random name that already exists makes create_directory return false, and another name is
  // tried; other filesystem errors throw out of the constructor.
  ScratchFolder() {
    for (;;) {
      path_ = fs::temp_directory_path() / ("tbm-sample-" + NewGuidHex());
      if (fs::create_directory(path_)) break;
    }
  }
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // left behind.
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Copying is forbidden, so exactly one object removes the folder.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Attributes are appended in the order listed, which fixes their order in the written XML.
void AddAttrs(pugi::xml_node node, std::initializer_list<std::pair<const char*, std::string>> attrs) {
  for (const auto& [name, value] : attrs) node.append_attribute(name) = value.c_str();
}

// The file attributes of a file node, in the order the tendering side writes them.
void SetFileAttrs(pugi::xml_node node, const std::string& caption, const std::string& relativePath,
                  const std::string& sourceName, const std::vector<detail::SeedFile>& files) {
  // The path is looked up among the seed files only to take the size of its content for fnWjdx.
  const auto file =
      std::find_if(files.begin(), files.end(), [&](const detail::SeedFile& f) { return f.path == relativePath; });
  // The name after the last '/': "ZBS/ZBTZ/JZSGT/JS-01.pdf" gives "JS-01.pdf".
  const std::string storedName = relativePath.substr(relativePath.rfind('/') + 1);
  // Keeps the dot, so "招标文件正文.pdf" gives ".pdf", written to both WJLX and WJKZM.
  const std::string extension = sourceName.substr(sourceName.rfind('.'));
  AddAttrs(node, {{"MC", caption},
                  {"SFXS", "1"},
                  {"WJM", storedName},
                  {"fcWjm", sourceName},
                  {"WJLJ", "/" + relativePath},
                  {"WJLX", extension},
                  {"fnWjdx", std::to_string(file->content.size())},
                  {"WJKZM", extension}});
}

// TYPE is written only when given; on the bid side the categories pass a file extension such as
// ".pdf" or ".xml".
pugi::xml_node Category(pugi::xml_node parent, const char* name, const char* caption, const char* type = nullptr) {
  pugi::xml_node node = parent.append_child(name);
  node.append_attribute("MC") = caption;
  if (type) node.append_attribute("TYPE") = type;
  return node;
}

// Assembled from pieces so that the section number in the index is kSampleBdbh, the same one the
// project facts and the config carry.
std::string TenderIndexXml() {
  return std::string(R"XML(<?xml version="1.0" encoding="UTF-8"?>
<ZBXX ZBXMBH="ZJLP-ZB-2026-0188" ZBXMMC="临平区星桥小学迁建工程施工招标" BDBH=")XML") +
         kSampleBdbh + R"XML(" FBSJ="2026-12-08T10:15:32Z" TBJZSJ="2026-12-30T09:30:00Z">
  <WJ MC="招标公告" WJM="招标公告.pdf"/>
  <WJ MC="投标文件编制包" WJM="convert/config.xml"/>
</ZBXX>
)XML";
}

// The control price comes from the sample bill's total with its digits grouped, so the notice and
// the bill state the same amount.
std::string TenderNoticePdf() {
  return detail::BuildPdf("Tender Notice ZJLP-ZB-2026-0188",
                          {{"Tender Notice",
                            {"Project: Linping District Xingqiao Primary School Relocation Project (construction).",
                             std::string("Section: ") + kSampleBdbh + ". Control price: CNY " +
                                 detail::GroupDigits(detail::SampleBillAmounts().total) + ".",
                             "Bid documents are obtained and submitted on the public resource trading platform.",
                             "Deadline for bids: 2026-12-30 09:30 (Beijing time)."}}});
}

}  // namespace

namespace detail {

namespace {

// Text for a WordprocessingML run.
std::string XmlText(const std::string& text) {
  // Only &, < and > are escaped: the text goes into element content, where quotes need no
  // escaping.
  std::string escaped;
  for (char c : text) {
    if (c == '&') escaped += "&amp;";
    else if (c == '<') escaped += "&lt;";
    else if (c == '>') escaped += "&gt;";
    else escaped += c;
  }
  return escaped;
}

}  // namespace

// Writes the three parts of a minimal WordprocessingML package to a scratch folder, zips them into
// a .docx there and returns its bytes.
std::string MinimalDocx(const std::string& title, const std::vector<std::string>& paragraphs) {
  const std::string relations = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // w:sz counts half-points, so 36 makes the bold title 18 pt; each later paragraph is one plain
  // run.
  std::string body = "<w:p><w:r><w:rPr><w:b/><w:sz w:val=\"36\"/></w:rPr><w:t>" + XmlText(title) + "</w:t></w:r></w:p>";
  for (const std::string& p : paragraphs) body += "<w:p><w:r><w:t>" + XmlText(p) + "</w:t></w:r></w:p>";
  // The content types, the package relationship pointing at word/document.xml, and the document
  // itself, which is the minimum a word processor needs to open the file.
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
       "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
           relations + "/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
       "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
           body + "</w:body></w:document>"},
  };
  // The archive records each part's modification time: one fixed time keeps the bytes alike.
  const auto fixedTime = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::December / 1 / 2026}});
  ScratchFolder scratch;
  std::vector<std::string> names;
  for (const auto& [name, content] : parts) {
    WriteFile(scratch.path() / name, content);
    // Set after each write, because writing the file would otherwise leave the current time on it.
    fs::last_write_time(scratch.path() / name, fixedTime);
    names.push_back(name);
  }
  const fs::path docx = scratch.path() / "document.docx";
  // Only the listed part names are packed, so document.docx, which is created in the same folder,
  // is not packed into itself.
  ZipFiles(names, scratch.path(), docx, "");
  std::ifstream in(docx, std::ios::binary);
  // The bytes are read back before the function returns; the scratch folder and the .docx in it
  // are removed only after this.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The order here is the order config.xml links the files, which WriteSampleSeed passes on as its
// returned list.
std::vector<SeedFile> LinkedSeedFiles() {
  // Built once and used for both entries, so the tender's and the bid's lists start out identical.
  const std::string quotation = SampleQuotationXml();
  return {
      {kBodyPdf, TenderBodyPdf()},      {kContractDoc, ContractTermsDoc()}, {kDrawingPdf, DrawingNotesPdf()},
      {kBillXml, SampleBillXml(false)}, {kTenderQuotation, quotation},      {kBidQuotation, quotation},
  };
}

}  // namespace detail

std::string SampleConfigXml(const std::string& bslx) {
  // Generated here only so each file node can state the byte size of the content that is actually
  // written.
  const std::vector<detail::SeedFile> files = detail::LinkedSeedFiles();

  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  doc.append_child(pugi::node_comment).set_value(" 电子招标文件投标编制包描述，由招标文件编制工具生成 ");

  // The root's attributes carry the bslx given by the caller; the other values are fixed, so every
  // run writes the same bytes.
  pugi::xml_node root = doc.append_child("QVRDZBS");
  AddAttrs(root, {{"BSLX", bslx},
                  {"BBH", "3.2"},
                  {"ZBWJBH", "ZJLP-ZB-2026-0188"},
                  {"WYBH", "6E0F3B8A-52C4-4D17-9A3E-B1C07D2F58A4"},
                  {"SCSJ", "2026-12-08T10:15:32Z"}});

  pugi::xml_node xmxx = root.append_child("XMXX");
  AddAttrs(xmxx,
           {{"MC", "临平区星桥小学迁建工程施工招标"},
            {"XMBH", kSampleXmbh},
            {"XMMC", kSampleXmmc},
            {"BDBH", kSampleBdbh},
            {"BDMC", kSampleBdmc},
            {"ZBXMBH", "ZJLP-ZB-2026-0188"},
            {"ZBXMMC", "临平区星桥小学迁建工程施工招标"},
            {"ZBLX", "SG"},
            {"ZBR", kSampleZbr},
            {"ZBRLXR", "沈立新"},
            {"ZBRLXRDH", "0571-86231547"},
            {"ZBRFR", "周建华"},
            {"ZBDL", "浙江中诚工程管理咨询有限公司"},
            {"JSDW", kSampleZbr},
            {"JDBM", "杭州市临平区建设工程招标投标管理办公室"},
            {"GQYQ", "540日历天"},
            {"GCDZ", "杭州市临平区星桥街道星桥路以东、规划支路以北"},
            {"ZLYQ", "合格（一次性验收合格）"},
            {"GCGM",
             "总建筑面积约28650平方米，其中地上19820平方米、地下8830平方米；新建教学楼、综合楼、风雨操场及地下车库，"
             "办学规模48班。"},
            {"CJSJ", "2026-12-08T10:15:32Z"},
            {"DQDM", "330113"}});

  // Tender side: categories of documents, the bill of quantities, the inspection list and
  // the evaluation settings (whose children the tree does not show).
  pugi::xml_node zbs = Category(xmxx, "ZBS", "招标文件");
  // Each file node gets a WJLJ that matches the folder path where WriteSampleSeed writes its
  // content.
  pugi::xml_node zbwj = Category(zbs, "ZBWJ", "招标文件正文");
  SetFileAttrs(zbwj.append_child("WJJDX"), "招标文件正文", kBodyPdf, "招标文件正文.pdf", files);
  SetFileAttrs(zbwj.append_child("WJJDX"), "第四章 合同条款及格式", kContractDoc, "第四章 合同条款及格式.docx", files);
  pugi::xml_node zbtz = Category(zbs, "ZBTZ", "招标图纸");
  pugi::xml_node jzsgt = Category(zbtz, "JZSGT", "建筑施工图");
  SetFileAttrs(jzsgt.append_child("WJJDX"), "建施-01 建筑设计总说明", kDrawingPdf, "建施-01 建筑设计总说明.pdf", files);
  pugi::xml_node zbqd = Category(zbs, "ZBQD", "招标工程量清单");
  SetFileAttrs(zbqd.append_child("ZBQDWJFJ"), "招标工程量清单文件", kBillXml, "星桥小学迁建工程招标控制价.xml", files);
  // The tender's inspection list hangs directly below ZBS rather than inside a category.
  SetFileAttrs(zbs.append_child("ZBJJCGL"), "检（监）测清单（招标）", kTenderQuotation, "检（监）测清单.xml", files);
  pugi::xml_node zbsPbcs = Category(zbs, "PBCS", "评标办法");
  AddAttrs(zbsPbcs.append_child("PBBFSM"), {{"MC", "综合评估法（施工总承包）"}, {"CODE", "PBBF01"}});

  // Filing records of the tender; not part of what the bidder sees.
  pugi::xml_node bas = Category(xmxx, "BAS", "备案资料");
  AddAttrs(bas.append_child("BAXX"), {{"MC", "招标文件备案"},
                                      {"BABH", "LPZB-BA-2026-0412"},
                                      {"BARQ", "2026-12-07"},
                                      {"BAJG", "杭州市临平区建设工程招标投标管理办公室"}});

  // Bid side: the skeleton the bidder fills.
  pugi::xml_node tbs = Category(xmxx, "TBS", "投标文件");
  // Written empty, so the attribute is present on the bid side from the start.
  tbs.append_attribute("TBSLX") = "";
  tbs.append_child(pugi::node_comment).set_value(" 投标文件结构由招标人设定 ");
  // A file node with every file attribute present but empty, for the bidder to fill.
  AddAttrs(tbs.append_child("SGTBS"), {{"MC", "投标信息"},
                                       {"SFXS", "1"},
                                       {"WJM", ""},
                                       {"fcWjm", ""},
                                       {"WJLJ", ""},
                                       {"WJLX", ""},
                                       {"fnWjdx", ""},
                                       {"WJKZM", ""}});
  // The bid side's PBCS is created without children.
  Category(tbs, "PBCS", "评标办法");
  pugi::xml_node zxbf = Category(tbs, "ZXBF", "资信标");
  Category(zxbf, "ZXWJ", "资信证明文件", ".pdf");
  pugi::xml_node swbbf = Category(tbs, "SWBBF", "商务标");
  Category(swbbf, "TBH", "投标函", ".pdf");
  Category(swbbf, "GCLQD", "工程量清单", ".xml");
  pugi::xml_node jsbbf = Category(tbs, "JSBBF", "技术标");
  Category(jsbbf, "JSBFM", "技术标封面", ".pdf");
  Category(jsbbf, "JSBWJ", "技术标文件", ".pdf");
  // The bid's own inspection list is edited in place, never deleted or renamed: it carries
  // its file by WJLJ only, so the tree does not treat it as a removable file node.
  pugi::xml_node bidQuotation = tbs.append_child("TBJJCGL");
  SetFileAttrs(bidQuotation, "检（监）测清单及报价", kBidQuotation, "检（监）测清单及报价.xml", files);
  // SetFileAttrs always writes WJM, so it is emptied afterwards; this keeps the attribute and its
  // place in the order.
  bidQuotation.attribute("WJM").set_value("");

  // Data of the trading platform that this program does not use but must keep.
  AddAttrs(root.append_child("KZXX"),
           {{"PTMC", "杭州市公共资源交易中心临平分中心"}, {"PTBM", "330113"}, {"JYPTBB", "2.6.0"}});

  std::ostringstream out;
  // Two-space indentation and an explicit UTF-8 encoding, matching the declaration written at the
  // top.
  doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
  return out.str();
}

std::vector<std::string> WriteSampleSeed(const fs::path& folder, const SampleSeedOptions& options) {
  fs::create_directories(folder);
  std::vector<std::string> links;
  // The linked files are written whatever the options say; PathFromUtf8 turns their UTF-8 paths,
  // some holding Chinese names, into paths for the platform.
  for (const detail::SeedFile& file : detail::LinkedSeedFiles()) {
    WriteFile(folder / PathFromUtf8(file.path), file.content);
    links.push_back(file.path);
  }
  if (options.withConfig) WriteFile(folder / "config.xml", SampleConfigXml(options.bslx));
  // CAInfo.xml is written every time, while config.xml and pbbf.xml depend on the options.
  WriteFile(folder / "CAInfo.xml", SampleCaInfoXml());
  if (options.withPbbf) WriteFile(folder / "pbbf.xml", SamplePbbfXml(options.cur));
  // The list comes from LinkedSeedFiles, so it does not depend on whether config.xml was written.
  return links;
}

std::vector<std::string> WriteSampleTenderFiles(const fs::path& folder, const SampleSeedOptions& options) {
  const std::vector<std::string> links = WriteSampleSeed(folder / "convert", options);
  std::vector<std::string> entries;
  // Existence decides what is packed, so a seed written without config.xml or pbbf.xml simply
  // leaves their entries out.
  for (const char* name : {"config.xml", "CAInfo.xml", "pbbf.xml"})
    if (fs::exists(folder / "convert" / name)) entries.push_back(std::string("convert/") + name);
  // Seed XMLs first, then the linked files, then the two tender-side files; the archive is packed
  // in this order.
  for (const std::string& link : links) entries.push_back("convert/" + link);

  // What the platform puts beside the bid seed: the notice and its own index.
  WriteFile(folder / PathFromUtf8("招标公告.pdf"), TenderNoticePdf());
  // The index is written beside convert, not inside it.
  WriteFile(folder / "zbxx.xml", TenderIndexXml());
  entries.push_back("招标公告.pdf");
  entries.push_back("zbxx.xml");
  return entries;
}

void WriteSampleTender(const fs::path& zbsFile, const std::string& password, const SampleSeedOptions& options) {
  ScratchFolder scratch;
  // The entries are relative to the scratch folder, so the archive holds "convert/..." paths; the
  // scratch folder is removed once the archive is written.
  ZipFiles(WriteSampleTenderFiles(scratch.path(), options), scratch.path(), zbsFile, password);
}

}  // namespace tbm::sample
