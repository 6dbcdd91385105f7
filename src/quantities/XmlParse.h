#pragma once
// The one way this library parses a file with libxml2, shared by the readings of elements and
// the schema check, so both see the same document: the same options, limits and encodings,
// and the same first fault. Only the library's own sources include this header.
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <filesystem>

#include "core/Progress.h"

namespace tbm {

// Declared in quantities/XmlStream.h, whose source implements this header too.
class XmlElementHandler;
enum class XmlReadExtent;

// Parses the file front to back. The handler, when given, sees its elements as
// StreamXmlElements describes; the validator, when given, sees every event of the file.
// Throws XmlReadError for the first fault of the file, CancelledError when asked to stop.
void ParseXmlFile(const std::filesystem::path& file, XmlElementHandler* handler, XmlReadExtent extent,
                  xmlSchemaValidCtxtPtr validator, const OperationControl& control);

// libxml2 reports faults found outside a parser's own channel (encodings, the schema text, a
// few remarks of the validator) to the thread's error functions; for the time of one step
// they are ours, so nothing is printed and the first fault is kept.
class ThreadErrorScope {
 public:
  ThreadErrorScope(void* context, xmlStructuredErrorFunc function);
  ~ThreadErrorScope();
  ThreadErrorScope(const ThreadErrorScope&) = delete;
  ThreadErrorScope& operator=(const ThreadErrorScope&) = delete;

 private:
  xmlStructuredErrorFunc oldFunction_;
  void* oldContext_;
  xmlGenericErrorFunc oldGeneric_;
  void* oldGenericContext_;
};

}  // namespace tbm
