#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/XmlUtil.h"

namespace tbm {

// Icon positions of the content tree's fixed image list.
enum TreeIcon : int {
  kIconTenderBranch = 0,
  kIconBidBranch = 2,
  kIconSectionZXBF = 3,
  kIconSectionSWBBF = 4,
  kIconSectionJSBBF = 7,
  kIconProject = 8,
  kIconCategory = 11,
  kIconTenderCategoryWithChildren = 13,
  kIconFile = -1,  // the desktop's icon for fileExt
};

// One node of the content tree: what the window shows for an element of config.xml and
// what may be done with it.
struct ContentNode {
  std::string caption;
  int icon = kIconCategory;
  std::string fileExt;  // WJKZM of a file node, for its icon
  bool CanEdit = false;
  bool CanAddFile = false;
  bool IsFile = false;
  int level = 0;
  XmlNode element;
  ContentNode* parent = nullptr;
  std::vector<std::unique_ptr<ContentNode>> children;

  ContentNode* AddChild(std::unique_ptr<ContentNode> child);
  // Removes the child (and its subtree) from this node.
  void RemoveChild(const ContentNode* child);
  // Takes the child (and its subtree) out of this node and hands it over; null when it is
  // not a child of this node.
  std::unique_ptr<ContentNode> DetachChild(const ContentNode* child);
  // The element-name path below XMXX ("TBS/JSBBF/JSBWJ"); a file node's last step is its WJM.
  std::string PathBelowProject() const;
};

// Builds the tree for a document of the given type: the project, for an editable bid the
// tender branch, and the bid branch down to three levels below TBS. Returns null without XMXX.
std::unique_ptr<ContentNode> BuildContentTree(XmlNode project, int fileType);

// Flags of a bid-side element: IsFile by WJM; SGTBS never editable; CanEdit = IsFile;
// CanAddFile = a non-empty TYPE.
void ApplyBidSideFlags(ContentNode& node);

// Depth-first search of the node with the given PathBelowProject.
ContentNode* FindNodeByPath(ContentNode& root, const std::string& path);

}  // namespace tbm
