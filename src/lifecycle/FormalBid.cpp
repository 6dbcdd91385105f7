#include "lifecycle/FormalBid.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>

#include "certificates/CertDevice.h"
#include "core/AtomicFile.h"
#include "core/CertificateRecordKinds.h"
#include "core/CommUtil.h"
#include "core/Errors.h"
#include "core/Gbk.h"
#include "core/Paths.h"
#include "core/Resources.h"
#include "core/UserInterface.h"
#include "core/WrittenBytes.h"
#include "core/zip/Archive.h"
#include "lifecycle/Hashing.h"
#include "workspace/BidSession.h"
#include "workspace/PackageFiles.h"

namespace tbm {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Generation writes into the working folder of the open bid. When it stops part-way, this
// puts back what it changed, so a second attempt starts from the same bid and the bid's
// records do not gather a bidder entry per attempt.
class Rollback {
 public:
  Rollback(BidSession& bid) : bid_(bid) {
    bidStage_ = Attr(bid.TBS(), "TBSLX");
    std::vector<XmlNode> nodes;
    ListFileNodes(*bid.FConfigDoc(), nodes);
    for (XmlNode node : nodes) {
      Saved saved{node, {}};
      for (const char* name : {"MD5", "QMXX", "fnWjdx"}) {
        pugi::xml_attribute attr = node.attribute(name);
        saved.attributes.push_back({name, attr ? std::optional<std::string>(attr.value()) : std::nullopt});
      }
      elements_.push_back(std::move(saved));
    }
    std::error_code ec;
    if (fs::exists(bid.FCAInfoFile(), ec)) {
      std::ifstream in(bid.FCAInfoFile(), std::ios::binary);
      records_ = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  void Written(const fs::path& file) { written_.push_back(file); }
  void Commit() { committed_ = true; }
  ~Rollback() {
    if (committed_) return;
    try {
      SetAttr(bid_.TBS(), "TBSLX", bidStage_);
      for (auto& saved : elements_)
        for (auto& [name, value] : saved.attributes) {
          if (value) SetAttr(saved.node, name.c_str(), *value);
          else saved.node.remove_attribute(name.c_str());
        }
      bid_.SaveConfig();
      std::error_code ec;
      if (records_) WriteFileAtomically(bid_.FCAInfoFile(), *records_);
      for (const auto& file : written_) fs::remove(file, ec);
    } catch (...) {
      // Restoring is best effort: the original error is what the person needs to see.
    }
  }

 private:
  struct Saved {
    XmlNode node;
    std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
  };
  BidSession& bid_;
  std::string bidStage_;
  std::vector<Saved> elements_;
  std::optional<std::string> records_;
  std::vector<fs::path> written_;
  bool committed_ = false;
};

struct Signer {
  CertDevice& key;
  UserInterface& ui;
  // The signature text of a digest; nothing when the key could not sign (the person was told).
  std::optional<std::string> Sign(const std::string& digest) {
    auto cert = key.GetSignCert(ui);
    if (!cert) return std::nullopt;
    return key.SignText(*cert, digest, ui);
  }
};

bool WriteSignRecordFor(const fs::path& folder, const std::string& fileName, Signer& signer, Rollback& rollback,
                        const OperationControl& control) {
  const std::string digest = HashFile(folder / fileName, 3, control);
  auto signature = signer.Sign(digest);
  if (!signature) return false;
  fs::path record = folder / (fs::path(fileName).stem().string() + ".sign");
  rollback.Written(record);
  WriteSignRecord(record, fileName, digest, *signature);
  return true;
}

void SaveIndex(const XmlDoc& index, const fs::path& file, UserInterface& ui) {
  SaveXmlDoc(index, file);
  ui.Pause(100ms);
}

// Packs into target as ZipFiles does, telling `written` and `digest` of every byte written
// (the digest is taken from what is written, where it can be). The target is the inner package
// in the working folder: it is read into the formal bid next and removed with the folder, so
// it need not wait for the disk.
void PackRecorded(const std::vector<std::string>& members, const fs::path& folder, const fs::path& target,
                  const std::string& password, const OperationControl& control, WrittenBytes& written,
                  DigestWhileWritten& digest, const KnownCrcs& known) {
  OutputWatch watch;
  watch.written = [&](std::uint64_t at, const char* data, std::size_t size) {
    written.Written(at, data, size);
    digest.Written(at, data, size);
  };
  watch.settled = [&digest](std::uint64_t offset) { digest.Settled(offset); };
  try {
    AtomicFile file(target);
    ZipFiles(members, folder, file, password, control, watch, known);
    file.Commit(AtomicFile::Durability::Scratch);
  } catch (const FileWriteError& e) {
    throw ArchiveError({ErrorKind::ArchiveUnwritable, PathToUtf8(target), {}, e.Cause()});
  }
}

// Packs the outer layer into pending as ZipFiles does, recording what is written for the
// check after writing. The formal bid waits for the disk before it takes its name: what is
// written is sent on to the disk as it goes, so that that wait is short.
void PackOuterLayer(const std::vector<std::string>& members, const fs::path& folder, AtomicFile& pending,
                    const std::string& password, const OperationControl& control, WrittenBytes& written,
                    const KnownCrcs& known) {
  constexpr std::uint64_t kWriteBackStep = 64 * 1024 * 1024;
  std::uint64_t sent = 0;
  OutputWatch watch;
  watch.written = [&](std::uint64_t at, const char* data, std::size_t size) {
    written.Written(at, data, size);
    if (at + size < sent + kWriteBackStep) return;
    pending.StartWritingBack();
    sent = at + size;
  };
  ZipFiles(members, folder, pending, password, control, watch, known);
}

// Returns the inner package's size and digest: as taken while it was written, else read.
FileDigest DescribeInnerPackage(XmlNode sub, const std::string& guid, const char* caption, const fs::path& inner,
                                DigestWhileWritten& whileWritten, const std::string& sealed,
                                const OperationControl& control) {
  std::optional<FileDigest> taken = whileWritten.Result();
  FileDigest digest = taken ? std::move(*taken) : DigestFile(inner, control);
  SetAttr(sub, "WYBH", guid);
  SetAttr(sub, "MC", caption);
  SetAttr(sub, "WJM", PathToUtf8(inner.filename()));
  SetAttr(sub, "WJKZM", PathToUtf8(inner.extension()));
  SetAttr(sub, "WJDX", static_cast<long long>(digest.size));
  SetAttr(sub, "HASHValue", digest.md5);
  SetAttr(sub, "CustomFilePwd", sealed);
  return digest;
}

// The entry name a linked file has in the inner package.
std::string MemberName(XmlNode linked) {
  std::string link = Attr(linked, "WJLJ");
  if (!link.empty() && (link[0] == '/' || link[0] == '\\')) link.erase(0, 1);
  return link;
}

// A formal bid written beside its name, under a hidden name that keeps its extension (the
// checks read a .tbswjm without passwords), so that it can be checked before it takes its name.
std::unique_ptr<AtomicFile> PendingFormalBid(const fs::path& target) {
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  return std::make_unique<AtomicFile>(target, AtomicFile::Method::NamedPartial);
}

void MoveIntoPlace(AtomicFile& pending) {
  try {
    pending.Commit();
  } catch (const FileWriteError& e) {
    throw TbmError({ErrorKind::FormalBidUnwritable, PathToUtf8(pending.Target()), {}, e.Cause()});
  }
}

std::string CheckFailureText(const std::vector<VerifyCheck>& checks) {
  constexpr int kListed = 8;
  std::string text = "生成的正式投标书未通过校验，已停止生成，未写入正式投标书。\r\n未通过的检查：";
  int failed = 0;
  for (const auto& check : checks) {
    if (check.passed || !check.checked) continue;
    if (++failed <= kListed) text += "\r\n" + check.what + (check.detail.empty() ? "" : "：" + check.detail);
  }
  if (failed > kListed) text += "\r\n……共 " + std::to_string(failed) + " 项";
  return text + "\r\n投标书已恢复到生成前的状态，原有文件未被改动。";
}

}  // namespace

void WriteSignRecord(const fs::path& record, const std::string& signedName, const std::string& digest,
                     const std::string& signature) {
  try {
    WriteFileAtomically(
        record, Utf8ToGbk(signedName + "\r\n" + "MD5 = " + digest + "\r\n" + "sign = \r\n" + signature + "\r\n"));
  } catch (const FileWriteError&) {
    throw TbmError({ErrorKind::SignRecordUnwritable, PathToUtf8(record)});
  }
}

fs::path ProposedFormalBidName(const BidSession& bid) {
  return FormalNameFromSeal(bid.FTBSFile(), bid.Setup().userDataDir, true, bid.Prequalification());
}

std::optional<FormalBidOutput> DoGenTBS_v2(BidSession& bid, CertDevice& key, const std::string& packagePassword,
                                           const std::string& sealedPassword, bool plainCopy,
                                           const fs::path& proposedTarget, UserInterface& ui,
                                           const OperationControl& control) {
  bid.EnsureAllExtracted(control);
  const fs::path work = bid.FWorkDir();
  const std::string base = PathToUtf8(proposedTarget.stem());
  const fs::path inner = work / PathFromUtf8(base + ".stbs");
  const fs::path plainInner = work / PathFromUtf8(base + "(不加密).stbswjm");

  auto ownerCode = key.GetCertOwnerCode(ui);
  auto ownerName = ownerCode ? key.GetCertOwnerName(ui) : std::nullopt;
  auto issuerName = ownerName ? key.GetCertIssuerName(ui) : std::nullopt;
  if (!issuerName) return std::nullopt;

  WaitingWindow waiting(ui, "生成标书", "正在生成投标书，请等待...");
  Rollback rollback(bid);
  Signer signer{key, ui};

  std::vector<XmlNode> linked;
  ListFileNodes(*bid.FConfigDoc(), linked);
  std::vector<fs::path> linkedFiles;
  std::uint64_t content = 0;
  for (XmlNode node : linked) {
    auto file = bid.LinkedFile(node);
    if (!file) throw TbmError({ErrorKind::FileLinkInvalid, {}, Attr(node, "WJLJ")});
    linkedFiles.push_back(*file);
    content += FileSizeOf(*file);
  }
  // Digests, the inner package, the outer layer and its check (and the same again for the copy).
  ProgressSteps steps(control, content * (plainCopy ? 7 : 4));

  const fs::path indexFile = work / kFormalIndexName;
  rollback.Written(indexFile);
  SaveXmlResource(indexFile, "BSPACK");
  auto index = NewXmlDoc("QVRDZBS_PACKAGE");
  LoadXmlDoc(*index, indexFile, true, &ui);
  XmlNode indexRoot = RootOf(*index);
  SetAttr(indexRoot, "WYBH", NewGuidText());
  SetAttr(indexRoot, "SubPkgNum", "0");
  SaveXmlDoc(*index, indexFile);

  auto records = NewXmlDoc("CA");
  LoadXmlDoc(*records, bid.FCAInfoFile(), true, &ui);
  XmlNode record = RootOf(*records).append_child("CAINFO");
  SetAttr(record, "SZZSLX", "1");
  SetAttr(record, "SZZSFWGS", *issuerName);
  SetAttr(record, kCertHolderAttr, RecordCode(CertHolder::Bidder));
  SetAttr(record, "ZSBH", "");
  SetAttr(record, "QYDM", *ownerCode);
  SetAttr(record, "QYMC", *ownerName);
  SetAttr(record, kCertKindAttr, RecordCode(CertKind::Signature));
  SaveXmlDoc(*records, bid.FCAInfoFile());

  SetAttr(bid.TBS(), "TBSLX", "TBS");
  // One read of each file gives its digest and the CRC that ties the digest to the entry that
  // will hold the file; the check after writing relies on it.
  const std::vector<FileDigest> digests = DigestFiles(linkedFiles, steps.Next(content));
  std::map<std::string, FileDigest> memberDigests;
  for (size_t i = 0; i < linked.size(); ++i) {
    auto signature = signer.Sign(digests[i].md5);
    if (!signature) return std::nullopt;
    SetAttr(linked[i], "MD5", digests[i].md5);
    SetAttr(linked[i], "QMXX", *signature);
    SetAttr(linked[i], "fnWjdx", static_cast<long long>(digests[i].size));
    memberDigests[MemberName(linked[i])] = digests[i];
  }
  bid.SaveConfig();
  ui.Pause(500ms);

  if (!WriteSignRecordFor(work, "config.xml", signer, rollback, control)) return std::nullopt;
  std::vector<std::string> members = RelativeFileLinks(*bid.FConfigDoc());
  members.insert(members.end(), kFormalRecordMembers.begin(), kFormalRecordMembers.end());
  std::error_code ec;
  for (const char* optional : {"tbxy.xml", "pbbf.xml"}) {
    if (!fs::exists(work / optional, ec)) continue;
    if (!WriteSignRecordFor(work, optional, signer, rollback, control)) return std::nullopt;
    members.push_back(optional);
    members.push_back(fs::path(optional).stem().string() + ".sign");
  }

  // The digests' read gave each file's CRC, which the encrypted entries need ahead of their
  // data; the packing refuses a file whose bytes no longer give it.
  KnownCrcs memberCrcs;
  for (const auto& [name, digest] : memberDigests) memberCrcs[name] = digest.crc;
  rollback.Written(inner);
  WrittenBytes innerWritten, plainInnerWritten;
  DigestWhileWritten innerDigestTaken, plainInnerDigestTaken;
  PackRecorded(members, work, inner, packagePassword, steps.Next(content), innerWritten, innerDigestTaken, memberCrcs);
  if (plainCopy) {
    rollback.Written(plainInner);
    PackRecorded(members, work, plainInner, "", steps.Next(content), plainInnerWritten, plainInnerDigestTaken, {});
  }

  const std::string packageGuid = NewGuidText();
  XmlNode sub = indexRoot.child("SubPackage");
  if (!sub) sub = indexRoot.append_child("SubPackage");
  const FileDigest innerDigest =
      DescribeInnerPackage(sub, packageGuid, "投标文件包", inner, innerDigestTaken, sealedPassword, control);
  SetAttr(indexRoot, "SubPkgNum", "1");
  SaveIndex(*index, indexFile, ui);

  fs::path target = proposedTarget;
  if (fs::exists(proposedTarget, ec)) {
    MsgFlags question{MsgIcon::Question, MsgButtons::YesNo, false, MsgResult::No};
    if (ui.ShowMsgBox("标书文件已存在，是否覆盖？", "确认覆盖", question) != MsgResult::Yes)
      target = MakeUniqueFileName(proposedTarget);
  }
  // Each file is written beside its name and checked there; it takes its name only when every
  // check passed, so a failed check neither leaves a formal bid that looks good nor costs an
  // earlier one the person agreed to replace.
  FormalBidOutput output{target, {}, inner, {}};
  // What is written is recorded as it is written, so that the check after writing can compare
  // the file with it instead of decrypting both layers again.
  const std::unique_ptr<AtomicFile> pending = PendingFormalBid(target);
  WrittenBytes written;
  PackOuterLayer(FormalOuterMembers(PathToUtf8(inner.filename())), work, *pending, bid.Setup().archivePassword,
                 steps.Next(content), written, {{PathToUtf8(inner.filename()), innerDigest.crc}});
  std::unique_ptr<AtomicFile> pendingCopy;
  WrittenBytes writtenCopy;
  std::optional<FileDigest> plainDigest;
  if (plainCopy) {
    output.plainCopy = MakeUniqueFileName(target.parent_path() / PathFromUtf8(base + "(不加密).tbswjm"));
    pendingCopy = PendingFormalBid(output.plainCopy);
    plainDigest =
        DescribeInnerPackage(sub, packageGuid, "投标文件包(不加密)", plainInner, plainInnerDigestTaken, "", control);
    SetAttr(indexRoot, "SubPkgNum", "1");
    SaveIndex(*index, indexFile, ui);
    ZipFiles(FormalOuterMembers(PathToUtf8(plainInner.filename())), work, *pendingCopy, "", steps.Next(content),
             writtenCopy);
  }

  output.checks =
      CheckWrittenFormalBid(pending->FinishedPath(), {written, innerWritten, inner, innerDigest, memberDigests},
                            bid.Setup(), key, ui, steps.Next(content));
  if (plainCopy) {
    const WrittenFormalBid copy{writtenCopy, plainInnerWritten, plainInner, *plainDigest, memberDigests};
    for (VerifyCheck check :
         CheckWrittenFormalBid(pendingCopy->FinishedPath(), copy, bid.Setup(), key, ui, steps.Next(content))) {
      check.what = "不加密副本：" + check.what;
      output.checks.push_back(std::move(check));
    }
  }
  if (!VerdictOf(output.checks).passed) {
    ui.ShowMsgBox(CheckFailureText(output.checks), "生成失败", ErrorFlags());
    return std::nullopt;  // the rollback removes the files and puts the working folder back
  }
  // The copy never replaces anything (its name is a free one), so it goes first.
  if (plainCopy) MoveIntoPlace(*pendingCopy);
  try {
    MoveIntoPlace(*pending);
  } catch (...) {
    std::error_code ec;
    if (plainCopy) fs::remove(output.plainCopy, ec);
    throw;
  }
  ui.Pause(500ms);
  rollback.Commit();
  return output;
}

std::optional<FormalBidOutput> GenerateFormalBidFiles(BidSession& bid, CertDevice& key, const fs::path& proposedTarget,
                                                      bool plainCopy, UserInterface& ui,
                                                      const OperationControl& control) {
  const char* question =
      "请确认是否已经响应招标文件的要求进行上传各部分投标编制内容，以及是否对必要文件进行电子签章。\r\n是否继续生成？";
  if (ui.ShowMsgBox(question, "确认", YesNoFlags()) != MsgResult::Yes) return std::nullopt;
  // Without the key nothing can be signed: that is what the person hears, once. A cancelled
  // PIN question stops quietly; other failures the device has told.
  switch (key.Open(ui)) {
    case KeyResult::Done: break;
    case KeyResult::NoKey: ui.ShowMsgBox(kMsgSignCertFailed, kCaptionSignCert, CertWarningFlags()); return std::nullopt;
    case KeyResult::Cancelled:
    case KeyResult::Failed: return std::nullopt;
  }
  const std::string password = NewPackagePassword();
  const std::string sealed = SealPackagePassword(key, password, ui).value_or("");
  if (sealed.empty()) {
    // An inner package whose password cannot be recovered would be a bid nobody can open.
    ui.ShowMsgBox("无法用数字证书加密投标文件密码，已停止生成。\r\n请确认已插入本单位的数字证书后重试。", "生成失败",
                  ErrorFlags());
    return std::nullopt;
  }
  return DoGenTBS_v2(bid, key, password, sealed, plainCopy, proposedTarget, ui, control);
}

bool FinishGeneration(BidSession& bid, const FormalBidOutput& output, UserInterface& ui,
                      const OperationControl& control) {
  bid.MarkSaved();
  // What the checks could not cover is said with the success, so that the bidder does not take
  // an unchecked certificate chain for a checked one.
  const VerifyVerdict verdict = VerdictOf(output.checks);
  if (verdict.leftOut.empty()) ui.ShowMsgBox("生成成功！", "提示", InfoFlags());
  else ui.ShowMsgBox("生成成功！\r\n" + verdict.text, "提示", {MsgIcon::Warning, MsgButtons::Ok, true, MsgResult::Ok});
  ui.Pause(500ms);
  ui.RevealFile(output.target);
  if (!output.plainCopy.empty()) ui.RevealFile(output.plainCopy);
  return bid.LoadTBS(output.target, ui, control);
}

}  // namespace tbm
