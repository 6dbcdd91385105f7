// The package description loader and the content tree on a hostile config.xml: the input is
// packed as the description of an editable bid, which the workspace opens as it opens any
// bid; then every node of the tree is looked up, its linked file resolved, the package file
// list made and the bid saved. Linked paths that would leave the working folder must never
// be resolved or packed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/XmlUtil.h"
#include "core/zip/Archive.h"
#include "workspace/BidSession.h"
#include "workspace/ContentTree.h"
#include "workspace/DocumentTypes.h"
#include "workspace/PackageFiles.h"

using namespace tbm;
namespace fs = std::filesystem;

namespace {

bool Inside(const fs::path& file, const fs::path& folder) {
  const fs::path relative = file.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

void VisitTree(BidSession& session, ContentNode& root, ContentNode& node) {
  const std::string path = node.PathBelowProject();
  FindNodeByPath(root, path);
  if (const auto linked = session.LinkedFile(node.element); linked && !Inside(*linked, session.FWorkDir()))
    fuzz::Fail("a linked file outside the working folder: " + linked->string());
  session.CanAdd(&node);
  session.CanRename(&node);
  session.CanExport(&node);
  NodePathOf(session.XMXX(), node.element);
  for (auto& child : node.children) VisitTree(session, root, *child);
}

void UseOpenBid(BidSession& session) {
  ContentNode* tree = session.Tree();
  if (tree) VisitTree(session, *tree, *tree);
  for (int type : {kTypeTbt, kTypeTbz, kTypeTbs}) BuildContentTree(session.XMXX(), type);
  for (const std::string& name : PackageFileList(*session.FConfigDoc(), session.FWorkDir()))
    if (!Inside(session.FWorkDir() / name, session.FWorkDir())) fuzz::Fail("a package file outside: " + name);
  const fs::path saved = fuzz::Scratch() / "saved.tbt";
  fs::remove(saved);
  fuzz::Attempt([&] { session.SaveBidPackage(saved); });
  if (fs::exists(saved))
    for (const std::string& name : ListArchiveEntries(saved))
      if (name.find("..") != std::string::npos || name.starts_with('/')) fuzz::Fail("packed as " + name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path description = fuzz::EmptyFolder("description");
  fuzz::WriteInput(data, size, "description/config.xml");
  const fs::path bid = fuzz::Scratch() / "input.tbt";
  ZipFiles({"config.xml"}, description, bid, "");

  WorkspaceSetup setup;
  setup.userDataDir = fuzz::Scratch();
  setup.tempDir = fuzz::EmptyFolder("temp");
  BidSession session(setup);
  fuzz::SilentUserInterface ui;
  bool opened = false;
  fuzz::Attempt([&] { opened = session.LoadTBS(bid, ui); });
  if (opened) UseOpenBid(session);
  session.CloseDocument();
  return 0;
}
