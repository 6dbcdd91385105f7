#include "workspace/BidSession.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>

#include "core/AppContext.h"
#include "core/AtomicFile.h"
#include "core/CertificateRecordKinds.h"
#include "core/CommUtil.h"
#include "core/Errors.h"
#include "core/FileIdentity.h"
#include "core/Parallel.h"
#include "core/Paths.h"
#include "core/ScopeExit.h"
#include "core/zip/Archive.h"
#include "core/zip/ArchiveStream.h"
#include "core/zip/Catalogue.h"
#include "workspace/BackgroundExtraction.h"
#include "workspace/DocumentTypes.h"
#include "workspace/PackageFiles.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDamagedBid = "标书内容异常，请确保标书文件没被损坏，关闭程序后再打开正确的标书文件。";
constexpr const char* kWrongCertificate = "当前插入的证书和生成标书的证书不一致，无法打开！";
constexpr const char* kNoKey = "未检测到数字证书，无法打开正式投标书！\r\n请插入生成标书时使用的数字证书后重试。";
constexpr const char* kPinCancelled = "已取消输入PIN码，正式投标书未打开。";

// Display name of a file added under a category, by the category's element name.
std::string DisplayNameFor(std::string_view category, const std::string& baseName) {
  if (category == "GCLQD") return "投标工程量清单文件";
  if (category == "TBH") return "投标函文件";
  if (category == "JSBFM") return "技术标封面文件";
  if (category == "JSBWJ") return "技术标文件文件";
  return baseName;
}

std::vector<FileFilter> SaveAsFilters(int type) {
  switch (type) {
    case kTypeTbz: return {{"待签章投标文件", {"*.tbz"}}};
    case kTypeTbs:
    case kTypeZgs: return {{"正式投标文件/资格预审申请文件", {"*.tbs", "*.zgs"}}};
    case kTypeTbswjm: return {{"正式投标文件(不加密)", {"*.tbswjm"}}};
    default: return {{"可编辑投标文件", {"*.tbt"}}};
  }
}

void RefuseWrongCertificate(UserInterface& ui) {
  ui.ShowMsgBox(kWrongCertificate, kAppName, MsgFlags{MsgIcon::None, MsgButtons::Ok, false, MsgResult::Ok});
}

// True when the key answered; otherwise the person hears why it did not, once.
bool KeyAnswered(const KeyReply& reply, UserInterface& ui) {
  switch (reply.status) {
    case KeyReply::Status::Answered: return true;
    case KeyReply::Status::Cancelled: ui.ShowMsgBox(kPinCancelled, "提示", InfoFlags()); break;
    case KeyReply::Status::NoKey:
      ui.ShowMsgBox(kNoKey, "打开标书", MsgFlags{MsgIcon::Warning, MsgButtons::Ok, false, MsgResult::Ok});
      break;
    case KeyReply::Status::Failed: break;  // the device told the person
  }
  return false;
}

// A copy of the document without one of its elements.
std::unique_ptr<XmlDoc> CopyWithout(const XmlDoc& doc, XmlNode element) {
  // The element's place as child positions from the document down.
  std::vector<std::size_t> positions;
  for (XmlNode node = element; node.parent(); node = node.parent()) {
    std::size_t position = 0;
    for (XmlNode sibling = node.previous_sibling(); sibling; sibling = sibling.previous_sibling()) ++position;
    positions.push_back(position);
  }
  auto copy = std::make_unique<XmlDoc>();
  copy->reset(doc);
  XmlNode same = *copy;
  for (auto position = positions.rbegin(); position != positions.rend(); ++position) {
    same = same.first_child();
    for (std::size_t i = 0; i < *position; ++i) same = same.next_sibling();
  }
  same.parent().remove_child(same);
  return copy;
}

// Saving before the open document is closed or replaced; false (the person told why) when it
// could not be written, so the document stays open with its changes.
bool SaveBeforeLeaving(BidSession& bid, UserInterface& ui, const OperationControl& control) {
  if (!bid.CanSave()) return true;  // formal bids are not written back
  try {
    bid.SaveBidPackage(bid.FTBSFile(), control);
  } catch (const CancelledError&) {
    return false;
  } catch (const TbmError& e) {
    ui.ShowMsgBox(e.what(), "保存失败", ErrorFlags());
    return false;
  }
  return true;
}

