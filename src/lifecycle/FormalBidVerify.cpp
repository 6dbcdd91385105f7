/*
 * Reads a formal bid the way the receiving platform does and records every finding as a
 * VerifyCheck, in the order it was made. Run drives Check. Check reads the outer layer's small
 * members (the index and the records) into a scratch folder and opens the inner password from the
 * index. ReadLayers, or ReadWrittenLayers when the caller passes what it just wrote, then measures
 * the remaining members and reads the inner package. CheckInner compares member lists, digests,
 * signatures, sign records, the bidder record and the signer certificates. These steps share the
 * Verifier's collected facts, errors and signers, and scratch folders are removed when Run ends.
 * VerdictOf folds the checks into one verdict.
 */
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>

#include "certificates/CertDevice.h"
#include "certificates/CertFields.h"
#include "certificates/CmsText.h"
#include "core/CertificateRecordKinds.h"
#include "core/CommUtil.h"
#include "core/Errors.h"
#include "core/Gbk.h"
#include "core/Parallel.h"
#include "core/Paths.h"
#include "core/ScopeExit.h"
#include "core/WrittenBytes.h"
#include "core/zip/Archive.h"
#include "core/zip/ArchiveStream.h"
#include "lifecycle/FormalBid.h"
#include "lifecycle/Hashing.h"
#include "workspace/PackageFiles.h"
#include "workspace/WorkspaceSetup.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

// Joins with ", " between items; an empty list gives an empty text.
std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// Drops a trailing CR from each line, so records ended by CR LF compare as written by
// WriteSignRecord. Each line is converted from GBK to UTF-8. A missing file opens as a failed
// stream and yields no lines, which CheckSignRecord reports as incomplete.
std::vector<std::string> ReadLines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(GbkToUtf8(line));
  }
  return lines;
}

// The inner package's members that are kept to be read; the others are only measured.
const std::set<std::string> kInnerKept = {"config.xml", "CAInfo.xml", "config.sign", "tbxy.xml",
                                          "tbxy.sign",  "pbbf.xml",   "pbbf.sign"};

// An entry's byte count and MD5 text, filled either by FactsSink as the entry streams past or by
// FactsOf from a digest taken earlier.
struct EntryFacts {
  std::uint64_t size = 0;
  std::string md5;
};

// The facts of an entry whose content was digested in the read that gave `digest`: they hold
// when the archive's CRC and size for it are that read's, else the digest is not the entry's.
EntryFacts FactsOf(const ArchiveEntryInfo& entry, const FileDigest& digest) {
  // When CRC or size differ, the md5 field carries an explanatory text instead of a digest. That
  // text never equals an index or link MD5, so the later comparisons fail and show it.
  if (entry.crc == digest.crc && entry.size == digest.size) return {entry.size, digest.md5};
  return {entry.size, "（与计算摘要时读到的内容不同）"};
}

// One Verifier serves one verification: Run is called once, and its fields accumulate across the
// steps below.
class Verifier {
 public:
  Verifier(const WorkspaceSetup& setup, CertDevice& key, UserInterface& ui, const OperationControl& control,
           const WrittenFormalBid* written = nullptr)
      : setup_(setup), key_(key), ui_(ui), control_(control), written_(written) {}

  // The scope guard removes every scratch folder even when Check throws. A cancel propagates; any
  // other exception becomes a failed check appended after those already made.
  std::vector<VerifyCheck> Run(const fs::path& formal) {
    // The unpacked copies are only for checking: they go as soon as the checks are done.
    ScopeExit cleanup([this] {
      std::error_code ec;
      for (const auto& folder : scratch_) fs::remove_all(folder, ec);
    });
    try {
      Check(formal);
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& e) {
      Add("读取投标文件", false, e.what());
    }
    return checks_;
  }

 private:
  const ArchiveLimits& Limits() const { return setup_.archiveLimits; }

  // Each call makes a new folder under the setup's temp folder and records it, so Run's cleanup
  // finds it.
  fs::path ScratchFolder() {
    scratch_.push_back(MakeWorkingFolder(setup_.tempDir, "CHK"));
    return scratch_.back();
  }

