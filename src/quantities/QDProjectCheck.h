#pragma once
// Whether a bill of quantities belongs to the tendered section: its project number and name
// must equal the section number and name of the bid (BDBH, BDMC of XMXX).
#include <filesystem>
#include <string>

#include "core/XmlUtil.h"

namespace tbm {

class UserInterface;

// The project number and name a bill carries: attributes 项目编号 and 项目名称 of the
// document element's child 建设项目信息表 (Zhejiang) or of the document element (Hangzhou);
// empty when missing, unreadable or of another standard (the person was told about a file
// that could not be read).
struct QDProjectId {
  std::string number;
  std::string name;
};
QDProjectId ReadQDProjectId(const std::filesystem::path& file, UserInterface* ui);

struct QDProjectResult {
  bool passed = false;
  std::string message;  // when not passed: both pairs of values, one per line
};

// Compares exactly: letter case, blanks and everything else count.
QDProjectResult CheckQDProject(const std::filesystem::path& file, XmlNode xmxx, UserInterface* ui);

}  // namespace tbm
