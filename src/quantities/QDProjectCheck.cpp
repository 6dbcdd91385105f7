/*
 * Reads a bill's project number and name by streaming its XML and stopping as soon as the holding
 * element is seen. It then compares them exactly with the section number and name of the bid's
 * XMXX node.
 */
#include "quantities/QDProjectCheck.h"

#include "quantities/QDStandard.h"
#include "quantities/XmlStream.h"

namespace tbm {

namespace {

// Reads the number and name from the document element (Hangzhou) or from its first child
// named 建设项目信息表 (Zhejiang), and stops there.
class ProjectIdReader : public XmlElementHandler {
 public:
  explicit ProjectIdReader(QDStandard standard) : standard_(standard) {}
  QDProjectId id;

  bool StartElement(std::string_view name, const XmlAttributeViews& attributes, int depth) override {
    // For Hangzhou the holder is the document element itself. For Zhejiang it is a depth-1 child
    // with that name, and all other elements return true so that streaming continues.
    const bool holder = standard_ == QDStandard::Hangzhou ? depth == 0 : depth == 1 && name == "建设项目信息表";
    if (!holder) return standard_ == QDStandard::Zhejiang;
    id.number = AttributeValue(attributes, "项目编号");
    id.name = AttributeValue(attributes, "项目名称");
    return false;
  }
  // Closing the document element stops the stream, so a Zhejiang bill without the child leaves
  // both fields empty.
  bool EndElement(std::string_view, int depth) override { return depth > 0; }

 private:
  QDStandard standard_;
};

}  // namespace

QDProjectId ReadQDProjectId(const std::filesystem::path& file, UserInterface* ui) {
  const QDStandard standard = GetQDStandard(file, ui);
  if (standard == QDStandard::Unknown) return {};
  ProjectIdReader reader(standard);
  try {
    StreamXmlElements(file, reader);
  } catch (const XmlReadError& e) {
    if (ui) ShowXmlLoadFailure(file, e, *ui);
    return {};
  }
  return reader.id;
}

QDProjectResult CheckQDProject(const std::filesystem::path& file, XmlNode xmxx, UserInterface* ui) {
  const std::string bdbh = Attr(xmxx, "BDBH");
  const std::string bdmc = Attr(xmxx, "BDMC");
  const QDProjectId id = ReadQDProjectId(file, ui);
  // A bill of unknown standard or one that cannot be read yields empty strings, so it passes only
  // when BDBH and BDMC are both empty as well.
  if (bdbh == id.number && bdmc == id.name) return {true, {}};
  return {false,
          "投标清单的项目编号与名称，与招标书中的标段编号与名称不一致：\r\n"
          "招标书标段编号  =\"" +
              bdbh +
              "\"\r\n"
              "投标清单项目编号=\"" +
              id.number +
              "\"\r\n"
              "招标书标段名称  =\"" +
              bdmc +
              "\"\r\n"
              "投标清单项目名称=\"" +
              id.name + "\"\r\n"};
}

}  // namespace tbm
