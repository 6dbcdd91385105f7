// Writes the seed corpus of the fuzz targets into FOLDER/<target>/, from the sample tender and
// the test fixtures: small archives with and without the archive password, the sample's
// package descriptions, a formal bid generated from the sample with the fuzz key, bills of
// quantities, and PDFs with and without seals.
//   tbm-fuzz-seeds FOLDER
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzKey.h"
#include "certificates/SealPicture.h"
#include "core/XmlUtil.h"
#include "core/zip/Archive.h"
#include "editors/BidInformation.h"
#include "fixtures/SampleTender.h"
#include "lifecycle/Conversion.h"
#include "lifecycle/DeviceKeys.h"
#include "lifecycle/FormalBid.h"
#include "support/SampleBids.h"
#include "support/ScriptedUserInterface.h"
#include "viewers/PdfSealer.h"
#include "workspace/BidSession.h"
#include "workspace/ContentTree.h"

using namespace tbm;
namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, so nested names such as 数据/b.xml can be written, and opens in
// binary so the bytes land unchanged.
void Write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// The plain and locked archives hold the same three files, so the two seeds differ only in their
// password; one.zip gives a single-entry case.
void ArchiveSeeds(const fs::path& scratch, const fs::path& out) {
  const fs::path files = scratch / "archive-files";
  Write(files / "a.txt", std::string(300, 'a') + "\n");
  Write(files / "数据/b.xml", "<?xml version=\"1.0\"?><R A=\"1\"><S/></R>");
  std::string noise;
  // Bytes that compress poorly, each below 251: i = 1 gives 7919 % 251 = 138, i = 2 gives 15838 %
  // 251 = 25.
  for (int i = 0; i < 200; ++i) noise += static_cast<char>((i * 7919) % 251);
  Write(files / "c.bin", noise);
  const std::vector<std::string> all = {"a.txt", "数据/b.xml", "c.bin"};
  ZipFiles(all, files, out / "plain.zip", "");
  ZipFiles(all, files, out / "locked.zip", fixtures::kTenderPassword);
  ZipFiles({"a.txt"}, files, out / "one.zip", "");
}

// Two descriptions come from the fixture; the third is the config.xml unpacked from the sample
// tender with the tender password.
void PackageSeeds(const fs::path& tbt, const fs::path& scratch, const fs::path& out) {
  Write(out / "sample-config.xml", fixtures::SampleConfigXml());
  Write(out / "prequalification-config.xml", fixtures::SampleConfigXml("2"));
  const fs::path unpacked = scratch / "bid";
  UnzipAll(tbt, unpacked, "*.*", fixtures::kTenderPassword);
  // Overwriting lets the tool run again into the same FOLDER without copy_file throwing.
  fs::copy_file(unpacked / "config.xml", out / "bid-config.xml", fs::copy_options::overwrite_existing);
}

// The sample made into a bid ready for sealing the way a bidder makes it, then generated.
void FormalSeeds(const WorkspaceSetup& setup, const fs::path& tbt, const fs::path& scratch, const fs::path& out) {
  // The bid is sealed with fuzz::FuzzKey, the key type the formal target also builds.
  fuzz::FuzzKey key;
  ScriptedUserInterface ui;
  BidSession bid(setup, FormalBidKeysOf(key));
  // Each failed step throws, and main turns that into exit code 1 after clearing the scratch
  // folder.
  if (!bid.LoadTBS(tbt, ui)) throw std::runtime_error("the sample bid did not open");
  Write(scratch / "技术标.pdf", fixtures::MinimalPdf("技术标"));
  // The scripted interface answers the file prompt of AddFileToNode from openFiles, so the PDF is
  // queued before that call.
  ui.openFiles.push_back(scratch / "技术标.pdf");
  if (!bid.AddFileToNode(*FindNodeByPath(*bid.Tree(), "TBS/JSBBF/JSBWJ"), ui))
    throw std::runtime_error("the technical bid was not added");
  // The bid information dialog is answered through the same scripted interface.
  const BidInfoDialog confirm = [&](const fs::path& pbbf, const fs::path& record, bool) {
    return test::FillAndConfirmBidInfo(pbbf, record, ui);
  };
  // An empty result from ConvertAndOpen is taken as a failed conversion.
  if (ConvertAndOpen(bid, confirm, ui).empty()) throw std::runtime_error("the sample bid was not converted");
  const auto output = DoGenTBS_v2(bid, key, fuzz::kFuzzPackagePassword, "sealed", false, scratch / "formal.tbs", ui);
  if (!output) throw std::runtime_error("the formal bid was not generated");
  fs::copy_file(output->target, out / "sample.tbs", fs::copy_options::overwrite_existing);
}

void QuantitySeeds(const fs::path& out) {
  Write(out / "sample-bill.xml", fixtures::SampleBillXml());
  Write(out / "bidder-bill.xml", fixtures::SampleBillXml(true));
}

void PdfSeeds(const fs::path& out) {
  Write(out / "minimal.pdf", fixtures::MinimalPdf("seed", 2));
  test::SoftwareKey key("91330110MA2DEMO01X", "杭州示范建设工程有限公司");
  PadesPdfSigner signer(key.PrivateKey(), key.Certificate(), {key.CaCertificate()});
  SealRequest request;
  request.xMm = 40;
  request.yMm = 40;
  request.sealPng = DrawSealPicture("杭州示范建设工程有限公司", {}, 64);
  // The second seal goes on the already sealed file with across set, so the seeds hold no seal,
  // one seal, and a seal added to a sealed file.
  SealPdf(out / "minimal.pdf", out / "sealed.pdf", request, signer);
  request.across = true;
  SealPdf(out / "sealed.pdf", out / "sealed-twice.pdf", request, signer);
}

}  // namespace

// Exits with 2 on wrong usage, 1 when any seed step throws, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tbm-fuzz-seeds FOLDER\n");
    return 2;
  }
  const fs::path out = argv[1];
  // The process id keeps concurrent runs apart; remove_all clears what an earlier process with the
  // same id left behind.
  const fs::path scratch = fs::temp_directory_path() / ("tbm-fuzz-seeds-" + std::to_string(getpid()));
  fs::remove_all(scratch);
  WorkspaceSetup setup;
  setup.userDataDir = scratch / "data";
  setup.tempDir = scratch / "temp";
  // Matches the password the sample tender is locked with, so the workspace can open it.
  setup.archivePassword = fixtures::kTenderPassword;
  fs::create_directories(setup.tempDir);
  try {
    for (const char* target : {"archive", "package", "formal", "quantities", "pdf"})
      fs::create_directories(out / target);
    ArchiveSeeds(scratch, out / "archive");
    // PackageSeeds and FormalSeeds both read this sample, so it must be made before them.
    const fs::path tbt = test::MakeSampleBid(setup, setup.userDataDir);
    PackageSeeds(tbt, scratch, out / "package");
    FormalSeeds(setup, tbt, scratch, out / "formal");
    QuantitySeeds(out / "quantities");
    PdfSeeds(out / "pdf");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "seeds not written: %s\n", e.what());
    fs::remove_all(scratch);
    return 1;
  }
  // The scratch folder is removed on success as well as on failure.
  fs::remove_all(scratch);
  return 0;
}
