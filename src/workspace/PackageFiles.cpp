#include "workspace/PackageFiles.h"

#include <system_error>

#include "core/CommUtil.h"
#include "core/Paths.h"

namespace tbm {

namespace fs = std::filesystem;

std::vector<std::string> RelativeFileLinks(const XmlDoc& config) {
  std::vector<std::string> links;
  ListFileLinks(config, links);
  // Links are stored with a leading "/"; one written without it is taken as it stands
  // rather than losing its first letter. Two leading separators make a network path, which
  // stays as it is so that every check of the link refuses it alike.
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  for (auto& link : links)
    if (!link.empty() && separator(link[0]) && !(link.size() > 1 && separator(link[1]))) link.erase(0, 1);
  return links;
}

std::vector<std::string> PackageFileList(const XmlDoc& config, const fs::path& workDir) {
  std::vector<std::string> files = RelativeFileLinks(config);
  files.insert(files.end(), {"config.xml", "pbbf.xml", "CAInfo.xml"});
  std::error_code ec;
  if (fs::exists(workDir / "tbxy.xml", ec)) files.push_back("tbxy.xml");
  return files;
}

std::optional<std::string> FirstLinkOutside(const std::vector<std::string>& links, const fs::path& folder) {
  for (const auto& link : links)
    if (!ResolveInside(folder, link)) return link;
  return std::nullopt;
}

std::vector<std::string> FormalOuterMembers(const std::string& innerName) {
  std::vector<std::string> members = {kFormalIndexName, innerName};
  members.insert(members.end(), kFormalRecordMembers.begin(), kFormalRecordMembers.end());
  return members;
}

fs::path NewWorkingFolder(const fs::path& tempDir) { return MakeWorkingFolder(tempDir, "TBS"); }

}  // namespace tbm
