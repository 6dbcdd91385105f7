#include "quantities/XmlStream.h"

#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/Paths.h"
#include "quantities/XmlMessages.h"
#include "quantities/XmlParse.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr int kChunkSize = 64 * 1024;

// The text a file's entities may expand to: as much as the file holds, and at least this.
constexpr std::uint64_t kEntityTextFloor = 8u << 20;

const std::string kTooDeep = "元素嵌套超过" + std::to_string(kMaxXmlDepth) + "层";

xmlParserInputPtr NoExternalEntities(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// The state of one front-to-back reading, reached from libxml2's callbacks.
struct Reading {
  Reading(XmlElementHandler* h, XmlReadExtent e) : handler(h), extent(e) {}
  XmlElementHandler* handler;  // none, or done once it has stopped the reading
  const XmlReadExtent extent;
  xmlParserCtxtPtr context = nullptr;
  int depth = 0;
  bool finishing = false;  // the whole file has been handed to the parser
  bool rootSeen = false;
  bool stopped = false;
  bool failed = false;
  std::string reason;
  int line = 0;
  XmlAttributeViews attributes;
  std::uint64_t entityText = 0;  // bytes the file's entities have been expanded to so far
  std::uint64_t entityLimit = 0;
  // What the handler threw: kept here and thrown again once libxml2 has returned, so no
  // exception ever crosses its C frames.
  std::exception_ptr thrown;
};

Reading& ReadingOf(void* parserContext) {
  return *static_cast<Reading*>(static_cast<xmlParserCtxtPtr>(parserContext)->_private);
}

// The handler has what it needs: the reading ends, or goes on without it to the end.
void HandlerDone(Reading& reading) {
  reading.handler = nullptr;
  if (reading.extent == XmlReadExtent::WholeFile) return;
  reading.stopped = true;
  xmlStopParser(reading.context);
}

void Fail(Reading& reading, std::string reason, int line) {
  reading.failed = true;
  reading.reason = std::move(reason);
  reading.line = line;
  xmlStopParser(reading.context);
}

void Abandon(Reading& reading) {
  reading.thrown = std::current_exception();
  reading.stopped = true;
  xmlStopParser(reading.context);
}

void OnStartElement(void* context, const xmlChar* localName, const xmlChar*, const xmlChar*, int, const xmlChar**,
                    int attributeCount, int, const xmlChar** attributes) {
  Reading& reading = ReadingOf(context);
  if (reading.stopped || reading.failed) return;
  try {
    if (reading.depth >= kMaxXmlDepth) {
      Fail(reading, kTooDeep, xmlSAX2GetLineNumber(static_cast<xmlParserCtxtPtr>(context)));
      return;
    }
    const int depth = reading.depth++;
    reading.rootSeen = true;
    if (!reading.handler) return;
    reading.attributes.clear();
    for (int i = 0; i < attributeCount; ++i) {
      const xmlChar** a = attributes + 5 * i;
      reading.attributes.push_back({reinterpret_cast<const char*>(a[0]),
                                    {reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3])}});
    }
    if (!reading.handler->StartElement(reinterpret_cast<const char*>(localName), reading.attributes, depth))
      HandlerDone(reading);
  } catch (...) {
    Abandon(reading);
  }
}

void OnEndElement(void* context, const xmlChar* localName, const xmlChar*, const xmlChar*) {
  Reading& reading = ReadingOf(context);
  if (reading.stopped || reading.failed) return;
  --reading.depth;
  if (!reading.handler) return;
  try {
    if (!reading.handler->EndElement(reinterpret_cast<const char*>(localName), reading.depth)) HandlerDone(reading);
  } catch (...) {
    Abandon(reading);
  }
}

// Every fault of the parse comes here, through the thread's channel: the first one is kept,
// in the person's words. A fault found only when the input has run out, inside an element,
// is the file ending early (before any element: a file without XML), whatever libxml2 makes of
// the last bytes.
void OnError(void* context, xmlErrorPtr error) {
  auto& reading = *static_cast<Reading*>(context);
  if (!error || error->level < XML_ERR_ERROR || reading.stopped || reading.failed) return;
  reading.failed = true;
  reading.line = error->line;
  try {
    const char* open = reading.context ? reinterpret_cast<const char*>(reading.context->name) : nullptr;
    const bool nothingAtAll = error->code == XML_ERR_DOCUMENT_EMPTY || error->code == XML_ERR_DOCUMENT_END;
    if (reading.finishing && !reading.rootSeen && nothingAtAll) reading.reason = "文件中没有XML结点";
    else if (reading.finishing && reading.depth > 0 && open)
      reading.reason = "文件不完整：结点'" + std::string(open) + "'没有结束";
    else reading.reason = TranslateFault(FaultOf(*error));
  } catch (...) {
    reading.thrown = std::current_exception();
  }
}

