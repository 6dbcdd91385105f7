/*
 * Writes the document a bid node's page shows as a PDF at the -o path. The node's files are linked
 * in first, then DecideContent picks the kind. A PDF is copied as it is, and a Word or spreadsheet
 * document is first converted by OfficePreview in the temp folder. Any other kind is refused. The
 * output path is printed only on success.
 */
#include "cli/PreviewCommands.h"

#include <iostream>

#include "core/AppContext.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "viewers/ContentDispatch.h"
#include "viewers/OfficePreview.h"
#include "workspace/BidSession.h"

namespace tbm {

namespace fs = std::filesystem;

int CmdPreview(CliContext& c) {
  const auto out = c.args.Value("-o");
  if (c.args.positionals.size() != 2 || !out) return Usage("preview FILE NODE-PATH -o OUT.pdf");
  const fs::path target = AbsolutePathArg(*out);
  BidSession bid = NewSession(c);
  if (!OpenBidArg(c, bid)) return 1;
  ContentNode* node = bid.Tree() ? FindNodeByPath(*bid.Tree(), c.args.positionals[1]) : nullptr;
  if (!node) {
    c.ui.ShowMsgBox("找不到节点：" + c.args.positionals[1], "提示", ErrorFlags());
    return 1;
  }
  bid.EnsureLinkedFiles({node->element}, c.control);
  const ContentView view = DecideContent(bid, *node);
  if (view.kind == ContentKind::Pdf) {
    CopyBidDocument(view.file, target, c.control);
  } else if (view.kind == ContentKind::WordDocument || view.kind == ContentKind::Spreadsheet) {
    OfficePreview preview(c.app.TempDir, ReadOfficePreviewSettings(*c.app.Settings, c.app.AppDir));
    const OfficePreviewResult result = preview.Convert(bid.FWorkDir(), view.file, c.control);
    // A conversion that is not Ready shows its own message and exits 1 before anything is copied
    // to the target.
    if (result.status != OfficePreviewStatus::Ready) {
      c.ui.ShowMsgBox(result.message, "无法预览", ErrorFlags());
      return 1;
    }
    CopyBidDocument(result.pdf, target, c.control);
  } else {
    c.ui.ShowMsgBox("此节点没有可预览的文档（PDF、Word 或 Excel 文件）。", "无法预览", ErrorFlags());
    return 1;
  }
  std::cout << PathToUtf8(target) << "\n";
  return 0;
}

}  // namespace tbm