// The files the program reads as soon as a bid is open (the pages of the project, the
// evaluation method, the technical response, the bid information and the inspection lists),
// besides config.xml: they are extracted before the bid shows.
std::vector<fs::path> FilesReadAtOpen(const XmlDoc& config, const fs::path& folder) {
  std::vector<fs::path> files = {folder / "pbbf.xml", folder / "CAInfo.xml", folder / "tbxy.xml"};
  const XmlNode project = RootOf(config).child("XMXX");
  auto addLink = [&](const std::string& link) {
    const std::string relative = !link.empty() && (link[0] == '/' || link[0] == '\\') ? link.substr(1) : link;
    if (auto file = relative.empty() ? std::nullopt : ResolveInside(folder, relative)) files.push_back(*file);
  };
  for (const char* name : {"SGTBS", "ZBJJCGL", "TBJJCGL"}) {
    const XmlNode element = FindDescendant(project, name);
    if (element) addLink(Attr(element, "WJLJ"));
  }
  // The bid information record where the dialog looks for it before it is linked.
  const XmlNode bidSide = project.child("TBS");
  if (const XmlNode information = FindDescendant(bidSide, "SGTBS"))
    addLink(ReplaceChar(NodePathOf(bidSide, information).names, '\\', '/') + "sgtbs.xml");
  return files;
}

// The catalogue of the file a save just wrote, for the next save to copy from; nothing (the
// next save then copies nothing) unless it holds exactly the entries written: another file may
// have taken the name in the moment since.
std::shared_ptr<const ArchiveCatalogue> CatalogueOfSaved(const fs::path& file, const PackedEntries& made) {
  std::shared_ptr<const ArchiveCatalogue> catalogue;
  try {
    catalogue = ReadArchiveCatalogue(file);
  } catch (const ArchiveError&) {
    return nullptr;
  }
  std::vector<std::string> written = made.copied, read;
  written.insert(written.end(), made.packed.begin(), made.packed.end());
  for (const CatalogueEntry& entry : catalogue->Entries()) read.push_back(entry.name);
  std::sort(written.begin(), written.end());
  std::sort(read.begin(), read.end());
  return written == read ? catalogue : nullptr;
}

void RemoveFolders(std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  folders.clear();
}

}  // namespace

void CopyBidDocument(const fs::path& source, const fs::path& target, const OperationControl& control) {
  std::error_code ec;
  if (fs::equivalent(source, target, ec)) return;  // the file already is the copy asked for
  auto failure = [](ErrorKind kind, const fs::path& file) {
    return ArchiveError({kind, PathToUtf8(file), {}, std::strerror(errno)});
  };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(OpenStdioFile(source, "rb"), &std::fclose);
  if (!in) throw failure(ErrorKind::BidFileUnreadable, source);

  // An earlier file of that name stays whole until the copy is complete.
  try {
    AtomicFile out(target);
    const std::uint64_t total = FileSizeOf(source);
    std::uint64_t done = 0;
    std::vector<char> buffer(1 << 20);
    control.Report(0, total);
    while (std::size_t read = std::fread(buffer.data(), 1, buffer.size(), in.get())) {
      if (std::fwrite(buffer.data(), 1, read, out.Stream()) != read)
        throw failure(ErrorKind::BidFileUnwritable, target);
      done += read;
      control.Report(std::min(done, total), total);
      control.ThrowIfCancelled();
    }
    if (std::ferror(in.get())) throw failure(ErrorKind::BidFileUnreadable, source);
    out.Commit();
  } catch (const FileWriteError& e) {
    throw ArchiveError({ErrorKind::BidFileUnwritable, PathToUtf8(target), {}, e.Cause()});
  }
}

BidSession::BidSession(WorkspaceSetup setup, FormalBidKeys keys, QuantityChecks checks)
    : setup_(std::move(setup)), keys_(std::move(keys)), checks_(std::move(checks)), recent_(setup_.settings) {}

BidSession::BidSession(BidSession&&) = default;

BidSession::~BidSession() {
  StopExtraction();
  RemoveFolders(documentFolders_);
  RemoveFolders(loadingFolders_);
}

fs::path BidSession::NewLoadingFolder() {
  loadingFolders_.push_back(NewWorkingFolder(setup_.tempDir));
  return loadingFolders_.back();
}

void BidSession::Changed() {
  if (onDocumentChanged) onDocumentChanged();
}

std::string BidSession::Caption() const {
  std::string base = std::string(kAppName) + " " + kAppVersion;
  if (!IsOpen()) return base;
  return base + " - <" + PathToUtf8(tbsFile_.filename()) + ">";
}

