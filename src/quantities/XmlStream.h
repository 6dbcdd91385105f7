#pragma once
// Bills of quantities run to tens of megabytes, so they are read front to back with libxml2
// and never held whole in memory. The reading never touches the network and never loads an
// external entity or DTD; the entities a file declares itself are expanded, within a limit.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/Errors.h"
#include "core/Progress.h"

namespace tbm {

// A file that could not be read as XML: missing, unreadable or not well-formed. line is 0
// when the failure has no place in the file (a missing file).
class XmlReadError : public TbmError {
 public:
  XmlReadError(const std::string& reason, int line, bool missing = false)
      : TbmError(reason), line(line), missing(missing) {}
  int line;
  bool missing;
};

// "装载XML文件<%s>出错!" and, when the failure has one, the line and the reason.
std::string XmlLoadFailureText(const std::filesystem::path& file, const XmlReadError& error);

// How deep elements may nest: libxml2's own limit when it builds a tree. An element deeper
// than this fails the reading before any handler sees it, so nothing that keeps or walks what
// was read ever nests deeper.
inline constexpr int kMaxXmlDepth = 256;

// One attribute of an element as the reader delivers it; the views live as long as the call
// that receives them.
struct XmlAttributeView {
  std::string_view name;
  std::string_view value;
};
using XmlAttributeViews = std::vector<XmlAttributeView>;

// The value of the named attribute, empty when the element has none.
std::string_view AttributeValue(const XmlAttributeViews& attributes, std::string_view name);

// What a front-to-back reading reports. Names are the elements' local names (UTF-8); depth 0
// is the document element. Returning false stops the reading there.
class XmlElementHandler {
 public:
  virtual ~XmlElementHandler() = default;
  virtual bool StartElement(std::string_view name, const XmlAttributeViews& attributes, int depth) = 0;
  virtual bool EndElement(std::string_view name, int depth) = 0;
};

// How far a reading goes once its handler has stopped it.
enum class XmlReadExtent {
  UntilStopped,  // no further: a fault after that place goes unnoticed
  WholeFile,     // on to the end, unseen by the handler, so a fault anywhere in the file is told
};

// Reads the file and reports its elements in document order until the handler stops it or
// the file ends. Throws XmlReadError when the file is missing or not well-formed up to the
// place where the reading ended (with WholeFile: anywhere), CancelledError when the control
// asks to stop; progress is reported in bytes of the file.
void StreamXmlElements(const std::filesystem::path& file, XmlElementHandler& handler,
                       const OperationControl& control = {}, XmlReadExtent extent = XmlReadExtent::UntilStopped);

// Sets libxml2 up once for the process: its parser initialised, an external entity loader
// that serves nothing, so neither a document nor a schema can make it read another file or
// a URL, and GB2312 and GBK read as GB18030.
void PrepareLibxml2();

}  // namespace tbm
