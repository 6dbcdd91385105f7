#pragma once
// Bills of quantities for the tests: the hand-written file of three units, and the smallest
// documents of both standards that conform, to be spoilt one way at a time.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/TestSupport.h"

namespace tbm::test {

inline std::filesystem::path QDDataFile(const std::string& name) {
  return std::filesystem::path(TBM_QD_TEST_DATA) / name;
}

// Three unit projects of two specialty projects each; unit 0 / specialty 0 carries every table.
inline std::filesystem::path ThreeUnitsBill() { return QDDataFile("zj-three-units.xml"); }

// One unit with one specialty and every required table, nothing else. Line 3 is
// 建设项目信息表, line 4 项目数据信息, line 12 the specialty's first tables.
inline std::string MinimalZhejiang(const std::string& number = "LP2026-0317-SG01",
                                   const std::string& name = "临平区星桥小学迁建工程施工") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<浙江省建设工程计价成果文件数据标准>\n"
         "  <建设项目信息表 项目编号=\"" +
         number + "\" 项目名称=\"" + name +
         "\"/>\n"
         "  <项目数据信息>\n"
         "    <整体工程信息表 工程造价合计=\"1.00\">\n"
         "      <单位工程信息表 单位工程名称=\"教学楼\"><专业工程信息表 专业工程名称=\"建筑工程\"/></单位工程信息表>\n"
         "    </整体工程信息表>\n"
         "    <人材机汇总表/>\n"
         "    <单位工程列表 单位工程代码=\"01\" 单位工程名称=\"教学楼\">\n"
         "      <单位人材机消耗量表/>\n"
         "      <专业工程列表 专业工程代码=\"0101\" 专业工程名称=\"建筑工程\">\n"
         "        <工程项目费用汇总表/><分部分项工程量清单表/><技术措施项目清单表/><组织措施项目清单表/>\n"
         "        <专业人材机消耗量表/><招标方指定清单材料对应关系表/>\n"
         "      </专业工程列表>\n"
         "    </单位工程列表>\n"
         "  </项目数据信息>\n"
         "</浙江省建设工程计价成果文件数据标准>\n";
}

// The document element carries the data; line 2 is 项目, line 3 项目管理.
inline std::string MinimalHangzhou(const std::string& rootAttributes =
                                       "文件类型=\"2\" 结构版本=\"1.0\" 地区号=\"3301\" 计价规则=\"1\" "
                                       "编制日期=\"2026-12-20\" 项目编号=\"LP2026-0317-SG01\" "
                                       "项目名称=\"临平区星桥小学迁建工程施工\"") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<项目 " +
         rootAttributes +
         ">\n"
         "  <项目管理>\n"
         "    <单位工程 编号=\"01\" 名称=\"教学楼\" 金额=\"1.00\"><专业工程 编号=\"0101\" 名称=\"建筑工程\" "
         "金额=\"1.00\"/></单位工程>\n"
         "  </项目管理>\n"
         "</项目>\n";
}

// The text with its first occurrence of `what` replaced; fails loudly when absent.
inline std::string Replaced(std::string text, const std::string& what, const std::string& by) {
  const auto at = text.find(what);
  if (at == std::string::npos) throw std::runtime_error("not in the text: " + what);
  return text.replace(at, what.size(), by);
}

// The smallest Zhejiang bill whose specialty holds an other-items table with `levels` rows each
// nested in the one before (a crafted file: 100,000 levels make about a megabyte). Line 13 is
// the table, its rows start on line 14.
inline std::string DeeplyNestedBill(int levels) {
  const std::string row = "<其他项目清单表记录 序号=\"1\" 名称=\"嵌套\">";
  const std::string end = "</其他项目清单表记录>";
  std::string table = "<其他项目清单表>\n";
  table.reserve(table.size() + static_cast<std::size_t>(levels) * (row.size() + end.size() + 1) + 64);
  for (int i = 0; i < levels; ++i) table += row + "\n";
  for (int i = 0; i < levels; ++i) table += end;
  table += "</其他项目清单表>\n        <专业人材机消耗量表/>";
  return Replaced(MinimalZhejiang(), "<组织措施项目清单表/>\n        <专业人材机消耗量表/>",
                  "<组织措施项目清单表/>\n        " + table);
}

// Whether xmllint, the independent judge, finds the file valid against the schema.
inline bool XmllintAccepts(const std::filesystem::path& file, const std::filesystem::path& schema) {
  return RunCommand("xmllint --noout --nonet --schema " + Quote(schema) + " " + Quote(file)).status == 0;
}

}  // namespace tbm::test
