/*
 * Bundles the schema check and the project check into the callables the bid workspace expects;
 * each callable puts its report into detail.
 */
#include "quantities/QDChecks.h"

#include "quantities/QDProjectCheck.h"

namespace tbm {

QuantityChecks MakeQuantityChecks(const std::filesystem::path& tempDir, QDLog log) {
  QuantityChecks checks;
  // tempDir and log are captured by value, so the checks outlive this call.
  checks.checkSchema = [tempDir, log](const std::filesystem::path& file, std::string& detail, UserInterface& ui) {
    QDSchemaResult result = CheckQDSchema(file, tempDir, &ui, log);
    detail = std::move(result.report);
    return result.outcome;
  };
  checks.checkProject = [](const std::filesystem::path& file, XmlNode project, std::string& detail, UserInterface& ui) {
    QDProjectResult result = CheckQDProject(file, project, &ui);
    detail = std::move(result.message);
    return result.passed;
  };
  return checks;
}

}  // namespace tbm