std::optional<fs::path> BidSession::LinkedFile(XmlNode element) const {
  if (workDir_.empty()) return std::nullopt;
  return ResolveInside(workDir_, Attr(element, "WJLJ"));
}

// The index and the other small members of the outer layer are unpacked; the inner package
// is read straight out of the formal bid while the outer layer is decrypted.
bool BidSession::OpenFormalLayer(const fs::path& file, const std::string& outerPassword, const fs::path& outer,
                                 fs::path& documentFolder, UserInterface& ui, const OperationControl& control) {
  const ArchiveLimits& limits = setup_.archiveLimits;
  UnzipAll(
      file, outer, "*.*", outerPassword, control, [](const std::string& name) { return name == kFormalIndexName; },
      limits);
  auto index = NewXmlDoc("QVRDZBS_PACKAGE");
  LoadXmlDoc(*index, outer / kFormalIndexName, true, &ui);
  XmlNode sub = RootOf(*index).child("SubPackage");
  const std::string innerName = Attr(sub, "WJM");
  auto inner = sub ? ResolveInside(outer, innerName) : std::nullopt;
  // An index that names a member the file does not hold is damage, not a damaged archive.
  const std::vector<std::string> members = inner ? ListArchiveEntries(file) : std::vector<std::string>();
  if (!inner || std::find(members.begin(), members.end(), innerName) == members.end()) {
    ui.ShowMsgBox(kDamagedBid, Caption(), InfoFlags());
    return false;
  }
  UnzipAll(
      file, outer, "*.*", outerPassword, control,
      [&](const std::string& name) { return name != kFormalIndexName && name != innerName; }, limits);
  std::string password = Attr(sub, "CustomFilePwd");
  if (!password.empty()) {
    const KeyReply opened = keys_.openPackagePassword ? keys_.openPackagePassword(password, ui) : KeyReply{};
    if (!KeyAnswered(opened, ui)) return false;
    if (opened.value.empty()) {
      // The password was sealed for the bidder's own key: another key cannot open it, which
      // is what the person needs to hear rather than an archive error.
      RefuseWrongCertificate(ui);
      return false;
    }
    password = opened.value;
  }
  documentFolder = NewLoadingFolder();
  if (UnzipNested(file, outerPassword, innerName, documentFolder, password, control, limits)) return true;
  UnzipAll(
      file, outer, "*.*", outerPassword, control, [&](const std::string& name) { return name == innerName; }, limits);
  documentFolder = NewLoadingFolder();
  UnzipAll(*inner, documentFolder, "*.*", password, control, {}, limits);
  return true;
}

bool BidSession::CertificateMatches(const fs::path& folder, UserInterface& ui) {
  auto records = NewXmlDoc("CA");
  LoadXmlDoc(*records, folder / "CAInfo.xml", true, &ui);
  const KeyReply code = keys_.certOwnerCode ? keys_.certOwnerCode(ui) : KeyReply{};
  if (!KeyAnswered(code, ui)) return false;
  for (XmlNode record : RootOf(*records).children()) {
    if (record.type() != pugi::node_element) continue;
    if (IsBidderSignatureRecord(record, code.value)) return true;
  }
  RefuseWrongCertificate(ui);
  return false;
}

