#pragma once
// The schema check of a bill-of-quantities file against the carried schema of its standard,
// and the wording of the first violation as the person reads it.
#include <filesystem>
#include <functional>
#include <string>

#include "core/Progress.h"
#include "quantities/XmlMessages.h"
#include "workspace/BidSession.h"

namespace tbm {

class UserInterface;

// Where failures of the validator itself are written (the application log).
using QDLog = std::function<void(const std::string& text)>;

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
