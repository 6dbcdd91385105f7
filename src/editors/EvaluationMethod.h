#pragma once
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "core/XmlUtil.h"

namespace tbm {

class UserInterface;

// The current evaluation method of pbbf.xml is the child PBBF of the root whose CODE equals
// the root's CUR. The bid information and the technical response take the first match in
// document order; the viewer takes the last.
XmlNode FirstCurrentMethod(const XmlDoc& pbbf);
XmlNode LastCurrentMethod(const XmlDoc& pbbf);

// Display texts of the tender type (ZBLX) and the organisation kind (SSJG), compared without
// regard to case; unknown codes are shown as they stand.
std::string TenderTypeText(const std::string& code);
std::string OrganisationText(const std::string& code);

// What the read-only evaluation method viewer shows: a list of methods with the current one
// selected, its attributes and procedure, and three trees or lists.
struct EvaluationMethodView {
  struct Row {
    std::vector<std::string> cells;
    bool header = false;  // a caption row above a subject's factors or a factor's parameters
    std::vector<Row> children;
  };
  struct Method {
    std::string code, name;
  };

  std::vector<Method> methods;
  int selected = -1;  // index into methods; -1 when no method matches CUR
  bool HasMethod() const { return selected >= 0; }

  std::string code, name, tenderType, organisation;
  bool hasProcedure = false;
  // Steps of the procedure in the order 资格审查, 商务标, 技术标, 资信标, 其他.
  std::array<bool, 5> steps{};
  std::vector<Row> standards;     // 名称, 代码, BIND, 取最高分, 取最低分, PSFS, JFFS, TGF, QZ, ZJ, ZJZZ
  std::vector<Row> shortlisting;  // 代码, 名称, 是否启用, 内容
  std::string openingCode, openingName, openingText;
  std::vector<std::array<std::string, 4>> openingRows;  // 代码, 名称, 值, 内容

  static const std::vector<std::string>& StandardColumns();
  static const std::vector<std::string>& ShortlistColumns();
  static const std::vector<std::string>& OpeningColumns();
};

// Loads the viewer's content; a missing or unreadable file has been told and gives an empty
// view.
EvaluationMethodView LoadEvaluationMethodView(const std::filesystem::path& pbbfFile, UserInterface& ui);

}  // namespace tbm
