/*
 * Wraps pugixml for the program's XML files. Loading keeps declarations and comments, and saving
 * is skipped when the file already holds the serialized bytes. The search helpers walk elements
 * depth first in document order, find the ones carrying a WJLJ link, and append them to the
 * caller's vector.
 */
#include "core/XmlUtil.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "core/AtomicFile.h"
#include "core/Errors.h"
#include "core/Paths.h"
#include "core/UserInterface.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

// Beyond pugixml's defaults, declaration, comment, processing-instruction and doctype nodes are
// kept, so saving does not drop them.
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;

// Without a previous root name, the document is left with no root at all.
void ResetToEmptyRoot(XmlDoc& doc, const std::string& rootName) {
  doc.reset();
  if (!rootName.empty()) doc.append_child(rootName.c_str());
}

void AppendIfLinked(XmlNode node, std::vector<XmlNode>& nodes) {
  if (node.type() == pugi::node_element && !Attr(node, "WJLJ").empty()) nodes.push_back(node);
}

void CollectLinked(XmlNode node, std::vector<XmlNode>& nodes) {
  AppendIfLinked(node, nodes);
  for (XmlNode child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element) CollectLinked(child, nodes);
}

// Writes a document's bytes to a stdio file, remembering the first failure.
class StdioWriter : public pugi::xml_writer {
 public:
  explicit StdioWriter(std::FILE* file) : file_(file) {}
  // After the first failure, later pieces are skipped, so Error reports that first errno, or EIO
  // when fwrite set none.
  void write(const void* data, size_t size) override {
    if (error_ == 0 && std::fwrite(data, 1, size, file_) != size) error_ = errno ? errno : EIO;
  }
  int Error() const { return error_; }

 private:
  std::FILE* file_;
  int error_ = 0;
};

// Compares what a document would be written as with a file's bytes, as it is serialized.
class ComparingWriter : public pugi::xml_writer {
 public:
  explicit ComparingWriter(std::FILE* file) : file_(file) {}
  // Each piece pugixml hands over is matched against the same count of next bytes in the file;
  // after a mismatch, nothing more is read.
  void write(const void* data, size_t size) override {
    if (!same_) return;
    buffer_.resize(size);
    same_ = std::fread(buffer_.data(), 1, size, file_) == size && std::memcmp(buffer_.data(), data, size) == 0;
  }
  // Whether the file holds exactly what was written, and nothing more.
  bool Same() { return same_ && std::fgetc(file_) == EOF && !std::ferror(file_); }

 private:
  std::FILE* file_;
  std::vector<char> buffer_;
  bool same_ = true;
};

// Documents up to this size are compared with their file before they are written.
constexpr std::uintmax_t kComparedSize = 16 * 1024 * 1024;

// Whether the file already holds what the document would be written as.
bool FileHoldsDocument(const XmlDoc& doc, const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  // Files above the limit, or whose size cannot be read, count as different and are rewritten.
  if (ec || size > kComparedSize) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(OpenStdioFile(file, "rb"), &std::fclose);
  if (!in) return false;
  ComparingWriter compare(in.get());
  // These options must stay the ones SaveXmlDoc writes with, or no file would ever match and every
  // save would rewrite it.
  doc.save(compare, "  ", pugi::format_indent, pugi::encoding_utf8);
  return compare.Same();
}

}  // namespace

std::unique_ptr<XmlDoc> NewXmlDoc(const std::string& rootName) {
  auto doc = std::make_unique<XmlDoc>();
  XmlNode decl = doc->append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  doc->append_child(rootName.c_str());
  return doc;
}

XmlNode RootOf(const XmlDoc& doc) { return doc.document_element(); }