  // Returns passed, so callers can stop a chain of dependent checks with `if (!Add(...)) return;`.
  bool Add(std::string what, bool passed, std::string detail = {}) {
    VerifyCheck check;
    check.what = std::move(what);
    check.passed = passed;
    check.detail = std::move(detail);
    checks_.push_back(std::move(check));
    return passed;
  }

  // Reads the formal bid and the inner package back and compares each with what was written
  // into it, both at once (each read is bound by its checksum, not by the disk, which holds
  // them in its cache still).
  std::optional<std::string> WrittenDifference(const fs::path& formal) {
    // The shared total is both byte counts added. Each part reports cumulative progress, and the
    // lambda turns it into deltas: reports of 100 then 250 add 100, then 150.
    SharedProgress progress(control_, written_->bytes.Size() + written_->innerBytes.Size());
    auto partOf = [&](std::uint64_t& reported) {
      OperationControl part;
      part.cancel = control_.cancel;
      part.progress = [&progress, &reported](std::uint64_t done, std::uint64_t) {
        progress.Add(done - reported);
        reported = done;
      };
      return part;
    };
    std::uint64_t outerReported = 0, innerReported = 0;
    const OperationControl outerPart = partOf(outerReported), innerPart = partOf(innerReported);
    std::optional<std::string> outer, inner;
    // Both comparisons run at once. The outer difference wins when both differ; an inner one is
    // prefixed to name the inner package.
    RunTogether([&] { inner = written_->innerBytes.DifferenceIn(written_->innerPackage, innerPart); },
                [&] { outer = written_->bytes.DifferenceIn(formal, outerPart); });
    if (outer) return outer;
    if (inner) return "内层文件包" + *inner;
    return std::nullopt;
  }

