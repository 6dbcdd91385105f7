#pragma once
// The schema check of a bill-of-quantities file against the carried schema of its standard,
// and the wording of the first violation as the person reads it.
#include <filesystem>
#include <functional>
#include <string>

#include "core/Progress.h"
#include "workspace/BidSession.h"

namespace tbm {

class UserInterface;

// Where failures of the validator itself are written (the application log).
using QDLog = std::function<void(const std::string& text)>;

// The first thing the validator found wrong, as libxml2 reported it.
struct SchemaViolation {
  int domain = 0;  // libxml2's error domain (schema validity, parser ...)
  int code = 0;    // libxml2's error code
  int line = 0;
  std::string message;     // libxml2's text, without its line end
  std::string str1, str2;  // the structured error's extra fields
  // Whether the schema declares, anywhere, the element the message names.
  bool elementDeclared = false;
};

// The rows of the translation table a violation falls into.
enum class ViolationKind {
  ElementNotDeclared,  // an element the schema does not declare
  ContentIncomplete,   // an element the schema requires here is missing (another one stands there or none)
  ElementNotExpected,  // a declared element where its parent takes no more
  AttributeNotDeclared,
  FixedValueMismatch,
  DataTypeMismatch,  // a value that is not of its type or breaks a facet
  Other,             // shown as the validator's text
};

ViolationKind ClassifyViolation(const SchemaViolation& violation);
// The violation in the words of the check: "'%s'该结点在标准接口规范中未定义" and the other rows.
std::string TranslateViolation(const SchemaViolation& violation);

// Validates the file against the schema file, reading the file front to back and stopping at
// the first violation. The report is "接口文件不符合标准接口规范：\r\n\r\n第%d行\r\n" and the
// translated violation; empty when the file conforms, and also when the validator itself
// fails (no schema, a schema it cannot compile, a file it cannot open), which is logged.
// Throws CancelledError when asked to stop.
std::string ValidateXmlBySchema(const std::filesystem::path& file, const std::filesystem::path& schemaFile,
                                const QDLog& log = {}, const OperationControl& control = {});

struct QDSchemaResult {
  BillSchemaResult outcome = BillSchemaResult::Passed;
  std::string report;  // why it did not pass
  bool passed() const { return outcome == BillSchemaResult::Passed; }
};

// Recognises the standard and validates the file against its carried schema, written afresh
// to tempDir ("XSD_ZJ.xsd", "XSD_HZ.xsd") for the check. Throws TbmError when the schema
// file cannot be replaced.
QDSchemaResult CheckQDSchema(const std::filesystem::path& file, const std::filesystem::path& tempDir, UserInterface* ui,
                             const QDLog& log = {}, const OperationControl& control = {});

}  // namespace tbm
