#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/XmlUtil.h"

namespace tbm {

// The index of a formal bid: the first member of its outer layer, naming the inner package.
inline constexpr const char* kFormalIndexName = "BsPack_all.xml";
// The signed records of a formal bid, in this order after the linked files of the inner
// package and after the index and the inner package in the outer layer; the two layers hold
// the same copies.
inline const std::vector<std::string> kFormalRecordMembers = {"config.xml", "CAInfo.xml", "config.sign"};
// The outer layer of a formal bid whose inner package is innerName, in order.
std::vector<std::string> FormalOuterMembers(const std::string& innerName);

// The files a working folder packs into a .tbt or .tbz: every linked file of the package
// description (relative to the folder, document order), then config.xml, pbbf.xml,
// CAInfo.xml, and tbxy.xml when it exists.
std::vector<std::string> PackageFileList(const XmlDoc& config, const std::filesystem::path& workDir);

// Linked file paths of the description relative to its folder (leading separator removed).
std::vector<std::string> RelativeFileLinks(const XmlDoc& config);

// The first linked path that would lead outside folder, if any: such a description is not
// packed or read.
std::optional<std::string> FirstLinkOutside(const std::vector<std::string>& links, const std::filesystem::path& folder);

// A fresh working folder "TBS<timestamp>" below tempDir.
std::filesystem::path NewWorkingFolder(const std::filesystem::path& tempDir);

}  // namespace tbm