  // A byte difference from what was written ends the check at once, because nothing read
  // afterwards would describe the written bid.
  void Check(const fs::path& formal) {
    if (written_) {
      const std::optional<std::string> difference = WrittenDifference(formal);
      if (!Add("写入核对", !difference, difference.value_or("与写入的内容逐字节一致"))) return;
    }
    // A .tbswjm name, in any letter case, is the unencrypted copy: its outer layer has no password
    // and its inner password is empty.
    const bool plain = EqualsNoCase(PathToUtf8(formal.extension()), ".tbswjm");
    const std::string outerPassword = plain ? "" : setup_.archivePassword;
    // outer receives the outer layer's kept members; folder receives the inner package's kept
    // members, so both copies of a record member can be compared later.
    const fs::path outer = ScratchFolder();
    const fs::path folder = ScratchFolder();
    // The small members are read first and kept: the index names the inner package and
    // carries its password.
    std::set<std::string> kept(kFormalRecordMembers.begin(), kFormalRecordMembers.end());
    kept.insert(kFormalIndexName);
    auto isKept = [&](const std::string& name) { return kept.count(name) > 0; };
    std::map<std::string, EntryFacts> outerFacts;
    try {
      // The first pass writes only the kept entries, noting their facts. ReadLayers later skips
      // those same names.
      ReadArchiveEntries(formal, outerPassword, FactsSink(outer, isKept, outerFacts), control_, isKept, Limits());
    } catch (const ArchiveError& e) {
      Add("外层文件包解压", false, e.what());
      return;
    }

    auto index = NewXmlDoc("QVRDZBS_PACKAGE");
    const bool indexRead = LoadXmlDoc(*index, outer / kFormalIndexName, false, nullptr);
    XmlNode sub = indexRead ? RootOf(*index).child("SubPackage") : XmlNode();
    const std::string innerName = Attr(sub, "WJM");
    const std::string sealed = Attr(sub, "CustomFilePwd");
    std::optional<std::string> password;
    if (plain) password = "";
    else if (sub && !sealed.empty()) password = OpenPackagePassword(key_, sealed, ui_);
    // The inner package is read only when a password was obtained (empty only for the plain copy)
    // and the index names an inner package. That name must also differ from the kept members
    // already consumed in the first pass.
    const bool innerReadable = password && (plain || !password->empty()) && !innerName.empty() && !isKept(innerName);

    // The rest of the outer layer; the inner package is read out of it as it is decrypted,
    // on a second core, without being written anywhere.
    ReadLayers(formal, outerPassword, innerName, innerReadable ? password : std::nullopt, folder, outerFacts);
    // An outer read error is reported before any index finding, since the index may then be
    // incomplete.
    if (outerError_) {
      Add("外层文件包解压", false, *outerError_);
      return;
    }
    Add("外层文件包解压", true, plain ? "无密码" : "固定密码");

    if (!indexRead) {
      Add("索引 BsPack_all.xml", false, "缺少或无法读取");
      return;
    }
    // SubPkgNum must be the text "1" exactly, and a missing SubPackage fails here too.
    if (!Add("索引 BsPack_all.xml", sub && Attr(RootOf(*index), "SubPkgNum") == "1",
             sub ? "SubPkgNum=" + Attr(RootOf(*index), "SubPkgNum") : "缺少 SubPackage"))
      return;
    // The platform files bids by these identifiers: both must be identifier texts.
    const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    const std::string packageId = Attr(RootOf(*index), "WYBH"), subId = Attr(sub, "WYBH");
    // regex_match needs the whole text to match, and only upper-case hex is accepted.
    Add("索引标识 WYBH", std::regex_match(packageId, guid) && std::regex_match(subId, guid), packageId + " / " + subId);
    auto outerEntries = ListArchiveEntries(formal);
    // The listing must equal FormalOuterMembers(innerName) in order, not just as a set.
    Add("外层成员及顺序", outerEntries == FormalOuterMembers(innerName), Join(outerEntries));

    auto facts = outerFacts.find(innerName);
    // Stops before facts is dereferenced below when the inner package was not among the outer
    // entries.
    if (!Add("内层文件包", facts != outerFacts.end() && !isKept(innerName), innerName)) return;
    const std::string size = std::to_string(facts->second.size);
    // WJDX is compared as decimal text: a 1048576-byte inner package must be indexed as "1048576".
    Add("内层文件包大小 WJDX", Attr(sub, "WJDX") == size, "索引 " + Attr(sub, "WJDX") + "，实际 " + size);
    const std::string innerDigest = facts->second.md5;
    Add("内层文件包摘要 HASHValue", Attr(sub, "HASHValue") == innerDigest,
        "索引 " + Attr(sub, "HASHValue") + "，实际 " + innerDigest);

    // The plain copy must carry no envelope. For any other bid, a missing or empty password stops
    // the checks, because the inner members were not read.
    if (plain) {
      Add("密码信封", sealed.empty(), sealed.empty() ? "不加密副本，无密码" : "不加密副本不应带密码");
    } else if (!Add("密码信封 CustomFilePwd", password && !password->empty(),
                    sealed.empty() ? "为空"
                    : password     ? "已用插入的证书打开"
                                   : "插入的证书无法打开")) {
      return;
    }

    // Inner unpacking errors come after the envelope finding, so a wrong envelope is named before
    // its consequence.
    if (innerError_) {
      Add("内层文件包解压", false, *innerError_);
      return;
    }
    Add("内层文件包解压", true);
    CheckInner(folder, outer);
  }

