#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Progress.h"
#include "core/UserInterface.h"
#include "core/XmlUtil.h"
#include "core/zip/Archive.h"
#include "workspace/ContentTree.h"
#include "workspace/RecentFiles.h"
#include "workspace/UntouchedFiles.h"
#include "workspace/WorkspaceSetup.h"

namespace tbm {

class BackgroundExtraction;

// How an editable bid or a bid ready for sealing is opened: its package files (config.xml,
// pbbf.xml, CAInfo.xml, tbxy.xml, the bid information record and the inspection lists) at
// once, the other members by workers in the background when they are many bytes.
struct BackgroundExtractionOptions {
  // With less than this left after the package files, everything is extracted while opening.
  std::uint64_t minimumBytes = 16 * 1024 * 1024;
  unsigned workers = 0;  // 0: WorkerCount()
  bool held = false;     // the workers wait before their first member until released (tests, the CLI)
};

// Members of the open document's archive settled (extracted or found damaged), of all.
struct ExtractionCount {
  std::size_t done = 0;
  std::size_t total = 0;
};

// Checks of a bill-of-quantities file added under GCLQD, from the bill-of-quantities
// subsystem; a session given none lets every file pass. Files that cannot be read are told
// to the person through ui.
enum class BillSchemaResult {
  Passed,
  UnsupportedStandard,
  Violation,  // the file does not conform to its standard's schema (detail filled)
};
struct QuantityChecks {
  std::function<BillSchemaResult(const std::filesystem::path& file, std::string& detail, UserInterface& ui)>
      checkSchema;
  // true when the file belongs to the project; detail filled otherwise.
  std::function<bool(const std::filesystem::path& file, XmlNode project, std::string& detail, UserInterface& ui)>
      checkProject;
};

// What the inserted key answered when a formal bid was opened.
struct KeyReply {
  enum class Status {
    Answered,   // value holds the answer; empty when the key could not give one (another key)
    Cancelled,  // the person cancelled the PIN question
    NoKey,      // no key is inserted
    Failed,     // the key could not be used; the person was told why
  };
  Status status = Status::NoKey;
  std::string value;
};

// What opening a formal bid needs from the certificate device: the package password opened
// from its sealed form, and the organisation code of the inserted key. A session given none
// counts no key as inserted.
struct FormalBidKeys {
  std::function<KeyReply(const std::string& sealedPassword, UserInterface& ui)> openPackagePassword;
  std::function<KeyReply(UserInterface& ui)> certOwnerCode;
};

// Copies a bid document file byte for byte (a formal bid saved under another name). The copy
// is written beside target and moved over it when complete; copying a file onto itself leaves
// it as it is. Throws ArchiveError when it cannot be read or written, CancelledError.
void CopyBidDocument(const std::filesystem::path& source, const std::filesystem::path& target,
                     const OperationControl& control = {});

// What the person decided when asked whether the program may close.
enum class ExitDecision { Close, Stay };

// The open bid document: its file, working folder, package description and content tree,
// and the flows that change them. The window owns one; the command-line tool and the tests
// drive the same flows without a window. Accessors carry the names the rest of the program
// knows the state by.
class BidSession {
 public:
  // setup: folders, archive password and settings; keys: the certificate device's answers
  // for formal bids; checks: those of bills of quantities being added.
  explicit BidSession(WorkspaceSetup setup, FormalBidKeys keys = {}, QuantityChecks checks = {});
  // Removes the open document's working folders.
  ~BidSession();
  BidSession(BidSession&&);
  BidSession& operator=(BidSession&&) = delete;

  const WorkspaceSetup& Setup() const { return setup_; }

  // The state is read here and changed only by the operations below, so the element handles
  // and the tree always belong to the open description and every change marks the document
  // modified. Paths are empty, handles null and the tree absent while nothing is open.
  const std::filesystem::path& FTBSFile() const { return tbsFile_; }
  const std::filesystem::path& FWorkDir() const { return workDir_; }
  int FBSType() const { return bsType_; }
  const std::filesystem::path& FConfigFile() const { return configFile_; }
  const std::filesystem::path& FCAInfoFile() const { return caInfoFile_; }
  const std::filesystem::path& FPbbfFile() const { return pbbfFile_; }
  const std::filesystem::path& FTbxyFile() const { return tbxyFile_; }
  const std::filesystem::path& FSgtbsFile() const { return sgtbsFile_; }
  // The package description (config.xml). Flows edit its content through the element
  // handles and write it with SaveConfig.
  const XmlDoc* FConfigDoc() const { return configDoc_.get(); }
  XmlNode XMXX() const { return xmxx_; }
  XmlNode ZBS() const { return zbs_; }
  XmlNode BAS() const { return bas_; }
  XmlNode TBS() const { return tbs_; }
  // Looked up each time: an edit through the handles may have taken the element away.
  XmlNode SGTBS() const { return FindDescendant(tbs_, "SGTBS"); }
  XmlNode PBCS() const { return pbcs_; }
  bool IsModified() const { return modified_; }
  bool Prequalification() const { return prequalification_; }
  // The window shows and selects its nodes; the file operations below change it.
  ContentNode* Tree() const { return tree_.get(); }
  RecentFiles& Recent() { return recent_; }

