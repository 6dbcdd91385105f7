/*
 * Runs the formal bid commands. generate writes a formal bid from a .tbz with the key, open copies
 * an opened formal bid's files into a folder, and verify prints the checks. generate and open go
 * through NewSession and OpenBidArg, which prepare the key. verify prepares the key itself and
 * hands the file to VerifyFormalBid without a session. PrintChecks prints one line per check,
 * followed by VerdictOf's verdict.
 */
#include <iostream>
#include <optional>
#include <system_error>

#include "certificates/Pkcs11CertDevice.h"
#include "cli/BidCommands.h"
#include "cli/TokenCommands.h"
#include "core/AppLog.h"
#include "core/CommUtil.h"
#include "core/Paths.h"
#include "lifecycle/FormalBid.h"
#include "workspace/BidSession.h"
#include "workspace/DocumentTypes.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

// Prints one line per check and the verdict; true when it passed.
bool PrintChecks(const std::vector<VerifyCheck>& checks, bool chainRequired = false) {
  for (const auto& check : checks) {
    // An unchecked entry shows as 未查 whatever its passed value.
    std::cout << (!check.checked ? "[未查] " : check.passed ? "[通过] " : "[失败] ") << check.what;
    if (!check.detail.empty()) std::cout << "：" << check.detail;
    std::cout << "\n";
  }
  // chainRequired is passed to VerdictOf, which decides the verdict.
  const VerifyVerdict verdict = VerdictOf(checks, chainRequired);
  std::cout << verdict.text << "\n";
  return verdict.passed;
}

}  // namespace

int CmdGenerate(CliContext& c) {
  if (c.args.positionals.size() != 1) return Usage("generate FILE.tbz [-o TARGET] [--plain-copy] [--overwrite]");
  BidSession bid = NewSession(c);
  if (!OpenBidArg(c, bid)) return 1;
  if (!bid.CanGenerate()) {
    c.ui.ShowMsgBox("只有待签章投标文件 (.tbz) 可以生成正式投标书", "生成", ErrorFlags());
    return 1;
  }
  // Running the command is the bidder's confirmation; an existing formal bid is replaced
  // only with --overwrite, otherwise the new one gets a numbered name.
  c.ui.answersByCaption["确认"] = MsgResult::Yes;
  // Without --overwrite, the overwrite question is answered No.
  c.ui.answersByCaption["确认覆盖"] = c.args.Has("--overwrite") ? MsgResult::Yes : MsgResult::No;
  // Without -o, the target comes from ProposedFormalBidName.
  const fs::path target = c.args.Value("-o") ? AbsolutePathArg(*c.args.Value("-o")) : ProposedFormalBidName(bid);
  CertDevice& key = c.key;
  TimedLogEntry logEntry(c.logFile, "生成正式投标书", bid.FTBSFile());
  logEntry.SetTarget(target);
  auto output = GenerateFormalBidFiles(bid, key, target, c.args.Has("--plain-copy"), c.ui, c.control);
  if (!output) {
    // The key's last detail, when there is one, explains the failure.
    if (!key.LastDetail().empty()) std::cerr << "详情: " << key.LastDetail() << "\n";
    return 1;
  }
  // The written target may differ from the requested one (a numbered name), so the log records the
  // actual file.
  logEntry.SetTarget(output->target);
  // The checks are printed, but the command exits 0 whatever their verdict.
  PrintChecks(output->checks);
  std::cout << PathToUtf8(output->target) << "\n";
  if (!output->plainCopy.empty()) std::cout << PathToUtf8(output->plainCopy) << "\n";
  logEntry.Finished(true);
  return 0;
}

int CmdOpen(CliContext& c) {
  if (c.args.positionals.size() != 1 || !c.args.Value("-d")) return Usage("open FORMAL -d DIR");
  BidSession bid = NewSession(c);
  if (!OpenBidArg(c, bid)) return 1;
  const fs::path folder = AbsolutePathArg(*c.args.Value("-d"));
  // The session leaves members unextracted until asked, so all are extracted before the work
  // folder is copied.
  bid.EnsureAllExtracted(c.control);
  if (!CopyFileOrFolder(bid.FWorkDir(), folder)) {
    c.ui.ShowMsgBox("无法写入目录：" + PathToUtf8(folder), "打开", ErrorFlags());
    return 1;
  }
  std::cout << PathToUtf8(folder) << "\n";
  return 0;
}

int CmdVerify(CliContext& c) {
  if (c.args.positionals.size() != 1) return Usage("verify FORMAL [--require-chain]");
  CertDevice* key = PrepareKey(c);
  // The file is looked up only when the key could be prepared.
  const auto file = key ? ExistingFileArg(c) : std::nullopt;
  if (!file) return 1;
  return PrintChecks(VerifyFormalBid(*file, WorkspaceSetupOf(c.app), *key, c.ui, c.control),
                     c.args.Has("--require-chain"))
             ? 0
             : 1;
}

}  // namespace tbm