// The entities a file declares in its own document type are expanded; the text they expand
// to is counted, so a few bytes referring to a large entity many times (or to entities of
// entities) stop at the limit instead of making gigabytes. An entity from outside the file
// is never read.
xmlEntityPtr OnGetEntity(void* context, const xmlChar* name) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  Reading& reading = ReadingOf(context);
  if (reading.failed || reading.stopped) return nullptr;
  if (parser->inSubset == 0)
    if (xmlEntityPtr predefined = xmlGetPredefinedEntity(name)) return predefined;
  xmlEntityPtr entity = xmlGetDocEntity(parser->myDoc, name);
  if (!entity) return nullptr;
  try {
    if (entity->etype != XML_INTERNAL_GENERAL_ENTITY) {
      Fail(reading, "引用了外部实体'" + std::string(reinterpret_cast<const char*>(name)) + "'，不予读取",
           xmlSAX2GetLineNumber(parser));
      return nullptr;
    }
    reading.entityText += static_cast<std::uint64_t>(entity->length);
    if (reading.entityText > reading.entityLimit) {
      Fail(reading, "实体展开后的文字超过" + std::to_string(reading.entityLimit >> 20) + " MB",
           xmlSAX2GetLineNumber(parser));
      return nullptr;
    }
  } catch (...) {
    Abandon(reading);
    return nullptr;
  }
  return entity;
}

xmlEntityPtr OnGetParameterEntity(void* context, const xmlChar* name) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  Reading& reading = ReadingOf(context);
  if (reading.failed || reading.stopped) return nullptr;
  xmlEntityPtr entity = xmlGetParameterEntity(parser->myDoc, name);
  if (!entity || entity->etype == XML_INTERNAL_PARAMETER_ENTITY) return entity;
  try {
    Fail(reading, "引用了外部实体'%" + std::string(reinterpret_cast<const char*>(name)) + ";'，不予读取",
         xmlSAX2GetLineNumber(parser));
  } catch (...) {
    Abandon(reading);
  }
  return nullptr;
}

int ParserLine(void* context, const char** file, unsigned long* line) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  if (file) *file = nullptr;
  if (line) *line = parser->input ? static_cast<unsigned long>(parser->input->line) : 0;
  return parser->input ? 0 : -1;
}

void IgnoreRemark(void*, const char*, ...) {}

// Reads a whole file in chunks for the parser, reporting progress and stopping when asked to.
class XmlFileInput {
 public:
  XmlFileInput(const fs::path& file, const OperationControl& control);
  ~XmlFileInput();
  XmlFileInput(const XmlFileInput&) = delete;
  XmlFileInput& operator=(const XmlFileInput&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  std::uint64_t Size() const { return total_; }
  // Up to size bytes; 0 at the end; -1 on a read failure or when cancelled.
  int Read(char* buffer, int size);
  bool Cancelled() const { return cancelled_; }

 private:
  std::FILE* file_ = nullptr;
  const OperationControl& control_;
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
  bool cancelled_ = false;
};

XmlFileInput::XmlFileInput(const fs::path& file, const OperationControl& control) : control_(control) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return;
  total_ = fs::file_size(file, ec);
  file_ = OpenStdioFile(file, "rb");
}

XmlFileInput::~XmlFileInput() {
  if (file_) std::fclose(file_);
}

int XmlFileInput::Read(char* buffer, int size) {
  if (!file_) return -1;
  if (control_.Cancelled()) {
    cancelled_ = true;
    return -1;
  }
  const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(size), file_);
  if (got == 0 && std::ferror(file_)) return -1;
  done_ += got;
  control_.Report(done_, total_);
  return static_cast<int>(got);
}

struct ParserDeleter {
  void operator()(xmlParserCtxtPtr context) const {
    if (context->myDoc) xmlFreeDoc(context->myDoc);
    xmlFreeParserCtxt(context);
  }
};

// The validator's layer in the parser's event flow; taken out before the parser is freed,
// which frees the handler it then has.
struct PlugDeleter {
  void operator()(xmlSchemaSAXPlugPtr plug) const { xmlSchemaSAXUnplug(plug); }
};

}  // namespace