bool BidSession::LoadTBS(const fs::path& file, UserInterface& ui, const OperationControl& control) {
  // What a load that fails or stops unpacked goes again; the open document keeps its own.
  RemoveFolders(loadingFolders_);
  ScopeExit discard([this] { RemoveFolders(loadingFolders_); });
  const fs::path outer = NewLoadingFolder();
  const std::string ext = PathToUtf8(file.extension());
  const int type = FileTypeOfExt(ext);
  const std::string password = EqualsNoCase(ext, ".tbswjm") ? std::string() : setup_.archivePassword;
  // The catalogue is decided once, here: what the bid shows, what saving copies from the file
  // and what is extracted all go by it.
  std::shared_ptr<const ArchiveCatalogue> catalogue = ReadArchiveCatalogue(file);
  const std::vector<CatalogueEntry>& entries = catalogue->Entries();
  const bool formal = std::any_of(entries.begin(), entries.end(),
                                  [](const CatalogueEntry& entry) { return entry.name == kFormalIndexName; });
  // Formal bids are small beside their content's worth and arrive in layers: they are
  // extracted whole, as before. Declared after `discard`, so its workers (if any) have
  // ended before the loading folders go.
  std::unique_ptr<BackgroundExtraction> extraction;
  if (!formal) extraction = StartExtraction(catalogue, password, outer, control);

  fs::path folder = outer;
  if (formal && !OpenFormalLayer(file, password, outer, folder, ui, control)) return false;
  if (type == kTypeTbs && !CertificateMatches(folder, ui)) return false;

  // The description is read before anything of the open document is replaced, so a bid
  // that cannot be read leaves the current one open and untouched.
  auto config = NewXmlDoc("QVRDZBS");
  if (!LoadXmlDoc(*config, folder / "config.xml", true, &ui)) return false;
  XmlNode project = RootOf(*config).child("XMXX");
  if (!project || !project.child("TBS")) {
    ui.ShowMsgBox(kDamagedBid, Caption(), InfoFlags());
    return false;
  }
  // A link out of the working folder is refused now rather than failing each later use.
  if (auto outside = FirstLinkOutside(RelativeFileLinks(*config), folder)) {
    ui.ShowMsgBox(ErrorMessage({ErrorKind::FileLinkInvalid, {}, *outside}), Caption(), InfoFlags());
    return false;
  }
  if (extraction) {
    extraction->Ensure(FilesReadAtOpen(*config, folder), control);
    // Not worth a worker: the folder is completed now, as a bid's always was.
    if (extraction->PendingBytes() < extractionOptions_.minimumBytes) {
      extraction->EnsureAll(control);
      extraction.reset();
    }
  }

  modified_ = false;
  StopExtraction();
  RemoveFolders(documentFolders_);
  documentFolders_ = std::exchange(loadingFolders_, {});
  tbsFile_ = file;
  workDir_ = folder;
  // What was just extracted is what the file holds: saving copies it until it is changed.
  untouched_->Clear();
  if (!formal)
    for (const CatalogueEntry& entry : entries)
      if (!entry.name.empty() && !entry.Folder()) untouched_->Record(entry.name, folder / PathFromUtf8(entry.name));
  catalogue_ = formal ? nullptr : std::move(catalogue);
  bsType_ = type;
  recent_.Add(file);
  configFile_ = folder / "config.xml";
  caInfoFile_ = folder / "CAInfo.xml";
  pbbfFile_ = folder / "pbbf.xml";
  tbxyFile_ = folder / "tbxy.xml";
  sgtbsFile_.clear();
  tree_.reset();
  configDoc_ = std::move(config);
  prequalification_ = Attr(RootOf(*configDoc_), "BSLX") == "2";
  xmxx_ = RootOf(*configDoc_).child("XMXX");
  tbs_ = xmxx_.child("TBS");
  zbs_ = type == kTypeTbt ? xmxx_.child("ZBS") : XmlNode();
  bas_ = type == kTypeTbt ? xmxx_.child("BAS") : XmlNode();
  pbcs_ = FindDescendant(tbs_, "PBCS");
  tree_ = BuildContentTree(xmxx_, bsType_);
  extraction_ = std::move(extraction);
  if (extraction_)
    extraction_->Start(extractionOptions_.workers ? extractionOptions_.workers : WorkerCount(),
                       extractionOptions_.held);
  Changed();
  return true;
}

std::unique_ptr<BackgroundExtraction> BidSession::StartExtraction(std::shared_ptr<const ArchiveCatalogue> catalogue,
                                                                  const std::string& password, const fs::path& folder,
                                                                  const OperationControl& control) {
  auto members = std::make_shared<const ArchiveMembers>(std::move(catalogue), folder, password, setup_.archiveLimits);
  // A member that saving could not copy from the file as it stands (stored under another
  // form of its name, unencrypted, written with a data descriptor) is extracted now, so that
  // saving packs it from its file instead of failing for it later.
  std::vector<fs::path> atOnce = {folder / "config.xml"};
  for (const ArchiveMembers::Member& member : members->Members())
    if (!member.copyable) atOnce.push_back(member.target);
  // Every extracted member is recorded as untouched, so that saving copies it until it changes.
  auto extracted = [untouched = untouched_.get(), tell = onMemberExtracted](const std::string& name,
                                                                            const fs::path& member) {
    untouched->Record(name, member);
    if (tell) tell(name, member);
  };
  auto extraction = std::make_unique<BackgroundExtraction>(
      std::move(members), ExtractionHooks{extracted, onExtractionProgress, onExtractionFailure});
  extraction->Ensure(atOnce, control);
  return extraction;
}

