/*
 * Turns a tender archive into a bid document. The whole tender is unpacked into a scratch folder,
 * and the config.xml in its convert folder is loaded and its file links are checked to stay inside
 * that folder. A technical response tbxy.xml is then built from pbbf.xml, and the bid node is
 * marked as type TBT. Finally the linked files and the fixed files are zipped into the target. Any
 * refusal is shown to the person and returns false before anything is zipped.
 */
#include "lifecycle/NewBid.h"

#include <chrono>
#include <system_error>

#include "core/CommUtil.h"
#include "core/Paths.h"
#include "core/ScopeExit.h"
#include "core/UserInterface.h"
#include "core/XmlUtil.h"
#include "core/zip/Archive.h"
#include "editors/EvaluationMethod.h"
#include "workspace/PackageFiles.h"
#include "workspace/WorkspaceSetup.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCreateFailed = "生成投标书文件失败！\r\n可能原因：生成 投标响应 配置文件失败！";
constexpr const char* kCreateFailedCaption = "生成失败";

}  // namespace

bool BuildTechnicalResponse(const fs::path& pbbfFile, const fs::path& tbxyFile, UserInterface& ui) {
  std::error_code ec;
  // An existing tbxy.xml counts as failure, so a seed that already carries one makes
  // CreateBidDocument show the generic creation error.
  if (fs::exists(tbxyFile, ec)) return false;
  auto pbbf = NewXmlDoc("PBBFLB");
  if (!LoadXmlDoc(*pbbf, pbbfFile, true, &ui)) return false;
  XmlNode method = FirstCurrentMethod(*pbbf);
  if (!method) return false;
  XmlNode procedure = method.child("PBLC");
  if (!procedure) return false;
  auto tbxy = NewXmlDoc("TBXY");
  RootOf(*tbxy).append_copy(procedure);
  SaveXmlDoc(*tbxy, tbxyFile);
  return true;
}

bool CreateBidDocument(const fs::path& tenderFile, const fs::path& target, const WorkspaceSetup& setup,
                       UserInterface& ui, const OperationControl& control) {
  const fs::path scratch = MakeWorkingFolder(setup.tempDir, "ZBS");
  // The tender's copy is needed only until the bid is packed, however that ends.
  ScopeExit removeScratch([&] {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  });
  UnzipAll(tenderFile, scratch, "*.*", setup.archivePassword, control, {}, setup.archiveLimits);
  const fs::path seed = scratch / "convert";

  auto config = NewXmlDoc("QVRDZBS");
  if (!LoadXmlDoc(*config, seed / "config.xml", true, &ui)) return false;

  std::vector<std::string> files = RelativeFileLinks(*config);
  // Links are checked before anything is added, so a tender whose config points outside the seed
  // folder is refused.
  if (auto outside = FirstLinkOutside(files, seed)) {
    ui.ShowMsgBox("招标文件中的文件路径无效：" + *outside + "\r\n请确认招标文件来源可靠。", kCreateFailedCaption,
                  ErrorFlags());
    return false;
  }
  // The fixed names are appended after the check, because they are known names and not links read
  // from the config.
  files.insert(files.end(), {"config.xml", "CAInfo.xml", "pbbf.xml"});

  if (!BuildTechnicalResponse(seed / "pbbf.xml", seed / "tbxy.xml", ui)) {
    ui.ShowMsgBox(kCreateFailed, kCreateFailedCaption, ErrorFlags());
    return false;
  }
  files.push_back("tbxy.xml");

  XmlNode bid = RootOf(*config).child("XMXX").child("TBS");
  if (!bid) {
    ui.ShowMsgBox("招标文件的投标书描述不完整：缺少项目信息(XMXX)或投标文件(TBS)节点！", kCreateFailedCaption,
                  ErrorFlags());
    return false;
  }
  SetAttr(bid, "TBSLX", "TBT");
  // Saved again after the change so that the zipped config carries the TBT mark.
  SaveXmlDoc(*config, seed / "config.xml");

  ui.Pause(std::chrono::milliseconds(500));
  return ZipFiles(files, seed, target, setup.archivePassword, control);
}

}  // namespace tbm
