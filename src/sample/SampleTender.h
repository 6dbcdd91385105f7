#pragma once
// A realistic published tender (*.zbs) built in code: the construction tender of the
// relocated Xingqiao primary school in Linping, Hangzhou. `tbm-cli sample-tender` (and with
// it `scripts/run`) writes it as the first thing a new user opens; the tests of every part
// of the program start from it.
//
// The archive holds the bid seed folder `convert` (config.xml, CAInfo.xml, pbbf.xml and every
// file that config.xml links) plus a couple of tender-side files outside it. Everything is
// deterministic: two runs write the same bytes, so sizes and digests can be compared.

#include <filesystem>
#include <string>
#include <vector>

namespace tbm::sample {

// Project facts of the sample, for tests that compare against them. The bill of quantities
// carries the section number and name as its project number and name.
inline constexpr const char* kSampleXmbh = "LP2026-0317";
inline constexpr const char* kSampleXmmc = "临平区星桥小学迁建工程";
inline constexpr const char* kSampleBdbh = "LP2026-0317-SG01";
inline constexpr const char* kSampleBdmc = "临平区星桥小学迁建工程施工";
inline constexpr const char* kSampleZbr = "杭州市临平区教育发展服务中心";

// Variants of the seed, for tenders that lack a part or are of the other kind.
struct SampleSeedOptions {
  bool withConfig = true;      // seed without convert/config.xml when false
  bool withPbbf = true;        // seed without convert/pbbf.xml when false
  std::string cur = "PBBF01";  // the root CUR of pbbf.xml
  std::string bslx = "1";      // root BSLX of config.xml ("2" = pre-qualification)
};

// Writes the seed folder (the content of `convert`: folder/config.xml, folder/CAInfo.xml,
// folder/pbbf.xml and the linked files) and returns the linked files' paths relative to the
// folder ("/" separators, UTF-8), in document order of config.xml. The list is the same
// whether or not config.xml itself was written.
std::vector<std::string> WriteSampleSeed(const std::filesystem::path& folder, const SampleSeedOptions& options = {});

// Writes what the tender archive holds into folder: the seed below folder/convert and the
// tender-side files beside it. Returns the archive's entry names ("/" separators, UTF-8), in
// the order they are packed.
std::vector<std::string> WriteSampleTenderFiles(const std::filesystem::path& folder,
                                                const SampleSeedOptions& options = {});

// Writes the whole tender archive, encrypted with the archive password of tender files.
// Throws ArchiveError (or TbmError) when it cannot be written.
void WriteSampleTender(const std::filesystem::path& zbsFile, const std::string& password,
                       const SampleSeedOptions& options = {});

// The seed's XML documents. All are UTF-8 with an XML declaration naming UTF-8.
std::string SampleConfigXml(const std::string& bslx = "1");
std::string SampleCaInfoXml();
std::string SamplePbbfXml(const std::string& cur = "PBBF01");

// The bill of quantities of the Zhejiang province standard whose project number and name
// equal the sample's section. The tender's copy carries the control prices; the bidder's
// copy adds the bid quotation table, as an estimating program exports it for the bid.
std::string SampleBillXml(bool bidderCopy = false);
// The inspection list (root QVRDZPBBJGL) as the tender publishes it: quantities, no prices.
std::string SampleQuotationXml();

// A valid PDF (correct cross-reference offsets) with the title and a few lines drawn in
// Helvetica on every page. Non-ASCII characters of the title are written as '?'.
std::string MinimalPdf(const std::string& title, int pages = 1);
// A word-processor document in RTF (UTF-8 text given, written as RTF escapes); office
// programs open it under a .doc name as well.
std::string MinimalRtf(const std::string& title, const std::vector<std::string>& paragraphs = {});

}  // namespace tbm::sample