void BidSession::StopExtraction() {
  if (extraction_) extraction_->Stop();
  extraction_.reset();
}

void BidSession::EnsureExtracted(const std::vector<fs::path>& files, const OperationControl& control) {
  if (extraction_) extraction_->Ensure(files, control);
}

void BidSession::EnsureLinkedFiles(const std::vector<XmlNode>& elements, const OperationControl& control) {
  std::vector<fs::path> files;
  for (XmlNode element : elements)
    if (auto file = LinkedFile(element)) files.push_back(*file);
  EnsureExtracted(files, control);
}

void BidSession::EnsureAllExtracted(const OperationControl& control) {
  if (!extraction_) return;
  extraction_->Hold(false);
  extraction_->EnsureAll(control);
}

bool BidSession::ExtractionPending(const fs::path& file) const { return extraction_ && extraction_->IsPending(file); }

std::optional<std::uint64_t> BidSession::WorkingFileSize(const fs::path& file) const {
  // Asked in this order, a member its worker completes in between is still answered right.
  if (extraction_)
    if (const auto declared = extraction_->PendingSize(file)) return declared;
  // Fails for anything but a regular file.
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  return size;
}

bool BidSession::MemberExtracted(const std::string& entryName) const {
  return !extraction_ || extraction_->IsExtracted(entryName);
}

ExtractionCount BidSession::ExtractionProgress() const {
  if (!extraction_) return {};
  return {extraction_->Settled(), extraction_->Total()};
}

void BidSession::HoldBackgroundExtraction(bool held) {
  extractionOptions_.held = held;
  if (extraction_) extraction_->Hold(held);
}

void BidSession::RefuseSavingWithFailedMembers() const {
  if (!extraction_) return;
  try {
    extraction_->ThrowFirstFailure();
  } catch (const TbmError& e) {
    throw ArchiveError("投标书中有文件未能解压，为免保存后的投标书缺少文件，已停止保存。\r\n" + std::string(e.what()));
  }
}

void BidSession::CloseDocument() {
  StopExtraction();
  RemoveFolders(documentFolders_);
  untouched_->Clear();
  catalogue_.reset();
  modified_ = false;
  workDir_.clear();
  tbsFile_.clear();
  configFile_.clear();
  caInfoFile_.clear();
  pbbfFile_.clear();
  sgtbsFile_.clear();
  tbxyFile_.clear();
  bsType_ = 0;
  prequalification_ = false;
  xmxx_ = zbs_ = bas_ = tbs_ = pbcs_ = XmlNode();
  tree_.reset();
  configDoc_.reset();
  Changed();
}

bool BidSession::SaveConfig() {
  SaveXmlDoc(*configDoc_, configFile_);
  return true;
}

bool BidSession::SaveBidPackage(const fs::path& target, const OperationControl& control, SameArchive same) {
  RefuseSavingWithFailedMembers();
  if (writePendingEdits) writePendingEdits();
  const bool copyFromArchive = catalogue_ && catalogue_->StillInPlace();
  if (!copyFromArchive) {
    // Another file has taken the document's name (a sync client, a restored backup, another
    // copy of the program), or it was written: nothing is copied from it, for the saved bid
    // would mix two versions. What is still only in the document's archive is extracted
    // through the handles opened with it, which read the file as it was opened; written over
    // in place, the file no longer holds that, and the save stops.
    try {
      EnsureAllExtracted(control);
    } catch (const CancelledError&) {
      throw;
    } catch (const ArchiveError&) {
      throw ArchiveError({ErrorKind::ArchiveChangedOutside, PathToUtf8(tbsFile_)});
    }
  }
  std::vector<std::string> files = PackageFileList(*configDoc_, workDir_);
  // Each file's identity before it is read: one written while it is packed differs from it
  // and is packed again at the next save.
  std::map<fs::path, FileIdentity> before;
  for (const std::string& file : files)
    if (const auto path = ResolveInside(workDir_, file))
      if (const auto identity = SettledIdentityOf(*path)) before.emplace(*path, *identity);
  PreviousArchive previous = copyFromArchive ? OpenArchive() : PreviousArchive{tbsFile_, {}};
  previous.keepWhenSame = same == SameArchive::Keep;
  const PackedEntries made = ZipFiles(files, workDir_, target, setup_.archivePassword, previous, control);
  // The open document's file now holds what was packed (a save-as elsewhere leaves it as it
  // was); the copied entries were already recorded.
  std::error_code ec;
  if (fs::equivalent(target, tbsFile_, ec)) {
    for (const std::string& name : made.packed) {
      const auto identity = before.find(workDir_ / PathFromUtf8(name));
      if (identity != before.end()) untouched_->Record(name, identity->second);
      else untouched_->Forget(name);
    }
    catalogue_ = CatalogueOfSaved(tbsFile_, made);
  }
  modified_ = false;
  return true;
}