  // Called after the document was opened or closed, and after the tree changed, so a window
  // can refresh what it shows. Flows that a window runs off its own thread (opening, saving,
  // the exit question, conversion, generation) call it from that worker thread.
  std::function<void()> onDocumentChanged;
  // Editors that hold changes in memory (the inspection list's prices) write them into the
  // working folder here; SaveBidPackage calls it before packing, so a saved bid carries
  // them. Throws when they cannot be written, and nothing is packed then.
  std::function<void()> writePendingEdits;

  // Told about the background extraction of the open document, from its worker threads (or
  // from a thread waiting in EnsureExtracted); read when a document is opened. Progress: members
  // settled of all. Failure: the person's message about the first member a worker could not
  // extract; an operation that needs that member fails with the same message, and the bid is
  // not saved. Extracted: a member's file is complete (also those extracted while opening).
  std::function<void(std::size_t done, std::size_t total)> onExtractionProgress;
  std::function<void(const std::string& message)> onExtractionFailure;
  std::function<void(const std::string& entryName, const std::filesystem::path& file)> onMemberExtracted;

  bool IsOpen() const { return !tbsFile_.empty(); }

  // Unpacks the file into a fresh working folder and opens it. On failure the person was
  // told why, the previous state is kept and false is returned. Archive failures throw
  // ArchiveError; cancellation throws CancelledError.
  bool LoadTBS(const std::filesystem::path& file, UserInterface& ui, const OperationControl& control = {});
  void CloseDocument();

  // The open document's members that are still being extracted in the background. Every
  // operation that reads files of the working folder makes sure of them first. Those below
  // wait (extracting on the calling thread what no worker has yet), report progress in bytes
  // and honour cancel; they throw ArchiveError for a member that cannot be extracted and
  // CancelledError. Files that are no member of the archive (added since) are left alone.
  void EnsureExtracted(const std::vector<std::filesystem::path>& files, const OperationControl& control = {});
  // The linked files of the elements.
  void EnsureLinkedFiles(const std::vector<XmlNode>& elements, const OperationControl& control = {});
  // Every file: held workers of the open document are let go to help.
  void EnsureAllExtracted(const OperationControl& control = {});
  // Before a save or conversion: a member the workers could not extract refuses it (its bytes would be
  // carried on unchecked); members not extracted yet are copied from the archive as they are.
  void RefuseSavingWithFailedMembers() const;
  // Whether using the file would have to wait for its extraction.
  bool ExtractionPending(const std::filesystem::path& file) const;
  // The size of a file of the working folder without waiting for it: while it awaits
  // extraction, as the archive declares it; else as it stands on disk. Nothing when it is
  // neither a member awaiting extraction nor a regular file.
  std::optional<std::uint64_t> WorkingFileSize(const std::filesystem::path& file) const;
  // Whether the open document's archive member of this name has been extracted into the
  // working folder; any thread may ask. True for every member of a document extracted whole.
  bool MemberExtracted(const std::string& entryName) const;
  ExtractionCount ExtractionProgress() const;
  void SetBackgroundExtraction(const BackgroundExtractionOptions& options) { extractionOptions_ = options; }
  // Holds the open document's workers before their next member, or lets them go on (tests).
  void HoldBackgroundExtraction(bool held);

  // Writes config.xml of the working folder; throws XmlError when it cannot be written.
  bool SaveConfig();
  // Packs the working folder's package files into target; clears the modified mark on success.
  // Files untouched since they were extracted from the open document's file or saved into it
  // are copied from that file as they stand there (see OpenArchive). When that file is no
  // longer the one opened or last saved (replaced or written by another program), nothing is
  // copied from it: what is still only in the archive is extracted first, from the handles
  // opened with the document, and everything is packed from the working folder. Throws ArchiveError on
  // failure (the previous target stays intact). SameArchive::Keep leaves the open document's
  // file as it is when it already holds exactly what would be written (every file copied from
  // it): for a step that only needs the bid saved, not written again.
  enum class SameArchive { Rewrite, Keep };
  bool SaveBidPackage(const std::filesystem::path& target, const OperationControl& control = {},
                      SameArchive same = SameArchive::Rewrite);
  // The open document's file as the previous archive of a packing of the working folder with
  // the archive password: its entries whose working files are untouched may be copied, only
  // those of the catalogue decided when it was opened or last saved, and only from that very
  // file (the packing fails with ArchiveChangedOutside when another has taken its name).
  PreviousArchive OpenArchive() const;

  // The file operations on tree nodes. Each returns whether it changed the document.
  bool AddFileToNode(ContentNode& node, UserInterface& ui);
  // Adding a file chosen elsewhere (dropped on the category): the same checks and messages.
  bool AddFileToNode(ContentNode& node, const std::filesystem::path& source, UserInterface& ui);
  bool RenameFileNode(ContentNode& node, UserInterface& ui);
  bool DeleteFileNode(ContentNode& node, UserInterface& ui);
  bool ExportFileNode(ContentNode& node, UserInterface& ui);

