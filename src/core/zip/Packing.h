#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "core/Progress.h"
#include "core/zip/Archive.h"
#include "core/zip/ZipWriter.h"

namespace tbm {

// ZipFiles with the thresholds of the ZIP64 forms given; ZipFiles uses the format's own.
// Tests lower them to see every large form on a small archive.
bool ZipFilesWithLimits(const ZipLimits& limits, const std::vector<std::string>& files,
                        const std::filesystem::path& baseFolder, const std::filesystem::path& target,
                        const std::string& password, const OperationControl& control = {});

// ZipFiles with a previous archive (may be null) and the thresholds of the ZIP64 forms given.
PackedEntries PackArchive(const ZipLimits& limits, const std::vector<std::string>& files,
                          const std::filesystem::path& baseFolder, const std::filesystem::path& target,
                          const std::string& password, const PreviousArchive* previous,
                          const OperationControl& control = {});

}  // namespace tbm
