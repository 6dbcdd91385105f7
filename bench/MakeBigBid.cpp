// Builds a large editable bid for the benchmarks and the crash trials: the sample bid plus
// PDF-like incompressible files of 1 to 20 MB, a few office files and a bill-of-quantities XML
// (50 MB and 3 MB each from a 200 MB bid up, a quarter and a 64th of a smaller one), all
// linked from config.xml the way added files are.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/AppContext.h"
#include "core/CommUtil.h"
#include "core/Paths.h"
#include "core/XmlUtil.h"
#include "core/zip/Archive.h"
#include "fixtures/SampleTender.h"
#include "lifecycle/NewBid.h"
#include "support/ScriptedUserInterface.h"
#include "workspace/PackageFiles.h"
#include "workspace/WorkspaceSetup.h"

namespace fs = std::filesystem;
using namespace tbm;

namespace {

// A xorshift step on 64 bits; the state must start nonzero, since shifts and xors map zero to zero
// forever.
struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// Writes a 9-byte "%PDF-1.4\n" header (already counted in written), then random words in 1 MiB
// blocks (1 << 17 words of 8 bytes), cutting the last block so the file is exactly size bytes; a
// size under 9 still leaves the 9-byte header. Random bytes keep the zip from shrinking the file.
void WriteRandomFile(const fs::path& file, std::uint64_t size, Random& random) {
  std::ofstream out(file, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);
  out << "%PDF-1.4\n";
  std::uint64_t written = 9;
  while (written < size) {
    for (auto& word : block) word = random.Next();
    // The smaller of what is still missing and one block's byte count, e.g. 2.5 MiB left gives a
    // full 1 MiB block.
    std::uint64_t n = std::min<std::uint64_t>(size - written, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

// Writes head, rows numbered from 0 (each row text, its number and a closing "/>), then tail. A
// row is written while written + tail is still under size, so the file can pass size by up to one
// row. For example, with head 10, tail 5, rows of 30 and size 100, three rows are written and the
// file is 105 bytes.
void WriteTextFile(const fs::path& file, std::uint64_t size, const std::string& head, const std::string& row,
                   const std::string& tail) {
  std::ofstream out(file, std::ios::binary);
  out << head;
  std::uint64_t written = head.size(), i = 0;
  while (written + tail.size() < size) {
    std::string line = row + std::to_string(i++) + "\"/>\n";
    out << line;
    written += line.size();
  }
  out << tail;
}

// Adds a WJJDX entry whose stored name is a fresh GUID plus ext. WJLJ is folderLink plus that
// name, which place turns into the path to write. fnWjdx starts at 0 and gets the real size once
// every file exists.
void Link(XmlNode category, const std::string& folderLink, const fs::path& work, const std::string& ext,
          const std::string& caption) {
  XmlNode element = category.append_child("WJJDX");
  std::string stored = NewGuidHex() + ext;
  SetAttr(element, "MC", caption);
  SetAttr(element, "SFXS", "1");
  SetAttr(element, "WJM", stored);
  SetAttr(element, "fcWjm", caption + ext);
  SetAttr(element, "WJLJ", folderLink + stored);
  SetAttr(element, "WJLX", ext);
  SetAttr(element, "fnWjdx", 0LL);
  SetAttr(element, "WJKZM", ext);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tbm-bench-make-bid OUT.tbt SIZE_MB\n";
    return 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  // SIZE_MB in MiB; a non-number makes std::stoull throw out of main.
  const std::uint64_t target = std::stoull(argv[2]) * 1024 * 1024;
  // The scratch folder sits beside OUT and is emptied first, so nothing left from an earlier run
  // is packaged. It is removed again at the end, but not on the early return 1.
  const fs::path scratch = out.parent_path() / (out.filename().string() + ".make");
  fs::remove_all(scratch);
  const std::unique_ptr<AppContext> app = InitApplication(scratch / "app");
  const WorkspaceSetup setup = WorkspaceSetupOf(*app);
  ScriptedUserInterface ui;
  fixtures::WriteSampleTender(scratch / "t.zbs");
  if (!CreateBidDocument(scratch / "t.zbs", scratch / "base.tbt", setup, ui)) return 1;
  const fs::path work = scratch / "work";
  // Unpacks the new bid with its archive password so that config.xml can be edited and files added
  // beside it.
  UnzipAll(scratch / "base.tbt", work, "*.*", setup.archivePassword);

  auto config = NewXmlDoc("QVRDZBS");
  LoadXmlDoc(*config, work / "config.xml", true, &ui);
  XmlNode tbs = RootOf(*config).child("XMXX").child("TBS");
  XmlNode technical = tbs.child("JSBBF").child("JSBWJ");
  XmlNode credentials = tbs.child("ZXBF").child("ZXWJ");
  XmlNode bill = tbs.child("SWBBF").child("GCLQD");
  // The folders match the folder links that place passes to Link, so each WJLJ resolves to a
  // written file.
  fs::create_directories(work / "TBS/JSBBF/JSBWJ");
  fs::create_directories(work / "TBS/ZXBF/ZXWJ");
  fs::create_directories(work / "TBS/SWBBF/GCLQD");

  // A fixed seed gives the same PDF sizes and bytes for a given SIZE_MB; only the GUID names
  // differ between runs.
  Random random{0x9E3779B97F4A7C15ULL};
  std::uint64_t total = 0;
  // Links a file, then reads the stored name back from the entry just appended (the category's
  // last child) to build the path where its bytes go.
  auto place = [&](XmlNode category, const std::string& folder, const std::string& ext, const std::string& caption) {
    Link(category, "/" + folder + "/", work, ext, caption);
    XmlNode element = category.last_child();
    return work / folder / Attr(element, "WJM");
  };
  // The bill of quantities and a few office documents compress well; the PDFs do not.
  fs::path billFile = place(bill, "TBS/SWBBF/GCLQD", ".xml", "投标工程量清单文件");
  // min(50 MiB, target / 4): a 100 MB bid gets 25 MiB, and a bid of 200 MB or more gets 50 MiB.
  WriteTextFile(billFile, std::min<std::uint64_t>(50ull << 20, target / 4),
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<工程量清单>\n",
                "  <清单项 编码=\"010101001\" 名称=\"平整场地\" 单位=\"m2\" 数量=\"1250.50\" 综合单价=\"3.85\" 序号=\"",
                "</工程量清单>\n");
  total += fs::file_size(billFile);
  for (int i = 0; i < 4; ++i) {
    fs::path doc = place(credentials, "TBS/ZXBF/ZXWJ", ".doc", "资信文件" + std::to_string(i));
    WriteTextFile(doc, std::min<std::uint64_t>(3ull << 20, target / 64), "{\\rtf1\\ansi\n",
                  "\\par 投标人资信证明材料 第", "}\n");
    total += fs::file_size(doc);
  }
  // PDFs of 1 to 20 MiB are added until the total reaches the target.
  for (int i = 0; total < target; ++i) {
    std::uint64_t size = (1 + random.Next() % 20) << 20;
    // No PDF passes the remaining amount by more than 1 MiB, so the bid ends at most 1 MiB over
    // target. For example, 3 MiB left and a draw of 12 MiB gives 4 MiB.
    size = std::min(size, target - total + (1 << 20));
    fs::path pdf = place(technical, "TBS/JSBBF/JSBWJ", ".pdf", "技术标" + std::to_string(i));
    WriteRandomFile(pdf, size, random);
    total += fs::file_size(pdf);
  }
  // Every linked file now exists, so each node's fnWjdx gets the file's real size. A node whose
  // WJLJ does not resolve inside work keeps the value it had.
  std::vector<XmlNode> nodes;
  ListFileNodes(*config, nodes);
  for (XmlNode node : nodes)
    if (auto file = ResolveInside(work, Attr(node, "WJLJ")))
      SetAttr(node, "fnWjdx", static_cast<long long>(FileSizeOf(*file)));
  SaveXmlDoc(*config, work / "config.xml");
  // Packs the files config.xml lists, with the same password, into OUT.
  ZipFiles(PackageFileList(*config, work), work, out, setup.archivePassword);
  fs::remove_all(scratch);
  std::cout << out.string() << "\n";
  return 0;
}