  // Enabled rules of the actions, from the document state.
  bool CanAdd(const ContentNode* node) const;
  bool CanRename(const ContentNode* node) const;
  bool CanDelete(const ContentNode* node) const { return CanRename(node); }
  bool CanExport(const ContentNode* node) const;
  bool CanSave() const;
  bool CanSaveAs() const { return IsOpen(); }
  bool CanConvert() const;
  bool CanGenerate() const;
  bool CanRespond() const;
  bool CanShowCertInfo() const { return !configFile_.empty(); }

  // Save and save-as as the person runs them, with their messages. Save-as of a formal bid
  // copies its file.
  bool Save(UserInterface& ui, const OperationControl& control = {});
  bool SaveAs(UserInterface& ui, const OperationControl& control = {});
  // Before another document takes the place of a modified one: asks whether to save it.
  // True when the caller may go on (saved, or the changes dropped); false when the person
  // cancelled or the save failed (told why): the document stays open with its changes.
  bool AskBeforeReplacing(UserInterface& ui, const OperationControl& control = {});
  // The exit question; saves when asked to.
  ExitDecision AskExit(UserInterface& ui, const OperationControl& control = {});

  // The document-changed notification editors send after writing into the working folder.
  void NotifyDocumentChanged() { modified_ = true; }
  // The document as it stands needs no saving (it was saved, or is about to be replaced by
  // the file a flow just wrote).
  void MarkSaved() { modified_ = false; }

  // The record file the bid information dialog works on.
  void UseBidInformationRecord(const std::filesystem::path& record) { sgtbsFile_ = record; }
  // The confirmed record becomes the bid information element's file: its attributes point at
  // link, config.xml is written (throws XmlError when it cannot be), the document is modified
  // and the tree shows the element as a file from now on.
  void LinkBidInformation(const std::filesystem::path& record, const std::string& link);
  // Removes the tender side (ZBS, BAS) from the description and its node from the tree. The
  // document is not marked modified: the stripped state is a step of the conversion, which
  // opens a saved file afterwards, and must never be offered for saving over the editable bid.
  void StripTenderSide();

  // A file of the working folder named by a WJLJ, or nothing when the value would lead
  // outside the working folder.
  std::optional<std::filesystem::path> LinkedFile(XmlNode element) const;

  // The window caption: "投标文件管理 <version>", with " - <file name>" while a file is open.
  std::string Caption() const;

 private:
  void Changed();
  bool OpenFormalLayer(const std::filesystem::path& file, const std::string& outerPassword,
                       const std::filesystem::path& outerFolder, std::filesystem::path& documentFolder,
                       UserInterface& ui, const OperationControl& control);
  bool CertificateMatches(const std::filesystem::path& documentFolder, UserInterface& ui);
  // A new working folder in temp for a document being loaded.
  std::filesystem::path NewLoadingFolder();
  // Opens the archive's catalogue into folder and extracts config.xml.
  // Members that saving could not copy from the archive are extracted at once as well.
  std::unique_ptr<BackgroundExtraction> StartExtraction(std::shared_ptr<const ArchiveCatalogue> catalogue,
                                                        const std::string& password,
                                                        const std::filesystem::path& folder,
                                                        const OperationControl& control);
  // Cancels and joins the open document's workers: nothing writes into its folder afterwards.
  void StopExtraction();

  WorkspaceSetup setup_;
  FormalBidKeys keys_;
  QuantityChecks checks_;
  // Declared after setup_, whose settings file it keeps the list in.
  RecentFiles recent_;

  std::filesystem::path tbsFile_;
  std::filesystem::path workDir_;
  int bsType_ = 0;
  std::filesystem::path configFile_, caInfoFile_, pbbfFile_, tbxyFile_, sgtbsFile_;
  std::unique_ptr<XmlDoc> configDoc_;
  XmlNode xmxx_, zbs_, bas_, tbs_, pbcs_;
  bool modified_ = false;
  bool prequalification_ = false;
  std::unique_ptr<ContentNode> tree_;
  // The open document's catalogue as decided when it was opened or last saved into, with the
  // identity of that file: saving copies only its entries, and only from that very file.
  // Null for a formal bid, or when the file a save wrote could not be read back.
  std::shared_ptr<const ArchiveCatalogue> catalogue_;
  // The working files that still hold what the open document's file holds under their names.
  std::unique_ptr<UntouchedFiles> untouched_ = std::make_unique<UntouchedFiles>();
  // The folders in temp that the open document was unpacked into, and those of a load under
  // way: each document's folders go with it, so a long session leaves no copies behind.
  std::vector<std::filesystem::path> documentFolders_, loadingFolders_;
  BackgroundExtractionOptions extractionOptions_;
  // The open document's members still to be extracted; null when its folder holds them all.
  // Declared last: it goes first, so its workers end before anything they use.
  std::unique_ptr<BackgroundExtraction> extraction_;
};

}  // namespace tbm