PreviousArchive BidSession::OpenArchive() const {
  const UntouchedFiles* untouched = untouched_.get();
  const BackgroundExtraction* extraction = extraction_.get();
  // Without the catalogue decided when the file was opened or saved, nothing is copied: the
  // file under the name could be another.
  if (!catalogue_) return {tbsFile_, {}};
  // A member still awaiting extraction is in the archive only: nobody can have changed it.
  return {tbsFile_,
          [untouched, extraction, folder = workDir_](const std::string& name) {
            return (extraction && extraction->IsAwaiting(name)) ||
                   untouched->IsUntouched(name, folder / PathFromUtf8(name));
          },
          catalogue_};
}

void BidSession::LinkBidInformation(const fs::path& record, const std::string& link) {
  const std::string name = PathToUtf8(record.filename());
  const std::string ext = PathToUtf8(record.extension());
  const XmlNode information = SGTBS();
  SetAttr(information, "WJM", name);
  SetAttr(information, "fcWjm", name);
  SetAttr(information, "WJLJ", link);
  SetAttr(information, "WJLX", ext);
  SetAttr(information, "fnWjdx", static_cast<long long>(FileSizeOf(record)));
  SetAttr(information, "WJKZM", ext);
  SaveConfig();
  modified_ = true;
  if (!tree_) return;
  std::vector<ContentNode*> pending{tree_.get()};
  while (!pending.empty()) {
    ContentNode* node = pending.back();
    pending.pop_back();
    if (node->element == information) {
      ApplyBidSideFlags(*node);
      node->icon = kIconFile;
      node->fileExt = ext;
      return;
    }
    for (auto& child : node->children) pending.push_back(child.get());
  }
}

void BidSession::StripTenderSide() {
  // The tree must not keep nodes of the tender side that goes now.
  if (tree_) {
    for (auto& child : tree_->children)
      if (child->element == zbs_) {
        tree_->RemoveChild(child.get());
        break;
      }
  }
  for (const char* name : {"ZBS", "BAS"})
    while (XmlNode side = xmxx_.child(name)) xmxx_.remove_child(side);
  zbs_ = bas_ = XmlNode();
}

bool BidSession::CanAdd(const ContentNode* node) const { return node && node->CanAddFile && bsType_ == kTypeTbt; }

bool BidSession::CanRename(const ContentNode* node) const {
  return node && node->CanEdit && node->IsFile && bsType_ == kTypeTbt;
}

bool BidSession::CanExport(const ContentNode* node) const { return node && node->IsFile; }

bool BidSession::CanSave() const { return IsOpen() && (bsType_ == kTypeTbt || bsType_ == kTypeTbz); }

bool BidSession::CanConvert() const { return IsOpen() && bsType_ == kTypeTbt; }

bool BidSession::CanGenerate() const { return IsOpen() && bsType_ == kTypeTbz; }

bool BidSession::CanRespond() const { return (bsType_ == kTypeTbz || bsType_ == kTypeTbs) && !tbxyFile_.empty(); }

bool BidSession::AddFileToNode(ContentNode& node, UserInterface& ui) {
  if (!CanAdd(&node)) return false;
  XmlNode category = node.element;
  const std::string type = Attr(category, "TYPE");
  FileDialog dialog{"添加文件", {{type, {"*" + ToLowerAscii(type), "*" + ToUpperAscii(type)}}}, {}, {}};
  auto chosen = ui.ChooseOpenFile(dialog);
  return chosen && AddFileToNode(node, *chosen, ui);
}

