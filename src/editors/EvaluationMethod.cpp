/*
 * Reads the evaluation-method file into a plain model for a read-only viewer, and supplies helpers
 * that find the current method and turn codes into display text. LoadEvaluationMethodView lists
 * each element child of the root as a method and selects the last one whose CODE equals the root's
 * CUR. It then turns that method's procedure standards, shortlisting methods and opening
 * description into rows of cells. Nested rows follow the XML nesting, and a header row comes first
 * among the children of any subject, factor or shortlisting method that has element children.
 */
#include "editors/EvaluationMethod.h"

#include <string_view>

#include "core/CommUtil.h"

namespace tbm {

namespace {

// With kFirst the loop stops at the first PBBF whose CODE matches CUR; otherwise it continues, so
// the last match wins. Without a match the node stays null.
template <bool kFirst>
XmlNode CurrentMethod(const XmlDoc& pbbf) {
  XmlNode root = RootOf(pbbf);
  std::string cur = Attr(root, "CUR");
  XmlNode found;
  for (XmlNode child : root.children("PBBF")) {
    if (Attr(child, "CODE") != cur) continue;
    found = child;
    if (kFirst) break;
  }
  return found;
}

// An empty name gives an empty cell, which keeps columns aligned where an element has no attribute
// for that column.
std::vector<std::string> Cells(XmlNode node, std::initializer_list<const char*> names) {
  std::vector<std::string> cells;
  for (const char* name : names) cells.push_back(name[0] ? Attr(node, name) : std::string());
  return cells;
}

// Text and comment nodes do not count, so an element holding only text gets no header row.
bool HasElementChild(XmlNode node) {
  for (XmlNode child : node.children())
    if (child.type() == pugi::node_element) return true;
  return false;
}

// Header rows never have children of their own.
EvaluationMethodView::Row HeaderRow(std::vector<std::string> cells) { return {std::move(cells), true, {}}; }

std::vector<EvaluationMethodView::Row> StandardRows(XmlNode procedure) {
  std::vector<EvaluationMethodView::Row> rows;
  for (XmlNode standard : procedure.children("PBBZ")) {
    EvaluationMethodView::Row standardRow{Cells(standard, {"NAME", "CODE", "BIND"}), false, {}};
    for (XmlNode subject : standard.children("PBKM")) {
      EvaluationMethodView::Row subjectRow{
          Cells(subject, {"NAME", "CODE", "", "QZGF", "QZDF", "PSFS", "JFFS", "TGF", "QZ", "ZJ", "ZJZZ"}), false, {}};
      // The caption is added when the subject has any element child, even if none of them is a
      // PBYS.
      if (HasElementChild(subject))
        subjectRow.children.push_back(
            HeaderRow({"名称", "代码", "是否允许删除", "是否评审", "最小值", "最大值", "内容"}));
      for (XmlNode factor : subject.children("PBYS")) {
        EvaluationMethodView::Row factorRow{
            Cells(factor, {"NAME", "CODE", "UNDEL", "SFPS", "MIN", "MAX", "TEXT"}), false, {}};
        if (HasElementChild(factor)) factorRow.children.push_back(HeaderRow({"代码", "参数", "值", "标题"}));
        for (XmlNode parameter : factor.children("PBYSCS"))
          factorRow.children.push_back({Cells(parameter, {"CODE", "PARAM", "VALUE", "TEXT"}), false, {}});
        subjectRow.children.push_back(std::move(factorRow));
      }
      standardRow.children.push_back(std::move(subjectRow));
    }
    rows.push_back(std::move(standardRow));
  }
  return rows;
}

std::vector<EvaluationMethodView::Row> ShortlistRows(XmlNode list) {
  std::vector<EvaluationMethodView::Row> rows;
  for (XmlNode method : list.children("RWFF")) {
    EvaluationMethodView::Row row{Cells(method, {"CODE", "NAME", "SFQY", "TEXT"}), false, {}};
    if (HasElementChild(method)) row.children.push_back(HeaderRow({"代码", "参数", "值", "内容"}));
    for (XmlNode parameter : method.children("RWFFCS"))
      row.children.push_back({Cells(parameter, {"CODE", "PARAM", "VALUE", "TEXT"}), false, {}});
    rows.push_back(std::move(row));
  }
  return rows;
}

// The description stores line breaks as the four characters \r\n.
std::string RealLineBreaks(const std::string& text) {
  // Matches the four characters backslash, r, backslash, n, and each match becomes one newline. A
  // lone "\n" escape is copied unchanged.
  const std::string_view escaped = "\\r\\n";
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (std::string_view(text).substr(i, escaped.size()) == escaped) {
      out += '\n';
      i += escaped.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

XmlNode FirstCurrentMethod(const XmlDoc& pbbf) { return CurrentMethod<true>(pbbf); }
XmlNode LastCurrentMethod(const XmlDoc& pbbf) { return CurrentMethod<false>(pbbf); }

// Only this function upper-cases before comparing, so "sg" also maps. Unknown codes come back in
// their original case.
std::string TenderTypeText(const std::string& code) {
  const std::string upper = ToUpperAscii(code);
  if (upper == "SG") return "施工";
  if (upper == "JL") return "监理";
  if (upper == "JC") return "检(监)测";
  if (upper == "ZJL") return "总价评标";
  return code;
}

// Exact comparison; any other code is returned as given.
std::string OrganisationText(const std::string& code) {
  if (code == "0") return "铁路";
  if (code == "1") return "街道";
  if (code == "2") return "交易中心";
  if (code == "3") return "企业";
  return code;
}

// Built once on first use, in the same order as the subject cells in StandardRows.
const std::vector<std::string>& EvaluationMethodView::StandardColumns() {
  static const std::vector<std::string> columns = {"名称", "代码", "BIND", "取最高分", "取最低分", "PSFS",
                                                   "JFFS", "TGF",  "QZ",   "ZJ",       "ZJZZ"};
  return columns;
}

const std::vector<std::string>& EvaluationMethodView::ShortlistColumns() {
  static const std::vector<std::string> columns = {"代码", "名称", "是否启用", "内容"};
  return columns;
}

const std::vector<std::string>& EvaluationMethodView::OpeningColumns() {
  static const std::vector<std::string> columns = {"代码", "名称", "值", "内容"};
  return columns;
}

EvaluationMethodView LoadEvaluationMethodView(const std::filesystem::path& pbbfFile, UserInterface& ui) {
  EvaluationMethodView view;
  auto pbbf = NewXmlDoc("PBBFLB");
  LoadXmlDoc(*pbbf, pbbfFile, true, &ui);
  XmlNode root = RootOf(*pbbf);
  const std::string cur = Attr(root, "CUR");
  XmlNode method;
  // Every element child is listed whatever its name, unlike the PBBF-only search in CurrentMethod.
  // When several codes equal CUR, the later one is selected.
  for (XmlNode child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    view.methods.push_back({Attr(child, "CODE"), Attr(child, "NAME")});
    if (Attr(child, "CODE") == cur) {
      view.selected = static_cast<int>(view.methods.size()) - 1;
      method = child;
    }
  }
  // Without a match the view holds only the method list, and selected stays at -1.
  if (!method) return view;

  view.code = Attr(method, "CODE");
  view.name = Attr(method, "NAME");
  view.tenderType = TenderTypeText(Attr(method, "ZBLX"));
  view.organisation = OrganisationText(Attr(method, "SSJG"));
  if (XmlNode procedure = method.child("PBLC")) {
    view.hasProcedure = true;
    const char* steps[] = {"ZGSC", "SWB", "JSB", "ZXB", "QT"};
    // Each of the five slots is true only when its attribute is exactly "1".
    for (size_t i = 0; i < view.steps.size(); ++i) view.steps[i] = Attr(procedure, steps[i]) == "1";
    view.standards = StandardRows(procedure);
  }
  if (XmlNode list = method.child("RWFFLB")) view.shortlisting = ShortlistRows(list);
  // In pugixml, child() of a null node gives a null node, so the chain yields null when either
  // level is missing.
  XmlNode description = method.child("KBCSLB").child("KBCSMS");
  if (description) {
    view.openingCode = Attr(description, "CODE");
    view.openingName = Attr(description, "NAME");
    view.openingText = RealLineBreaks(Attr(description, "TEXT"));
    for (XmlNode parameter : description.children("KBCS"))
      view.openingRows.push_back(
          {Attr(parameter, "CODE"), Attr(parameter, "PARAM"), Attr(parameter, "VALUE"), Attr(parameter, "TEXT")});
  }
  return view;
}

}  // namespace tbm
