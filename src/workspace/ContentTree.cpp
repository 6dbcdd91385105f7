/*
 * Builds the window's content tree from config.xml's project element: each node keeps its element,
 * takes its caption from MC and gets an icon by its place. Bid-side nodes under TBS take their
 * edit and add-file flags from ApplyBidSideFlags, while tender-side nodes under ZBS only become
 * file nodes. AddChild links each node to its parent and sets its depth, and PathBelowProject with
 * FindNodeByPath finds a node again by element names after the tree is rebuilt.
 */
#include "workspace/ContentTree.h"

#include <algorithm>
#include <string_view>

#include "core/CommUtil.h"
#include "workspace/DocumentTypes.h"

namespace tbm {

namespace {

std::unique_ptr<ContentNode> NodeFor(XmlNode element, int icon) {
  auto node = std::make_unique<ContentNode>();
  node->caption = Attr(element, "MC");
  node->icon = icon;
  node->element = element;
  return node;
}

// A file node is one whose element has a non-empty WJM; its extension comes from WJKZM.
bool CarriesFile(XmlNode element) { return !Attr(element, "WJM").empty(); }

void ShowAsFileWhenCarrying(ContentNode& node) {
  node.IsFile = CarriesFile(node.element);
  if (node.IsFile) {
    node.icon = kIconFile;
    node.fileExt = Attr(node.element, "WJKZM");
  }
}

// Only element children are kept, so text, comments and other pugi node kinds never become tree
// nodes.
std::vector<XmlNode> ElementChildren(XmlNode parent) {
  std::vector<XmlNode> children;
  for (XmlNode child : parent.children())
    if (child.type() == pugi::node_element) children.push_back(child);
  return children;
}

// The tender side: two levels below each category of ZBS, nothing editable.
void AddTenderBranch(ContentNode& root, XmlNode tender) {
  ContentNode* branch = root.AddChild(NodeFor(tender, kIconTenderBranch));
  for (XmlNode category : ElementChildren(tender)) {
    ContentNode* y = branch->AddChild(NodeFor(category, kIconCategory));
    // A PBCS category gets its own node, but none of its children are shown.
    if (std::string_view(category.name()) == "PBCS") continue;
    for (XmlNode k : ElementChildren(category)) {
      ContentNode* kNode = y->AddChild(NodeFor(k, kIconCategory));
      ShowAsFileWhenCarrying(*kNode);
      for (XmlNode m : ElementChildren(k)) {
        ContentNode* mNode = kNode->AddChild(NodeFor(m, kIconCategory));
        ShowAsFileWhenCarrying(*mNode);
      }
      // This runs after the file check, so a file node with children loses its file icon.
      if (!kNode->children.empty()) kNode->icon = kIconTenderCategoryWithChildren;
    }
    if (!y->children.empty()) y->icon = kIconTenderCategoryWithChildren;
  }
}

int SectionIcon(std::string_view name) {
  if (name == "ZXBF") return kIconSectionZXBF;
  if (name == "SWBBF") return kIconSectionSWBBF;
  if (name == "JSBBF") return kIconSectionJSBBF;
  return kIconCategory;
}

ContentNode* AddBidSideNode(ContentNode& parent, XmlNode element, int icon) {
  ContentNode* node = parent.AddChild(NodeFor(element, icon));
  // The flags come first because IsFile decides whether the icon becomes the file icon.
  ApplyBidSideFlags(*node);
  if (node->IsFile) {
    node->icon = kIconFile;
    node->fileExt = Attr(element, "WJKZM");
  }
  return node;
}

// The bid side: three levels below TBS; deeper elements are not shown.
void AddBidBranch(ContentNode& root, XmlNode bid) {
  ContentNode* branch = root.AddChild(NodeFor(bid, kIconBidBranch));
  for (XmlNode z : ElementChildren(bid)) {
    ContentNode* zNode = AddBidSideNode(*branch, z, SectionIcon(z.name()));
    for (XmlNode l : ElementChildren(z)) {
      ContentNode* lNode = AddBidSideNode(*zNode, l, kIconCategory);
      for (XmlNode q : ElementChildren(l)) AddBidSideNode(*lNode, q, kIconCategory);
    }
  }
}

}  // namespace

ContentNode* ContentNode::AddChild(std::unique_ptr<ContentNode> child) {
  child->parent = this;
  // The level is one deeper than this node's, so the root at 0 gives TBS 1 and its sections 2.
  child->level = level + 1;
  children.push_back(std::move(child));
  return children.back().get();
}

std::unique_ptr<ContentNode> ContentNode::DetachChild(const ContentNode* child) {
  auto it = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c.get() == child; });
  // For a node that is not a child, nothing changes; RemoveChild then does nothing, and otherwise
  // it drops the returned subtree, destroying it.
  if (it == children.end()) return nullptr;
  std::unique_ptr<ContentNode> detached = std::move(*it);
  children.erase(it);
  detached->parent = nullptr;
  return detached;
}

void ContentNode::RemoveChild(const ContentNode* child) { DetachChild(child); }

std::string ContentNode::PathBelowProject() const {
  std::string path;
  // The walk stops at the root, which has no parent, so the project's own name never appears; for
  // example, a file under TBS/JSBBF gives "TBS/JSBBF/<its WJM>".
  for (const ContentNode* node = this; node && node->parent; node = node->parent) {
    std::string step = node->IsFile ? Attr(node->element, "WJM") : std::string(node->element.name());
    path = path.empty() ? step : step + "/" + path;
  }
  return path;
}

void ApplyBidSideFlags(ContentNode& node) {
  node.IsFile = CarriesFile(node.element);
  // SGTBS is matched without regard to case and returns before the TYPE check, so it never allows
  // adding, even with a TYPE.
  if (ToUpperAscii(node.element.name()) == "SGTBS") {
    node.CanEdit = false;
    node.CanAddFile = false;
    return;
  }
  node.CanEdit = node.IsFile;
  node.CanAddFile = !Attr(node.element, "TYPE").empty();
}

std::unique_ptr<ContentNode> BuildContentTree(XmlNode project, int fileType) {
  if (!project) return nullptr;
  auto root = NodeFor(project, kIconProject);
  // The tender branch is built only for kTypeTbt and only when ZBS exists; the bid branch needs
  // only TBS.
  if (fileType == kTypeTbt)
    if (XmlNode tender = project.child("ZBS")) AddTenderBranch(*root, tender);
  if (XmlNode bid = project.child("TBS")) AddBidBranch(*root, bid);
  return root;
}

ContentNode* FindNodeByPath(ContentNode& root, const std::string& path) {
  // The first match in depth-first order wins, and the root's empty path means searching for ""
  // returns the root.
  if (root.PathBelowProject() == path) return &root;
  for (auto& child : root.children)
    if (ContentNode* found = FindNodeByPath(*child, path)) return found;
  return nullptr;
}

}  // namespace tbm
