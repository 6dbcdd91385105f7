#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace tbm {

class UserInterface;

// Every XML file of the program is read, changed and written through pugixml documents
// and these helpers. Loading keeps the declaration, comments, attribute order and text, so
// a document loaded and saved unchanged keeps everything the tendering side put in it.
using XmlDoc = pugi::xml_document;
using XmlNode = pugi::xml_node;

// A new document: declaration version "1.0" (no encoding), then an empty root element.
std::unique_ptr<XmlDoc> NewXmlDoc(const std::string& rootName);

// Replaces the document's content with the parsed file. Failures return false; with
// showMessages the person is told "文件<%s>不存在，请确认!" (missing file) or
// "装载XML文件<%s>出错!" (unreadable), caption "提示". A failed load leaves an empty root
// element with the name the document had before.
bool LoadXmlDoc(XmlDoc& doc, const std::filesystem::path& file, bool showMessages, UserInterface* ui);

// Writes the document indented, with its declaration; replaces the file only once the new
// content is complete, and leaves a file that already holds exactly that content as it is.
// Throws XmlError when the file cannot be written.
void SaveXmlDoc(const XmlDoc& doc, const std::filesystem::path& file);

// The root element (first element child of the document).
XmlNode RootOf(const XmlDoc& doc);

// Sets an attribute, appending it when new and replacing its value in place when present.
void SetAttr(XmlNode node, const char* name, const std::string& value);
void SetAttr(XmlNode node, const char* name, long long value);
// Value of an attribute as UTF-8 text; empty when missing.
std::string Attr(XmlNode node, const char* name);

// Depth-first search below node (the node itself is not tested): each child in order, the
// child itself when its name matches, else its subtree.
XmlNode FindDescendant(XmlNode node, const char* name);

// Every non-empty WJLJ of the document in document order (root included), as a path text
// with the native separator and its leading separator kept ("/TBS/X/1.pdf" here).
int ListFileLinks(const XmlDoc& doc, std::vector<std::string>& links);
// The elements with a non-empty WJLJ, in document order.
int ListFileNodes(const XmlDoc& doc, std::vector<XmlNode>& nodes);
// The same test applied to node's descendants only.
int ListFileNodesUnder(XmlNode node, std::vector<XmlNode>& nodes);

// Element-name path and display (MC) path from top down to node, each level followed by the
// native separator: for JSBWJ under TBS, "TBS/JSBWJ/" and "<MC of TBS>/<MC of JSBWJ>/".
struct NodePath {
  std::string names;
  std::string captions;
};
NodePath NodePathOf(XmlNode top, XmlNode node);

}  // namespace tbm
