#pragma once
// The checks a bill-of-quantities file passes before it is added under the bid's
// bill-of-quantities folder (GCLQD), in the shape the bid workspace asks for.
#include <filesystem>

#include "quantities/QDSchemaCheck.h"
#include "workspace/BidSession.h"

namespace tbm {

// The schema check (schemas written to tempDir, validator failures to log) and the section
// check. Files that cannot be read are told to the person through the ui each check is given.
QuantityChecks MakeQuantityChecks(const std::filesystem::path& tempDir, QDLog log);

}  // namespace tbm
