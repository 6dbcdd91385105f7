#pragma once
// Bid documents of every stage made from the sample tender, for tests of the workspace and
// the window.
#include <filesystem>
#include <string>

#include "core/XmlUtil.h"
#include "core/zip/Archive.h"
#include "editors/BidInformation.h"
#include "fixtures/SampleTender.h"
#include "lifecycle/NewBid.h"
#include "support/ScriptedUserInterface.h"
#include "workspace/PackageFiles.h"
#include "workspace/WorkspaceSetup.h"

namespace tbm::test {

// Creates the sample tender and an editable bid from it at target (a .tbt).
inline std::filesystem::path MakeSampleBid(const WorkspaceSetup& setup, const std::filesystem::path& folder,
                                           const std::string& name = "样例(投标).tbt") {
  std::filesystem::create_directories(folder);
  std::filesystem::path tender = folder / "样例(招标).zbs";
  if (!std::filesystem::exists(tender)) fixtures::WriteSampleTender(tender);
  std::filesystem::path target = folder / name;
  ScriptedUserInterface ui;
  if (!CreateBidDocument(tender, target, setup, ui)) throw std::runtime_error("sample bid not created");
  return target;
}

// What a person does in the bid information dialog before a conversion: fill in every empty
// row ("甲" or 1) and confirm.
inline bool FillAndConfirmBidInfo(const std::filesystem::path& pbbf, const std::filesystem::path& record,
                                  UserInterface& ui) {
  BidInformation info;
  info.Build(pbbf, ui);
  for (auto& row : info.Rows())
    if (!row.IsFilled()) row.SetFromText(row.kind == BidInfoRow::Kind::Text ? "甲" : "1");
  return info.Save(pbbf, record, ui);
}

// Unpacks a .tbt and repacks its package files under another extension: a .tbz (same
// layout), or a formal-bid shaped file with an inner package (.tbswjm without passwords,
// .tbs/.zgs with the archive password outside and innerPassword inside, whose sealed form
// is written as CustomFilePwd).
inline std::filesystem::path RepackBid(const WorkspaceSetup& setup, const std::filesystem::path& tbt,
                                       const std::filesystem::path& target, const std::string& innerPassword = "",
                                       const std::string& sealed = "", const std::string& bslx = "") {
  namespace fs = std::filesystem;
  const std::string& password = setup.archivePassword;
  fs::path work = target.parent_path() / (target.filename().string() + ".work");
  fs::remove_all(work);
  UnzipAll(tbt, work, "*.*", password);
  auto config = NewXmlDoc("QVRDZBS");
  LoadXmlDoc(*config, work / "config.xml", false, nullptr);
  if (!bslx.empty()) {
    SetAttr(RootOf(*config), "BSLX", bslx);
    SaveXmlDoc(*config, work / "config.xml");
  }
  std::vector<std::string> files = PackageFileList(*config, work);
  const std::string ext = target.extension().string();
  if (ext == ".tbz" || ext == ".tbt") {
    ZipFiles(files, work, target, password);
    return target;
  }
  const bool plain = ext == ".tbswjm";
  const std::string innerName = "inner" + std::string(plain ? ".stbswjm" : ".stbs");
  ZipFiles(files, work, work / innerName, plain ? "" : innerPassword);
  auto index = NewXmlDoc("QVRDZBS_PACKAGE");
  XmlNode sub = RootOf(*index).append_child("SubPackage");
  SetAttr(sub, "WJM", innerName);
  SetAttr(sub, "CustomFilePwd", plain ? "" : sealed);
  SaveXmlDoc(*index, work / "BsPack_all.xml");
  ZipFiles({"BsPack_all.xml", innerName, "config.xml", "CAInfo.xml"}, work, target, plain ? "" : password);
  return target;
}

}  // namespace tbm::test