  // Reads the outer layer's remaining members and, with a password, the inner package at the
  // same time through a pipe. An inner package that cannot be read front to back is unpacked
  // from the formal bid into the scratch folder and read from there instead.
  void ReadLayers(const fs::path& formal, const std::string& outerPassword, const std::string& innerName,
                  const std::optional<std::string>& innerPassword, const fs::path& folder,
                  std::map<std::string, EntryFacts>& outerFacts) {
    // For a bid just written, digests already taken replace re-reading the large members.
    if (written_) {
      ReadWrittenLayers(formal, innerName, innerPassword, folder, outerFacts);
      return;
    }
    auto notYetRead = [&](const std::string& name) { return !outerFacts.count(name); };
    // The remaining outer members are only measured: the keep filter is always false, so nothing
    // is written.
    const EntrySink outerSink = FactsSink(
        folder, [](const std::string&) { return false; }, outerFacts);
    bool streamed = false;
    try {
      // Without a password the inner package is measured as an outer member and not opened.
      if (!innerPassword) {
        ReadArchiveEntries(formal, outerPassword, outerSink, control_, notYetRead, Limits());
        return;
      }
      // ReadNested returns whether the inner package could be read as it was decrypted. The
      // callback reads the inner archive from that byte source and fills innerEntries_ and
      // innerFacts_.
      streamed = ReadNested(
          formal, outerPassword, innerName, outerSink, notYetRead,
          [&](ByteSource& source) {
            try {
              innerEntries_ = ReadArchiveStream(
                  source, innerName, *innerPassword, FactsSink(folder, IsInnerKept, innerFacts_),
                  [&](std::uint64_t) { control_.ThrowIfCancelled(); }, Limits());
            } catch (const NotStreamableError&) {
              throw;
            } catch (const ArchiveError& e) {
              innerError_ = e.what();
            }
          },
          control_, Limits());
    } catch (const ArchiveError& e) {
      outerError_ = e.what();
    }
    // The fallback below runs only when the outer layer read cleanly and the inner package was not
    // streamed.
    if (outerError_ || streamed) return;

    // Read from a file after all: unpack the member, then read it by its directory.
    const fs::path packages = ScratchFolder();
    // Facts from a partial streamed read are cleared so they cannot mix with the second read.
    innerFacts_.clear();
    try {
      // Unpacks only the member named innerName into a fresh scratch folder.
      UnzipAll(
          formal, packages, "*.*", outerPassword, control_, [&](const std::string& name) { return name == innerName; },
          Limits());
      const fs::path innerFile = packages / PathFromUtf8(innerName);
      // The empty filter reads every inner entry, so each gets facts while only the kept names are
      // written.
      ReadArchiveEntries(innerFile, *innerPassword, FactsSink(folder, IsInnerKept, innerFacts_), control_, {},
                         Limits());
      innerEntries_ = ListArchiveEntries(innerFile);
    } catch (const ArchiveError& e) {
      innerError_ = e.what();
    }
  }

  // The layers of a formal bid this program has just written and compared with what it wrote
  // (see WrittenFormalBid): the outer layer's small members were read with the index; the
  // large members of both layers are known by the read that gave their digests, tied to their
  // entries by CRC and size; the inner package's small members are decrypted with the password
  // the envelope gives, which finds a wrong password or envelope.
  void ReadWrittenLayers(const fs::path& formal, const std::string& innerName,
                         const std::optional<std::string>& innerPassword, const fs::path& folder,
                         std::map<std::string, EntryFacts>& outerFacts) {
    control_.ThrowIfCancelled();
    try {
      // Only the inner package's catalogue entry is needed here; the outer small members were read
      // with the index.
      for (const ArchiveEntryInfo& entry : ListArchiveCatalogue(formal))
        if (entry.name == innerName) outerFacts[innerName] = FactsOf(entry, written_->inner);
    } catch (const ArchiveError& e) {
      outerError_ = e.what();
      return;
    }
    if (!innerPassword) return;
    try {
      innerEntries_.clear();
      // The catalogue gives the member order. Large members take their facts from the digests
      // taken while writing, tied to each entry by FactsOf; kept ones are left to the decrypting
      // read below.
      for (const ArchiveEntryInfo& entry : ListArchiveCatalogue(written_->innerPackage)) {
        innerEntries_.push_back(entry.name);
        auto digest = written_->members.find(entry.name);
        if (digest != written_->members.end() && !IsInnerKept(entry.name))
          innerFacts_[entry.name] = FactsOf(entry, digest->second);
      }
      // Decrypting the kept members with the envelope's password fails on a wrong password, which
      // the catalogue alone would not reveal.
      ReadArchiveEntries(written_->innerPackage, *innerPassword, FactsSink(folder, IsInnerKept, innerFacts_), control_,
                         IsInnerKept, Limits());
    } catch (const ArchiveError& e) {
      innerError_ = e.what();
    }
  }

  static bool IsInnerKept(const std::string& name) { return kInnerKept.count(name) > 0; }

