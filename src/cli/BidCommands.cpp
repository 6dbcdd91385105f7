#include "cli/BidCommands.h"

#include <iostream>
#include <system_error>

#include "certificates/Pkcs11CertDevice.h"
#include "cli/TokenCommands.h"
#include "core/AppLog.h"
#include "core/Paths.h"
#include "lifecycle/DeviceKeys.h"
#include "workspace/DocumentTypes.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

std::string Flags(const ContentNode& node) {
  std::string flags;
  auto add = [&](bool on, const char* name) {
    if (!on) return;
    if (!flags.empty()) flags += ",";
    flags += name;
  };
  add(node.IsFile, "file");
  add(node.CanEdit, "edit");
  add(node.CanAddFile, "add");
  return flags;
}

void PrintTree(const ContentNode& node, std::ostream& out) {
  out << std::string(node.level * 2, ' ') << node.caption << "\t"
      << (node.level == 0 ? "XMXX" : node.PathBelowProject());
  std::string flags = Flags(node);
  if (!flags.empty()) out << "\t[" << flags << "]";
  out << "\n";
  for (const auto& child : node.children) PrintTree(*child, out);
}

ContentNode* FindNode(CliContext& c, BidSession& bid, const std::string& path) {
  ContentNode* node = bid.Tree() ? FindNodeByPath(*bid.Tree(), path) : nullptr;
  if (!node) c.ui.ShowMsgBox("找不到节点：" + path, "提示", ErrorFlags());
  return node;
}

// Runs one operation on a node and saves the bid when it changed something.
int RunOnNode(CliContext& c, size_t arguments, const char* usage, bool (BidSession::*allowed)(const ContentNode*) const,
              bool (BidSession::*operation)(ContentNode&, UserInterface&), bool saves) {
  if (c.args.positionals.size() != arguments) return Usage(usage);
  BidSession bid = NewSession(c);
  if (!OpenBidArg(c, bid)) return 1;
  ContentNode* node = FindNode(c, bid, c.args.positionals[1]);
  if (!node) return 1;
  if (!(bid.*allowed)(node)) {
    c.ui.ShowMsgBox("此节点不允许该操作（文件类型或节点类型不符）", "禁止操作", ErrorFlags());
    return 1;
  }
  if (!(bid.*operation)(*node, c.ui)) return 1;
  if (saves) SaveBid(c, bid);
  return 0;
}

}  // namespace

std::optional<fs::path> ExistingFileArg(CliContext& c) {
  const fs::path file = AbsolutePathArg(c.args.positionals[0]);
  std::error_code ec;
  if (fs::is_regular_file(file, ec)) return file;
  c.ui.ShowMsgBox("文件不存在！", "提示", ErrorFlags());
  return std::nullopt;
}

BidSession NewSession(CliContext& c) {
  BidSession session(WorkspaceSetupOf(c.app), FormalBidKeysOf(c.key), c.quantityChecks);
  // A command ends when its work is done: files it never asks for are not worth extracting
  // beside it (a save copies them from the archive), and those it asks for are extracted
  // when asked, by the background workers too when it wants them all.
  BackgroundExtractionOptions extraction;
  extraction.held = true;
  session.SetBackgroundExtraction(extraction);
  return session;
}

CertDevice* PrepareKey(CliContext& c) {
  if (!ApplyTokenOptions(c)) return nullptr;
  return &c.key;
}

bool OpenBidArg(CliContext& c, BidSession& bid) {
  // Any bid may be a formal one, which opens only with the key and its PIN (--pin-file).
  const auto file = PrepareKey(c) ? ExistingFileArg(c) : std::nullopt;
  if (!file) return false;
  TimedLogEntry logEntry(c.logFile, "打开投标书", *file);
  return logEntry.Finished(bid.LoadTBS(*file, c.ui, c.control));
}

bool SaveBid(CliContext& c, BidSession& bid, const fs::path& target) {
  TimedLogEntry logEntry(c.logFile, "保存投标书", bid.FTBSFile());
  if (!target.empty() && target != bid.FTBSFile()) logEntry.SetTarget(target);
  return logEntry.Finished(bid.SaveBidPackage(target.empty() ? bid.FTBSFile() : target, c.control));
}

int CmdTree(CliContext& c) {
  if (c.args.positionals.size() != 1) return Usage("tree 需要一个投标书文件");
  BidSession bid = NewSession(c);
  if (!OpenBidArg(c, bid)) return 1;
  if (bid.Tree()) PrintTree(*bid.Tree(), std::cout);
  // The tree is shown as soon as the package files are read; the other members are read
  // (and checked) only when asked, and otherwise left unread as the command ends.
  if (c.args.Has("--check")) bid.EnsureAllExtracted(c.control);
  return 0;
}

int CmdAdd(CliContext& c) {
  if (c.args.positionals.size() == 3) c.ui.openFileAnswer = AbsolutePathArg(c.args.positionals[2]);
  return RunOnNode(c, 3, "add FILE NODE-PATH SOURCE", &BidSession::CanAdd, &BidSession::AddFileToNode, true);
}

int CmdRename(CliContext& c) {
  if (c.args.positionals.size() == 3) c.ui.textAnswer = c.args.positionals[2];
  return RunOnNode(c, 3, "rename FILE NODE-PATH NEW-NAME", &BidSession::CanRename, &BidSession::RenameFileNode, true);
}

int CmdDelete(CliContext& c) {
  c.ui.questionAnswer = MsgResult::Yes;
  return RunOnNode(c, 2, "delete FILE NODE-PATH", &BidSession::CanDelete, &BidSession::DeleteFileNode, true);
}

int CmdSave(CliContext& c) {
  if (c.args.positionals.size() != 1) return Usage("save FILE [-o TARGET]");
  const std::optional<fs::path> target =
      c.args.Value("-o") ? std::optional(AbsolutePathArg(*c.args.Value("-o"))) : std::nullopt;
  // A formal bid is copied as it stands, like the window's save-as: no key is needed, and
  // it is never packed again in place.
  if (IsFormalBidType(FileTypeOfExt(PathToUtf8(PathFromUtf8(c.args.positionals[0]).extension())))) {
    const auto file = ExistingFileArg(c);
    if (!file) return 1;
    if (!target) {
      c.ui.ShowMsgBox("正式投标文件不能保存，只能另存为（-o TARGET）", "禁止操作", ErrorFlags());
      return 1;
    }
    CopyBidDocument(*file, *target, c.control);
    std::cout << PathToUtf8(*target) << "\n";
    return 0;
  }
  BidSession bid = NewSession(c);
  if (!OpenBidArg(c, bid)) return 1;
  const fs::path written = target.value_or(bid.FTBSFile());
  SaveBid(c, bid, written);
  std::cout << PathToUtf8(written) << "\n";
  return 0;
}

int CmdExport(CliContext& c) {
  if (c.args.positionals.size() == 3) c.ui.saveFileAnswer = AbsolutePathArg(c.args.positionals[2]);
  return RunOnNode(c, 3, "export FILE NODE-PATH TARGET", &BidSession::CanExport, &BidSession::ExportFileNode, false);
}

}  // namespace tbm
