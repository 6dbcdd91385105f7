/*
 * Sets up office-file fixtures for the office page's tests and screenshots. The bid is loaded into
 * a BidSession, and three files (Word, Excel, text) are written into its working folder under
 * ZBS/ZBWJ. Each file gets a WJJDX element in the loaded tree, and then the configuration and bid
 * package are saved. The three captions are exported so tests can select the same tree nodes by
 * name. On any failed ASSERT the function returns early.
 */
#pragma once
// Word, Excel and text files put among a bid's tender documents, for the office page's tests
// and screenshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/Paths.h"
#include "fixtures/OfficeDocuments.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"
#include "workspace/BidSession.h"

namespace tbm::test {

// The Word, Excel and text file captions below are also their MC attributes and tree labels.
inline constexpr const char* kWordNode = "投标函附件";
inline constexpr const char* kSheetNode = "报价汇总表";
inline constexpr const char* kTextNode = "编制说明";

// Adds the files under "招标文件正文" (ZBS/ZBWJ) of the bid, the way the tender publishes files
// (stored under a code, the chosen name in fcWjm), and saves the bid.
inline void AddOfficeFiles(const WorkspaceSetup& setup, const std::filesystem::path& bid) {
  ScriptedUserInterface quiet;
  BidSession session(setup);
  ASSERT_TRUE(session.LoadTBS(bid, quiet));
  XmlNode category = FindNodeByPath(*session.Tree(), "ZBS/ZBWJ")->element;
  auto addFile = [&](const std::string& caption, const std::string& stored, const std::string& ext) {
    const std::string link = "/ZBS/ZBWJ/" + stored + ext;
    // The leading slash is dropped so the path stays inside the working folder:
    // "/ZBS/ZBWJ/0A1B2C3D.docx" becomes FWorkDir/ZBS/ZBWJ/0A1B2C3D.docx.
    const std::filesystem::path file = session.FWorkDir() / PathFromUtf8(link.substr(1));
    if (ext == ".docx") {
      fixtures::WriteDocx(file, {"投标函附件：本投标人承诺按招标文件要求完成临平区星桥小学迁建工程施工。",
                                 "第二页：项目管理机构配备情况表"});
    } else if (ext == ".xlsx") {
      fixtures::WriteXlsx(
          file, {{"报价汇总",
                  {{"土方开挖", 125000}, {"混凝土浇筑", 4300000}, {"钢筋制作安装", 2860000}, {"合计金额", 7285000}}},
                 {"说明", {{"报价日期", 20261213}}}});
    } else {
      WriteFile(file, "编制说明");
    }
    XmlNode element = category.append_child("WJJDX");
    // fnWjdx reads the size of the file written above, so writing must come before this step.
    for (const auto& [name, value] :
         std::vector<std::pair<const char*, std::string>>{{"MC", caption},
                                                          {"SFXS", "1"},
                                                          {"WJM", stored + ext},
                                                          {"fcWjm", caption + ext},
                                                          {"WJLJ", link},
                                                          {"WJLX", ext},
                                                          {"fnWjdx", std::to_string(std::filesystem::file_size(file))},
                                                          {"WJKZM", ext}})
      element.append_attribute(name) = value.c_str();
  };
  // The codes here are stored names, while the captions plus extension become fcWjm, for example
  // "投标函附件.docx".
  addFile(kWordNode, "0A1B2C3D", ".docx");
  addFile(kSheetNode, "4E5F6A7B", ".xlsx");
  addFile(kTextNode, "8C9D0E1F", ".txt");
  ASSERT_TRUE(session.SaveConfig());
  ASSERT_TRUE(session.SaveBidPackage(bid));
}

}  // namespace tbm::test