  // A sink that notes every entry's size and digest, and writes the entries `keep` names
  // into folder.
  static EntrySink FactsSink(const fs::path& folder, std::function<bool(const std::string&)> keep,
                             std::map<std::string, EntryFacts>& facts) {
    struct State {
      Md5Stream digest;
      std::uint64_t size = 0;
      bool started = false;
      std::ofstream out;
    };
    auto state = std::make_shared<State>();
    return
        [state, folder, keep = std::move(keep), &facts](const std::string& name, const char* data, std::size_t length) {
          if (!data) {
            // An empty entry never delivers data, so its kept file is opened at its end.
            if (!state->started && keep(name)) OpenKept(folder, name, state->out);  // an empty file is kept too
            // Facts are keyed by name; a repeated name overwrites the earlier facts.
            facts[name] = {state->size, state->digest.Finish()};
            state->size = 0;
            state->started = false;
            if (state->out.is_open()) state->out.close();
            return;
          }
          if (!state->started && keep(name)) OpenKept(folder, name, state->out);
          state->started = true;
          state->digest.Update(data, length);
          state->size += length;
          if (state->out.is_open()) state->out.write(data, static_cast<std::streamsize>(length));
        };
  }

  // Only plain file names are kept, inside the folder.
  static void OpenKept(const fs::path& folder, const std::string& name, std::ofstream& out) {
    // A name with directory parts resolves to a file whose name differs from it, so nothing is
    // written and a later load of that member finds it missing.
    auto target = ResolveInside(folder, name);
    if (target && target->filename() == PathFromUtf8(name)) out.open(*target, std::ios::binary | std::ios::trunc);
  }

  // The expected inner order is the files linked from config.xml, then the record members, then
  // tbxy and pbbf pairs when present.
  void CheckInner(const fs::path& folder, const fs::path& outer) {
    auto config = NewXmlDoc("QVRDZBS");
    if (!Add("内层 config.xml", LoadXmlDoc(*config, folder / "config.xml", false, nullptr))) return;
    std::error_code ec;
    std::vector<std::string> expected = RelativeFileLinks(*config);
    expected.insert(expected.end(), kFormalRecordMembers.begin(), kFormalRecordMembers.end());
    for (const char* optional : {"tbxy", "pbbf"}) {
      // Whether tbxy or pbbf is present is judged by its kept file in folder.
      if (!fs::exists(folder / (std::string(optional) + ".xml"), ec)) continue;
      expected.push_back(std::string(optional) + ".xml");
      expected.push_back(std::string(optional) + ".sign");
    }
    const std::vector<std::string>& entries = innerEntries_;
    Add("内层成员及顺序", entries == expected,
        entries == expected ? std::to_string(entries.size()) + " 个文件" : Join(entries));
    // Each record member must be byte-identical in the outer and inner layers.
    for (const std::string& name : kFormalRecordMembers)
      Add("内外层 " + name + " 一致", FileSame(outer / name, folder / name));
    XmlNode bid = RootOf(*config).child("XMXX").child("TBS");
    Add("投标书阶段 TBSLX", Attr(bid, "TBSLX") == "TBS", Attr(bid, "TBSLX"));

    std::vector<XmlNode> linked;
    ListFileNodes(*config, linked);
    // Linked files and sign records go first, because their signatures fill signerCert_ and
    // signers_, which the bidder record and certificate checks use.
    for (XmlNode node : linked) CheckLinkedFile(node);
    for (const char* name : {"config", "tbxy", "pbbf"})
      if (fs::exists(folder / (std::string(name) + ".xml"), ec)) CheckSignRecord(folder, name);
    CheckBidderRecord(folder);
    for (const std::string& signer : signers_) CheckSignerCertificate(signer);
  }

