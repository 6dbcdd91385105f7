#pragma once
// What libxml2 reports, in the words the person reads: one translation table for the first
// violation of the schema check and for the fault of a file that is not well-formed.
#include <string>

struct _xmlError;

namespace tbm {

// A fault libxml2 reported, with the fields the table reads.
struct XmlFault {
  int domain = 0;  // libxml2's error domain (schema validity, parser, encodings ...)
  int code = 0;    // libxml2's error code
  int line = 0;
  std::string message;     // libxml2's text, without its line end
  std::string str1, str2;  // the structured error's extra fields
  int int1 = 0;
  // Whether the schema declares, anywhere, the element the message names (the schema check
  // fills it in when it matters).
  bool elementDeclared = false;
};

XmlFault FaultOf(const _xmlError& error);

// The rows of the translation table a schema violation falls into.
enum class ViolationKind {
  ElementNotDeclared,  // an element the schema does not declare
  ContentIncomplete,   // an element the schema requires here is missing (another one stands there or none)
  ElementNotExpected,  // a declared element where its parent takes no more
  AttributeNotDeclared,
  FixedValueMismatch,
  DataTypeMismatch,  // a value that is not of its type or breaks a facet
  Other,             // another violation, or not a schema violation
};

ViolationKind ClassifyViolation(const XmlFault& fault);
// The element a schema violation names ("Element 'E': ..."), empty when it names none.
std::string ElementNamed(const XmlFault& fault);
// The fault in the words of the check: "'%s'该结点在标准接口规范中未定义" and the other rows for
// the schema, the parser's faults in Chinese; other schema violations as the validator wrote them.
std::string TranslateFault(const XmlFault& fault);

}  // namespace tbm