bool BidSession::AddFileToNode(ContentNode& node, const fs::path& source, UserInterface& ui) {
  if (!CanAdd(&node)) return false;
  XmlNode category = node.element;
  const std::string type = Attr(category, "TYPE");
  const std::string sourceName = PathToUtf8(source.filename());
  const std::string ext = PathToUtf8(source.extension());
  // The dialog's filter is only a suggestion (a typed name, the command line): the category
  // decides what it holds.
  if (!EqualsNoCase(ext, type)) {
    ui.ShowMsgBox("只能添加" + type + "类型的文件！", "添加失败", ErrorFlags());
    return false;
  }
  // Only a file is added: a folder would be copied whole (with whatever its links lead to), and
  // reading a pipe or a device never ends.
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) {
    ui.ShowMsgBox("添加文件失败！\r\n无法复制文件：" + PathToUtf8(source), "添加失败", ErrorFlags());
    return false;
  }
  const std::string stored = NewGuidHex() + ext;
  const std::uint64_t size = FileSizeOf(source);
  const std::string_view categoryName = category.name();
  const std::string caption = DisplayNameFor(categoryName, FileNameNoExt(source));

  if (categoryName == "GCLQD") {
    std::string detail;
    const BillSchemaResult schema =
        checks_.checkSchema ? checks_.checkSchema(source, detail, ui) : BillSchemaResult::Passed;
    if (schema == BillSchemaResult::UnsupportedStandard) {
      ui.ShowMsgBox("不支持的工程量清单标准！", "提示", InfoFlags());
      return false;
    }
    if (schema == BillSchemaResult::Violation) {
      ui.ShowMsgBox("投标工程量清单不符合规范定义(XSD)。\r\n信息为：\r\n" + ShortenReport(detail), "禁止添加",
                    ErrorFlags());
      return false;
    }
    detail.clear();
    if (checks_.checkProject && !checks_.checkProject(source, xmxx_, detail, ui)) {
      ui.ShowMsgBox("投标工程量清单与招标项目不匹配！\r\n" + detail, "禁止添加", ErrorFlags());
      return false;
    }
  }

  const std::string folderLink = "/" + ReplaceChar(NodePathOf(tbs_, category).names, '\\', '/');
  const std::string link = folderLink + stored;
  auto target = ResolveInside(workDir_, link);
  if (!target || !CopyFileOrFolder(source, *target)) {
    ui.ShowMsgBox("添加文件失败！\r\n无法复制文件：" + PathToUtf8(source), "添加失败", ErrorFlags());
    return false;
  }

  XmlNode element = category.append_child("WJJDX");
  SetAttr(element, "MC", caption);
  SetAttr(element, "SFXS", "1");
  SetAttr(element, "WJM", stored);
  SetAttr(element, "fcWjm", sourceName);
  SetAttr(element, "WJLJ", link);
  SetAttr(element, "WJLX", ext);
  SetAttr(element, "fnWjdx", static_cast<long long>(size));
  SetAttr(element, "WJKZM", ext);
  try {
    SaveConfig();
  } catch (...) {
    // The description on disk does not know the file: take both back.
    category.remove_child(element);
    std::error_code ec;
    fs::remove(*target, ec);
    throw;
  }

  auto child = std::make_unique<ContentNode>();
  child->caption = caption;
  child->CanEdit = true;
  child->IsFile = true;
  child->element = element;
  child->icon = kIconFile;
  child->fileExt = ext;
  node.AddChild(std::move(child));
  modified_ = true;
  Changed();
  ui.ShowMsgBox("添加文件成功！", "提示", InfoFlags());
  return true;
}

bool BidSession::RenameFileNode(ContentNode& node, UserInterface& ui) {
  if (!CanRename(&node)) return false;
  auto text = ui.InputText("重命名节点", "\r\n节点名称：" + node.caption + "\r\n修改为：\r\n");
  if (!text) return false;
  // The tree shows the new name only once config.xml holds it.
  const pugi::xml_attribute name = node.element.attribute("MC");
  const std::optional<std::string> previous = name ? std::optional<std::string>(name.value()) : std::nullopt;
  SetAttr(node.element, "MC", *text);
  try {
    SaveConfig();
  } catch (...) {
    if (previous) SetAttr(node.element, "MC", *previous);
    else node.element.remove_attribute("MC");
    throw;
  }
  modified_ = true;
  node.caption = *text;
  Changed();
  ui.ShowMsgBox("重命名节点成功！", "提示", InfoFlags());
  return true;
}