  // The platform trusts a signature only while its certificate is valid and, where the CAs
  // are known, issued under one of them.
  void CheckSignerCertificate(const std::string& signerBase64) {
    // A signer whose text does not decode to a certificate gets no certificate checks.
    X509Ptr cert = CertFromBase64(signerBase64);
    if (!cert) return;
    const std::string holder = DnValue(SubjectText(cert.get()), "CN");
    const CertPeriod period = CertValidityNow(cert.get());
    const std::string span = period.notBefore + " 至 " + period.notAfter + "（UTC）";
    // period.now is 0 inside the validity period, negative before it and positive after it.
    Add("签名证书有效期 " + holder, period.now == 0,
        period.now < 0   ? "尚未生效：" + span
        : period.now > 0 ? "已过期：" + span
                         : span);
    const fs::path trusted = key_.TrustedCAFile();
    if (trusted.empty()) {
      // Recorded as not checked, with kind CertificateChain, so VerdictOf can name it or fail it;
      // passed is true only because unchecked findings carry no result.
      checks_.push_back({"签名证书链 " + holder, true, "未检查：没有设置受信任的CA证书文件（CAINFO/TrustedCAFile）",
                         false, VerifyCheck::Kind::CertificateChain, "证书链：未设置受信任的CA"});
      return;
    }
    const ChainResult chain = CheckCertChain(cert.get(), trusted);
    Add("签名证书链 " + holder, chain.trusted,
        chain.trusted ? "已验证至受信任的CA：" + chain.detail : chain.detail + "（" + PathToUtf8(trusted) + "）");
    // Add always records Content, so the kind is changed afterwards.
    checks_.back().kind = VerifyCheck::Kind::CertificateChain;
  }

  // Missing either file gives false; the four-iterator equal also requires equal lengths.
  static bool FileSame(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::istreambuf_iterator<char> ia(fa), ib(fb), end;
    return std::equal(ia, end, ib, end);
  }

  // A signature over the digest text, made by the same certificate as every other one.
  std::string CheckSignature(const std::string& signature, const std::string& digest) {
    std::string signer;
    if (!key_.VerifySignature(signature, digest, signer)) return "签名无效";
    if (std::find(signers_.begin(), signers_.end(), signer) == signers_.end()) signers_.push_back(signer);
    if (signerCert_.empty()) signerCert_ = signer;
    if (signer != signerCert_) return "签名证书与其他文件不同";
    return {};
  }

  // One leading slash is dropped from WJLJ: "/doc/a.pdf" is looked up as "doc/a.pdf".
  void CheckLinkedFile(XmlNode node) {
    const std::string link = Attr(node, "WJLJ");
    const std::string what = "文件 " + link;
    auto facts = innerFacts_.find(link.empty() ? link : link.substr(link[0] == '/' ? 1 : 0));
    if (facts == innerFacts_.end()) {
      Add(what, false, "内层文件包中缺少该文件");
      return;
    }
    const std::string size = std::to_string(facts->second.size);
    const std::string digest = facts->second.md5;
    std::string problem;
    // Size is checked before MD5, and the signature is checked only when both match. It is
    // verified over the index's MD5 text.
    if (Attr(node, "fnWjdx") != size) problem = "大小 fnWjdx=" + Attr(node, "fnWjdx") + "，实际 " + size;
    else if (Attr(node, "MD5") != digest) problem = "摘要 MD5=" + Attr(node, "MD5") + "，实际 " + digest;
    else problem = CheckSignature(Attr(node, "QMXX"), Attr(node, "MD5"));
    Add(what, problem.empty(), problem.empty() ? "MD5 " + digest + "，签名有效" : problem);
  }

  // The expected layout mirrors WriteSignRecord: the file name, "MD5 = " with the digest, "sign =
  // ", then the signature on the fourth line. A name with no inner facts is checked against an
  // empty digest.
  void CheckSignRecord(const fs::path& folder, const std::string& name) {
    const std::string file = name + ".xml";
    const std::string what = "签名文件 " + name + ".sign";
    auto lines = ReadLines(folder / (name + ".sign"));
    const std::string digest = innerFacts_.count(file) ? innerFacts_[file].md5 : std::string();
    std::string problem;
    if (lines.size() < 4) problem = "缺少或不完整";
    else if (lines[0] != file) problem = "第一行应为 " + file;
    else if (lines[1] != "MD5 = " + digest) problem = "摘要与 " + file + " 不符";
    else if (lines[2] != "sign = ") problem = "第三行应为 \"sign = \"";
    else problem = CheckSignature(lines[3], digest);
    Add(what, problem.empty(), problem.empty() ? "签名有效" : problem);
  }

