/*
 * Tells which standard a bill-of-quantities file follows by streaming it only as far as its
 * document element, which RootNameReader records. The root name is matched exactly against the two
 * known names, and the standard maps to the name of its carried schema. A read failure gives
 * Unknown and, when a ui is given, a message box.
 */
#include "quantities/QDStandard.h"

#include "core/Paths.h"
#include "core/UserInterface.h"
#include "quantities/XmlStream.h"

namespace tbm {

namespace {

// Stops at the document element and keeps its name.
class RootNameReader : public XmlElementHandler {
 public:
  std::string name;
  bool StartElement(std::string_view element, const XmlAttributeViews&, int) override {
    name = element;
    // Returning false ends the reading at the document element, so the rest of the file is never
    // parsed.
    return false;
  }
  bool EndElement(std::string_view, int) override { return true; }
};

}  // namespace

void ShowXmlLoadFailure(const std::filesystem::path& file, const XmlReadError& error, UserInterface& ui) {
  ui.ShowMsgBox(error.missing ? "文件<" + PathToUtf8(file) + ">不存在，请确认!" : XmlLoadFailureText(file, error),
                "提示", InfoFlags());
}

QDStandard GetQDStandard(const std::filesystem::path& file, UserInterface* ui) {
  RootNameReader reader;
  try {
    StreamXmlElements(file, reader);
  } catch (const XmlReadError& e) {
    if (ui) ShowXmlLoadFailure(file, e, *ui);
    return QDStandard::Unknown;
  }
  if (reader.name == kZhejiangRootName) return QDStandard::Zhejiang;
  if (reader.name == kHangzhouRootName) return QDStandard::Hangzhou;
  // Any other root name, including an empty one, is Unknown.
  return QDStandard::Unknown;
}

std::string SchemaNameOf(QDStandard standard) {
  switch (standard) {
    case QDStandard::Zhejiang: return "XSD_ZJ";
    case QDStandard::Hangzhou: return "XSD_HZ";
    case QDStandard::Unknown: break;
  }
  return {};
}

}  // namespace tbm