bool BidSession::DeleteFileNode(ContentNode& node, UserInterface& ui) {
  if (!CanDelete(&node)) return false;
  if (ui.ShowMsgBox("确定删除此节点文件吗？", "确认删除文件", YesNoFlags()) != MsgResult::Yes) return false;
  // config.xml without the element is written first: when that fails, the file, the element
  // and the node are all still there and agree with each other.
  XmlNode element = node.element;
  // A worker must not bring the file back after it is removed.
  EnsureLinkedFiles({element});
  SaveXmlDoc(*CopyWithout(*configDoc_, element), configFile_);
  if (auto file = LinkedFile(element)) {
    std::error_code ec;
    if (fs::is_regular_file(*file, ec)) fs::remove(*file, ec);
  }
  modified_ = true;
  element.parent().remove_child(element);
  // The node lives until the window has let go of it.
  std::unique_ptr<ContentNode> removed = node.parent ? node.parent->DetachChild(&node) : nullptr;
  Changed();
  removed.reset();
  ui.ShowMsgBox("删除文件成功！", "提示", InfoFlags());
  return true;
}

bool BidSession::ExportFileNode(ContentNode& node, UserInterface& ui) {
  if (!CanExport(&node)) return false;
  EnsureLinkedFiles({node.element});
  auto file = LinkedFile(node.element);
  std::error_code ec;
  if (!file || !fs::is_regular_file(*file, ec)) return false;
  FileDialog dialog{"导出", {}, setup_.userDataDir, Attr(node.element, "WJM")};
  auto target = ui.ChooseSaveFile(dialog);
  if (!target) return false;
  if (!CopyFileOrFolder(*file, *target)) {
    ui.ShowMsgBox("导出文件失败！\r\n无法写入：" + PathToUtf8(*target), "导出失败", ErrorFlags());
    return false;
  }
  ui.ShowMsgBox("导出文件成功！", "提示", InfoFlags());
  ui.RevealFile(*target);
  return true;
}

bool BidSession::Save(UserInterface& ui, const OperationControl& control) {
  if (!CanSave()) return false;
  SaveBidPackage(tbsFile_, control);
  ui.ShowMsgBox("保存文件成功！", "提示", InfoFlags());
  return true;
}

bool BidSession::SaveAs(UserInterface& ui, const OperationControl& control) {
  if (!CanSaveAs()) return false;
  FileDialog dialog{"另存为", SaveAsFilters(bsType_), setup_.userDataDir, PathToUtf8(tbsFile_)};
  auto target = ui.ChooseSaveFile(dialog);
  if (!target) return false;
  std::error_code ec;
  if (fs::exists(*target, ec) && ui.ShowMsgBox("文件已存在，是否覆盖？", "确认覆盖", YesNoFlags()) != MsgResult::Yes)
    return false;
  // A formal bid is signed and sealed as it stands; only a copy of it is the same bid.
  if (IsFormalBidType(bsType_)) CopyBidDocument(tbsFile_, *target, control);
  else SaveBidPackage(*target, control);
  ui.ShowMsgBox("标书另存为成功！", "提示", InfoFlags());
  return true;
}

bool BidSession::AskBeforeReplacing(UserInterface& ui, const OperationControl& control) {
  if (!IsOpen() || !modified_) return true;
  const MsgResult answer = ui.ShowMsgBox("是否保存对当前投标书的修改？", "保存确认",
                                         MsgFlags{MsgIcon::Question, MsgButtons::YesNoCancel, false, MsgResult::Yes});
  if (answer == MsgResult::Cancel) return false;
  return answer == MsgResult::No || SaveBeforeLeaving(*this, ui, control);
}

ExitDecision BidSession::AskExit(UserInterface& ui, const OperationControl& control) {
  if (modified_) {
    MsgResult answer =
        ui.ShowMsgBox("标书已被修改未保存，是否保存退出吗？\r\n是：保存并退出\r\n否：不保存退出\r\n取消：不保存不退出",
                      "不保存退出", MsgFlags{MsgIcon::Question, MsgButtons::YesNoCancel, false, MsgResult::Yes});
    if (answer == MsgResult::Cancel) return ExitDecision::Stay;
    if (answer == MsgResult::Yes) {
      // Closing now would lose the changes that could not be written.
      if (!SaveBeforeLeaving(*this, ui, control)) return ExitDecision::Stay;
      CloseDocument();
    }
    return ExitDecision::Close;
  }
  if (ui.ShowMsgBox("确定要退出吗？", "退出确认", YesNoFlags()) != MsgResult::Yes) return ExitDecision::Stay;
  CloseDocument();
  return ExitDecision::Close;
}

}  // namespace tbm