  // An unloadable CAInfo.xml leaves no records, and no valid signature leaves signerCode empty;
  // either way found stays false.
  void CheckBidderRecord(const fs::path& folder) {
    auto records = NewXmlDoc("CA");
    LoadXmlDoc(*records, folder / "CAInfo.xml", false, nullptr);
    std::string signerCode;
    if (auto cert = CertFromBase64(signerCert_))
      signerCode = OwnerCodeFrom(IssuerText(cert.get()), SubjectText(cert.get()), key_.IssuerOU());
    bool found = false;
    for (XmlNode record : RootOf(*records).children()) {
      if (record.type() != pugi::node_element) continue;
      if (!signerCode.empty() && IsBidderSignatureRecord(record, signerCode)) found = true;
    }
    Add("投标人证书记录 CAInfo.xml", found,
        found ? "组织机构代码 " + signerCode : "没有与签名证书 (" + signerCode + ") 相符的投标人签名证书记录");
  }

  const WorkspaceSetup& setup_;
  CertDevice& key_;
  UserInterface& ui_;
  const OperationControl& control_;
  const WrittenFormalBid* written_;
  std::vector<VerifyCheck> checks_;
  // The first signer's certificate text; every other signature must match it.
  std::string signerCert_;
  std::vector<std::string> signers_;  // every certificate that signed, in order of appearance
  std::vector<fs::path> scratch_;
  // Inner entries' facts by entry name, filled by FactsSink or FactsOf.
  std::map<std::string, EntryFacts> innerFacts_;
  // Inner entry names in archive order, compared against the expected list in CheckInner.
  std::vector<std::string> innerEntries_;
  std::optional<std::string> outerError_, innerError_;
};

}  // namespace

std::vector<VerifyCheck> VerifyFormalBid(const fs::path& formalBid, const WorkspaceSetup& setup, CertDevice& key,
                                         UserInterface& ui, const OperationControl& control) {
  return Verifier(setup, key, ui, control).Run(formalBid);
}

std::vector<VerifyCheck> CheckWrittenFormalBid(const fs::path& formalBid, const WrittenFormalBid& written,
                                               const WorkspaceSetup& setup, CertDevice& key, UserInterface& ui,
                                               const OperationControl& control) {
  // Either record of the writing that cannot be compared sends the whole verification down the
  // full read.
  if (!written.bytes.Comparable() || !written.innerBytes.Comparable())
    return VerifyFormalBid(formalBid, setup, key, ui, control);
  return Verifier(setup, key, ui, control, &written).Run(formalBid);
}

// A left-out check fails only when chainRequired is set and it is a chain check; its reason is
// named once. With ten checks and one chain left out, the result passes with that reason appended,
// and fails with "失败 1 项" when the chain is required. An empty list never passes.
VerifyVerdict VerdictOf(const std::vector<VerifyCheck>& checks, bool chainRequired) {
  VerifyVerdict verdict;
  int failures = 0;
  for (const VerifyCheck& check : checks) {
    if (check.checked) {
      failures += !check.passed;
      continue;
    }
    failures += chainRequired && check.kind == VerifyCheck::Kind::CertificateChain;
    if (std::find(verdict.leftOut.begin(), verdict.leftOut.end(), check.leftOut) == verdict.leftOut.end())
      verdict.leftOut.push_back(check.leftOut);
  }
  verdict.passed = failures == 0 && !checks.empty();
  verdict.text = failures         ? "校验未通过，失败 " + std::to_string(failures) + " 项"
                 : checks.empty() ? std::string("校验未通过：没有可检查的内容")
                                  : std::string("校验通过");
  if (!verdict.leftOut.empty()) {
    std::string named;
    for (const std::string& gap : verdict.leftOut) named += (named.empty() ? "" : "；") + gap;
    verdict.text += "（未检查" + named + "）";
  }
  return verdict;
}

}  // namespace tbm
