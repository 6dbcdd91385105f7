#include "quantities/QDSchemaCheck.h"

#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include "core/CommUtil.h"
#include "core/Errors.h"
#include "core/Paths.h"
#include "core/Resources.h"
#include "quantities/QDStandard.h"
#include "quantities/XmlMessages.h"
#include "quantities/XmlParse.h"
#include "quantities/XmlStream.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kReportPrefix = "接口文件不符合标准接口规范：\r\n\r\n";

// What one validation run found; filled by libxml2's error callbacks.
struct ValidationState {
  bool found = false;
  XmlFault violation;
};

void Record(ValidationState& state, const xmlError* error) {
  if (!error || error->level < XML_ERR_ERROR || state.found) return;
  state.found = true;
  state.violation = FaultOf(*error);
}

// Called from libxml2's C code: nothing may be thrown through it.
void OnError(void* context, xmlErrorPtr error) {
  try {
    Record(*static_cast<ValidationState*>(context), error);
  } catch (...) {
    static_cast<ValidationState*>(context)->found = true;
  }
}

struct SchemaParserDeleter {
  void operator()(xmlSchemaParserCtxtPtr p) const { xmlSchemaFreeParserCtxt(p); }
};
struct SchemaDeleter {
  void operator()(xmlSchemaPtr p) const { xmlSchemaFree(p); }
};
struct ValidDeleter {
  void operator()(xmlSchemaValidCtxtPtr p) const { xmlSchemaFreeValidCtxt(p); }
};

bool ReadWholeFile(const fs::path& file, std::string& text) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Compiles the schema from its text; anything it would import goes to the entity loader,
// which serves nothing.
std::unique_ptr<xmlSchema, SchemaDeleter> CompileSchema(const std::string& text, std::string& problem) {
  std::unique_ptr<xmlSchemaParserCtxt, SchemaParserDeleter> parser(
      xmlSchemaNewMemParserCtxt(text.data(), static_cast<int>(text.size())));
  if (!parser) {
    problem = "无法创建XSD解析器";
    return nullptr;
  }
  ValidationState errors;
  ThreadErrorScope textErrors(&errors, OnError);
  xmlSchemaSetParserStructuredErrors(parser.get(), OnError, &errors);
  std::unique_ptr<xmlSchema, SchemaDeleter> schema(xmlSchemaParse(parser.get()));
  if (!schema) problem = "XSD无法编译：" + (errors.found ? errors.violation.message : std::string("未知原因"));
  return schema;
}

// Collects the names of the element declarations of a schema, global and local alike.
class DeclaredElementsReader : public XmlElementHandler {
 public:
  std::vector<std::string> names;
  bool StartElement(std::string_view name, const XmlAttributeViews& attributes, int) override {
    if (name == "element") {
      const std::string_view declared = AttributeValue(attributes, "name");
      if (!declared.empty()) names.emplace_back(declared);
    }
    return true;
  }
  bool EndElement(std::string_view, int) override { return true; }
};

bool SchemaDeclaresElement(const fs::path& schemaFile, const std::string& element) {
  DeclaredElementsReader reader;
  try {
    StreamXmlElements(schemaFile, reader);
  } catch (const XmlReadError&) {
    return false;
  }
  return std::find(reader.names.begin(), reader.names.end(), element) != reader.names.end();
}

// Writes the carried schema under its name into tempDir, replacing an earlier copy. The new
// content is complete before it takes the name, so a check running at the same time in
// another copy of the program never reads half a schema.
fs::path WriteSchemaFile(const fs::path& tempDir, const std::string& schemaName) {
  const fs::path schemaFile = tempDir / (schemaName + ".xsd");
  SaveXsdResource(schemaFile, schemaName);
  return schemaFile;
}

}  // namespace

std::string ValidateXmlBySchema(const fs::path& file, const fs::path& schemaFile, const QDLog& log,
                                const OperationControl& control) {
  PrepareLibxml2();
  auto validatorFailed = [&](const std::string& why) {
    if (log) log("工程量清单XSD校验未能进行，文件按符合处理：" + why + "（文件 " + PathToUtf8(file) + "）");
    return std::string();
  };

  std::string schemaText;
  if (!ReadWholeFile(schemaFile, schemaText)) return validatorFailed("无法读取XSD文件 " + PathToUtf8(schemaFile));
  std::string problem;
  auto schema = CompileSchema(schemaText, problem);
  if (!schema) return validatorFailed(problem);
  std::unique_ptr<xmlSchemaValidCtxt, ValidDeleter> validation(xmlSchemaNewValidCtxt(schema.get()));
  if (!validation) return validatorFailed("无法创建XSD校验器");

  ValidationState state;
  xmlSchemaSetValidStructuredErrors(validation.get(), OnError, &state);
  try {
    // On to the end after a violation: a file that is not well-formed is told as such, even
    // where the fault lies after the first element the schema refuses (or caused it).
    ParseXmlFile(file, nullptr, XmlReadExtent::WholeFile, validation.get(), control);
  } catch (const XmlReadError& e) {
    if (e.missing) return validatorFailed("无法打开文件");
    return XmlLoadFailureText(file, e);
  }
  if (!state.found) return std::string();
  if (state.violation.domain == XML_FROM_SCHEMASV && state.violation.code == XML_SCHEMAV_INTERNAL)
    return validatorFailed(state.violation.message);
  if (state.violation.code == XML_SCHEMAV_ELEMENT_CONTENT)
    state.violation.elementDeclared = SchemaDeclaresElement(schemaFile, ElementNamed(state.violation));
  return kReportPrefix + ("第" + std::to_string(state.violation.line) + "行\r\n") + TranslateFault(state.violation);
}

QDSchemaResult CheckQDSchema(const fs::path& file, const fs::path& tempDir, UserInterface* ui, const QDLog& log,
                             const OperationControl& control) {
  const QDStandard standard = GetQDStandard(file, ui);
  if (standard == QDStandard::Unknown) return {BillSchemaResult::UnsupportedStandard, "不支持的工程量清单标准！"};
  const fs::path schemaFile = WriteSchemaFile(tempDir, SchemaNameOf(standard));
  std::string report = ValidateXmlBySchema(file, schemaFile, log, control);
  if (report.empty()) return {BillSchemaResult::Passed, {}};
  return {BillSchemaResult::Violation, std::move(report)};
}

}  // namespace tbm