bool LoadXmlDoc(XmlDoc& doc, const fs::path& file, bool showMessages, UserInterface* ui) {
  // The root name is taken before loading, since a failed load must rebuild an empty root under
  // it.
  std::string rootName = RootOf(doc) ? RootOf(doc).name() : "";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    ResetToEmptyRoot(doc, rootName);
    if (showMessages && ui)
      ui->ShowMsgBox(ErrorMessage({ErrorKind::XmlMissing, PathToUtf8(file)}), "提示", InfoFlags());
    return false;
  }
  pugi::xml_parse_result result = doc.load_file(file.c_str(), kParseOptions);
  // A parse that succeeds but yields no element, only a declaration or comments, is treated as
  // unreadable.
  if (!result || !RootOf(doc)) {
    ResetToEmptyRoot(doc, rootName);
    if (showMessages && ui)
      ui->ShowMsgBox(ErrorMessage({ErrorKind::XmlUnreadable, PathToUtf8(file)}), "提示", InfoFlags());
    return false;
  }
  return true;
}

void SaveXmlDoc(const XmlDoc& doc, const fs::path& file) {
  // A file that already holds the document keeps its identity, by which a save knows that its
  // archive entry can be copied as it is.
  if (FileHoldsDocument(doc, file)) return;
  // Neither a failed write nor a power cut may leave a document cut in half.
  try {
    AtomicFile out(file);
    StdioWriter writer(out.Stream());
    doc.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
    if (writer.Error() != 0) throw FileWriteError(file, std::strerror(writer.Error()));
    out.Commit();
  } catch (const FileWriteError& e) {
    // Every FileWriteError from this block, the writer's included, leaves as XmlError carrying its
    // cause.
    throw XmlError({ErrorKind::XmlUnwritable, PathToUtf8(file), {}, e.Cause()});
  }
}

void SetAttr(XmlNode node, const char* name, const std::string& value) {
  pugi::xml_attribute attr = node.attribute(name);
  // An existing attribute keeps its position; only a new one goes to the end.
  if (!attr) attr = node.append_attribute(name);
  attr.set_value(value.c_str());
}

void SetAttr(XmlNode node, const char* name, long long value) { SetAttr(node, name, std::to_string(value)); }

std::string Attr(XmlNode node, const char* name) { return node.attribute(name).value(); }

// Only element children are searched; the first match in pre-order wins, and a null node means
// none.
XmlNode FindDescendant(XmlNode node, const char* name) {
  for (XmlNode child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (std::string_view(child.name()) == name) return child;
    if (XmlNode found = FindDescendant(child, name)) return found;
  }
  return {};
}

// links is appended to, not cleared; the count returned is its whole size.
int ListFileLinks(const XmlDoc& doc, std::vector<std::string>& links) {
  std::vector<XmlNode> nodes;
  ListFileNodes(doc, nodes);
  for (XmlNode node : nodes) {
    std::string link = Attr(node, "WJLJ");
    // Both separators become the native one: on Windows "/TBS/X/1.pdf" becomes "\TBS\X\1.pdf".
    for (char& c : link)
      if (c == '/' || c == '\\') c = static_cast<char>(fs::path::preferred_separator);
    links.push_back(link);
  }
  return static_cast<int>(links.size());
}

// Appends as ListFileLinks does; a document without a root adds nothing.
int ListFileNodes(const XmlDoc& doc, std::vector<XmlNode>& nodes) {
  if (XmlNode root = RootOf(doc)) CollectLinked(root, nodes);
  return static_cast<int>(nodes.size());
}

int ListFileNodesUnder(XmlNode node, std::vector<XmlNode>& nodes) {
  for (XmlNode child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element) CollectLinked(child, nodes);
  return static_cast<int>(nodes.size());
}

NodePath NodePathOf(XmlNode top, XmlNode node) {
  const char separator = static_cast<char>(fs::path::preferred_separator);
  NodePath path;
  std::string topName = top.name();
  // Each level is put in front while walking up: for JSBWJ under TBS, "JSBWJ/" then "TBS/JSBWJ/".
  // The walk stops at the first ancestor named like top, or otherwise at the root.
  for (XmlNode current = node; current && current.type() == pugi::node_element; current = current.parent()) {
    path.names = std::string(current.name()) + separator + path.names;
    path.captions = Attr(current, "MC") + separator + path.captions;
    if (topName == current.name()) break;
  }
  return path;
}

}  // namespace tbm