std::string_view AttributeValue(const XmlAttributeViews& attributes, std::string_view name) {
  for (const auto& attribute : attributes)
    if (attribute.name == name) return attribute.value;
  return {};
}

std::string XmlLoadFailureText(const fs::path& file, const XmlReadError& error) {
  std::string text = "装载XML文件<" + PathToUtf8(file) + ">出错!";
  if (error.line > 0) text += "\r\n第" + std::to_string(error.line) + "行";
  if (!error.missing && !std::string_view(error.what()).empty()) text += std::string("\r\n") + error.what();
  return text;
}

void PrepareLibxml2() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(NoExternalEntities);
    // Bills are written on Windows, which reads GB2312 and GBK alike as its code page 936;
    // iconv's GB2312 is the strict 1980 set and refuses characters common in names (喆, 镕,
    // 昇). GB18030 holds both.
    xmlAddEncodingAlias("GB18030", "GB2312");
    xmlAddEncodingAlias("GB18030", "GBK");
  });
}

ThreadErrorScope::ThreadErrorScope(void* context, xmlStructuredErrorFunc function)
    : oldFunction_(xmlStructuredError),
      oldContext_(xmlStructuredErrorContext),
      oldGeneric_(xmlGenericError),
      oldGenericContext_(xmlGenericErrorContext) {
  xmlSetStructuredErrorFunc(context, function);
  xmlSetGenericErrorFunc(nullptr, IgnoreRemark);
}

ThreadErrorScope::~ThreadErrorScope() {
  xmlSetStructuredErrorFunc(oldContext_, oldFunction_);
  xmlSetGenericErrorFunc(oldGenericContext_, oldGeneric_);
}

void ParseXmlFile(const fs::path& file, XmlElementHandler* handler, XmlReadExtent extent,
                  xmlSchemaValidCtxtPtr validator, const OperationControl& control) {
  PrepareLibxml2();
  XmlFileInput input(file, control);
  if (!input.IsOpen()) throw XmlReadError("文件不存在或无法读取", 0, true);

  // No error function of its own: the parser's faults and those of the encodings it uses
  // all reach the thread's channel, which is ours for the time of the parse.
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = OnStartElement;
  sax.endElementNs = OnEndElement;
  // The document type is kept, for its entities only.
  sax.startDocument = xmlSAX2StartDocument;
  sax.internalSubset = xmlSAX2InternalSubset;
  sax.entityDecl = xmlSAX2EntityDecl;
  sax.getEntity = OnGetEntity;
  sax.getParameterEntity = OnGetParameterEntity;

  Reading reading(handler, extent);
  reading.entityLimit = std::max(kEntityTextFloor, input.Size());
  ThreadErrorScope errors(&reading, OnError);
  std::unique_ptr<xmlParserCtxt, ParserDeleter> parser(
      xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, PathToUtf8(file).c_str()));
  if (!parser) throw XmlReadError("无法创建XML解析器", 0);
  xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_NOCDATA | XML_PARSE_NOENT);
  parser->_private = &reading;
  reading.context = parser.get();
  std::unique_ptr<xmlSchemaSAXPlugStruct, PlugDeleter> plug;
  if (validator) {
    plug.reset(xmlSchemaSAXPlug(validator, &parser->sax, &parser->userData));
    if (!plug) throw XmlReadError("无法把XSD接入XML解析器", 0);
    xmlSchemaValidateSetLocator(validator, ParserLine, parser.get());
  }

  std::vector<char> chunk(kChunkSize);
  for (;;) {
    const int got = input.Read(chunk.data(), kChunkSize);
    if (input.Cancelled()) throw CancelledError();
    if (got < 0) throw XmlReadError("读取文件出错", reading.line);
    reading.finishing = got == 0;
    xmlParseChunk(parser.get(), chunk.data(), got, got == 0 ? 1 : 0);
    if (reading.thrown) std::rethrow_exception(reading.thrown);
    if (reading.stopped) return;
    if (reading.failed) throw XmlReadError(reading.reason, reading.line);
    if (got == 0) break;
  }
  if (reading.depth != 0 || !parser->wellFormed)
    throw XmlReadError("XML文件不完整", xmlSAX2GetLineNumber(parser.get()));
}

void StreamXmlElements(const fs::path& file, XmlElementHandler& handler, const OperationControl& control,
                       XmlReadExtent extent) {
  ParseXmlFile(file, &handler, extent, nullptr, control);
}

}  // namespace tbm
