/*
 * Turns libxml2's error records into the Chinese text the person reads. FaultOf copies a record
 * into an XmlFault. Schema-validity faults are sorted by ClassifyViolation, mostly by code, and
 * TranslateFault builds their text from the names quoted in libxml2's English message (SubjectOf,
 * ExpectedElements). Faults of other domains go through kParserRows, where the first matching row
 * wins and its placeholders are filled from the fault's fields. Anything without a row falls back
 * to libxml2's own message.
 */
#include "quantities/XmlMessages.h"

#include <libxml/xmlerror.h>

#include <cstdio>
#include <string_view>
#include <vector>

namespace tbm {

namespace {

// The quoted names of libxml2's messages: "Element 'E': ..." or "Element 'E', attribute 'A': ...".
struct MessageSubject {
  std::string element;
  std::string attribute;
};

// Returns the text between the first occurrence of marker and the next single quote, or empty if
// either is missing. For example, "Element 'Qd', attribute 'Je': ..." with marker "Element '"
// gives "Qd".
std::string QuotedAfter(const std::string& text, const std::string& marker) {
  const auto start = text.find(marker);
  if (start == std::string::npos) return {};
  const auto from = start + marker.size();
  const auto end = text.find('\'', from);
  return end == std::string::npos ? std::string() : text.substr(from, end - from);
}

MessageSubject SubjectOf(const std::string& message) {
  MessageSubject subject;
  // rfind from position 0 is a prefix test, so only messages that begin with "Element '" have a
  // subject.
  if (message.rfind("Element '", 0) != 0) return subject;
  subject.element = QuotedAfter(message, "Element '");
  // The attribute is taken only when its phrase comes before the first "': ". That way a quoted
  // attribute mentioned later in the message body is not taken as the subject.
  const auto colon = message.find("': ");
  const auto attribute = message.find("', attribute '");
  if (attribute != std::string::npos && (colon == std::string::npos || attribute < colon))
    subject.attribute = QuotedAfter(message, "', attribute '");
  return subject;
}

// The elements libxml2 lists as acceptable: "Expected is one of ( a, b )." or "Expected is ( a ).".
std::vector<std::string> ExpectedElements(const std::string& message) {
  std::vector<std::string> names;
  auto start = message.find("Expected is one of ( ");
  // 21 and 14 are the lengths of "Expected is one of ( " and "Expected is ( ", so from points at
  // the first name.
  std::size_t from = start == std::string::npos ? std::string::npos : start + 21;
  if (start == std::string::npos) {
    start = message.find("Expected is ( ");
    if (start != std::string::npos) from = start + 14;
  }
  if (from == std::string::npos) return names;
  const auto end = message.find(" )", from);
  // Without a closing " )", the rest of the message is taken as the list.
  const std::string list = message.substr(from, end == std::string::npos ? std::string::npos : end - from);
  std::size_t at = 0;
  // The list is split on ", ", so "( a, b )" yields "a" and "b".
  while (at <= list.size()) {
    const auto comma = list.find(", ", at);
    names.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 2;
  }
  return names;
}

// Besides the three datatype codes, every code from the facet code up to the enumeration code in
// libxml2's numbering counts as a value that breaks its type.
bool IsDataTypeCode(int code) {
  return code == XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1 || code == XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_2 ||
         code == XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_3 ||
         (code >= XML_SCHEMAV_CVC_FACET_VALID && code <= XML_SCHEMAV_CVC_ENUMERATION_VALID);
}

// The parser's faults the person may meet, in Chinese. A row applies to its code when the
// message contains `marker` (nullptr: any message); {1} and {2} stand for the names the
// fault carries, {n} for its number and {x} for a character's code in hexadecimal.
struct ParserRow {
  int code;
  const char* marker;
  const char* text;
};

// A code's rows with a marker must stand before its row with nullptr, because the nullptr row
// matches any message and the search stops at the first match.
constexpr ParserRow kParserRows[] = {
    {XML_ERR_INTERNAL_ERROR, "Excessive depth", "元素嵌套超过{n}层"},
    {XML_ERR_INTERNAL_ERROR, "Huge input lookup", "文件中有一处内容超长（超过10 MB）"},
    {XML_ERR_INTERNAL_ERROR, nullptr, "XML解析器内部错误"},
    {XML_ERR_DOCUMENT_EMPTY, nullptr, "文件是空的"},
    {XML_ERR_DOCUMENT_END, nullptr, "文档结束之后还有多余的内容"},
    {XML_ERR_INVALID_CHAR, "not proper UTF-8", "文件内容不是正确的UTF-8编码，与声明的编码不符"},
    {XML_ERR_INVALID_CHAR, "out of allowed range", "文件含有XML不允许的字符（0x{x}）"},
    {XML_ERR_INVALID_CHAR, "invalid Char value", "文件含有XML不允许的字符（0x{x}）"},
    {XML_ERR_INVALID_CHAR, nullptr, "文件含有XML不允许的字符"},
    {XML_ERR_TAG_NAME_MISMATCH, nullptr, "结点'{1}'（第{n}行）的结束标记不匹配：遇到的是'{2}'的结束标记"},
    {XML_ERR_TAG_NOT_FINISHED, nullptr, "文件提前结束：结点'{1}'（第{n}行）没有结束"},
    {XML_ERR_GT_REQUIRED, nullptr, "结点'{1}'的开始标记没有正确结束"},
    {XML_ERR_LTSLASH_REQUIRED, nullptr, "缺少结束标记"},
    {XML_ERR_NAME_REQUIRED, nullptr, "结点或属性的名称缺失或无效"},
    {XML_ERR_SPACE_REQUIRED, nullptr, "结点的属性格式错误"},
    {XML_ERR_ATTRIBUTE_NOT_STARTED, nullptr, "属性值缺少引号"},
    {XML_ERR_ATTRIBUTE_NOT_FINISHED, "too long", "属性值超长（超过10 MB）"},
    {XML_ERR_ATTRIBUTE_NOT_FINISHED, nullptr, "属性值没有结束"},
    {XML_ERR_ATTRIBUTE_WITHOUT_VALUE, nullptr, "属性'{1}'没有值"},
    {XML_ERR_ATTRIBUTE_REDEFINED, nullptr, "属性'{1}'在同一结点中重复出现"},
    {XML_ERR_LT_IN_ATTRIBUTE, nullptr, "属性值中出现了未转义的'<'"},
    {XML_ERR_ENTITYREF_SEMICOL_MISSING, nullptr, "实体引用缺少';'（文字中的'&'应写作&amp;）"},
    {XML_ERR_UNDECLARED_ENTITY, nullptr, "实体'{1}'未定义"},
    {XML_ERR_ENTITY_IS_EXTERNAL, nullptr, "引用了外部实体'{1}'，不予读取"},
    {XML_ERR_ENTITY_LOOP, nullptr, "实体引用循环或展开过大"},
    {XML_ERR_UNSUPPORTED_ENCODING, nullptr, "不支持文件声明的编码'{1}'"},
    {XML_I18N_CONV_FAILED, nullptr, "文件内容与声明的编码不符，无法转换"},
    {XML_ERR_COMMENT_NOT_FINISHED, nullptr, "注释没有结束"},
    {XML_ERR_HYPHEN_IN_COMMENT, nullptr, "注释中不允许出现'--'"},
    {XML_ERR_RESERVED_XML_NAME, nullptr, "XML声明只能位于文件开头"},
};

// {1}, {2}, {n} and {x} are replaced by str1, str2, int1 in decimal and int1 in hexadecimal. Other
// letters are copied through unchanged. For example, with int1 = 31, "0x{x}" becomes "0x1F".
std::string Filled(std::string_view text, const XmlFault& fault) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(fault.int1));
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // The at + 2 bound keeps the closing brace inside the text, so a '{' near the end is copied as
    // a plain character.
    if (text[at] == '{' && at + 2 < text.size() && text[at + 2] == '}') {
      switch (text[at + 1]) {
        case '1': out += fault.str1; break;
        case '2': out += fault.str2; break;
        case 'n': out += std::to_string(fault.int1); break;
        case 'x': out += hex; break;
        default: out.append(text.substr(at, 3)); break;
      }
      // Skips the placeholder's letter and closing brace; the loop's ++at then moves past them.
      at += 2;
    } else {
      out += text[at];
    }
  }
  return out;
}

std::string ParserFaultText(const XmlFault& fault) {
  for (const ParserRow& row : kParserRows)
    if (row.code == fault.code && (!row.marker || fault.message.find(row.marker) != std::string::npos))
      return Filled(row.text, fault);
  // A parser fault without a row keeps libxml2's own message behind a Chinese prefix.
  return "XML格式错误：" + fault.message;
}

}  // namespace

XmlFault FaultOf(const _xmlError& error) {
  XmlFault fault;
  fault.domain = error.domain;
  fault.code = error.code;
  fault.line = error.line;
  // Null strings in the record become empty strings, so later finds and concatenations never see a
  // null pointer.
  fault.message = error.message ? error.message : "";
  // Trailing line ends are stripped so the message can be joined into longer texts.
  while (!fault.message.empty() && (fault.message.back() == '\n' || fault.message.back() == '\r'))
    fault.message.pop_back();
  fault.str1 = error.str1 ? error.str1 : "";
  fault.str2 = error.str2 ? error.str2 : "";
  fault.int1 = error.int1;
  return fault;
}

std::string ElementNamed(const XmlFault& fault) { return SubjectOf(fault.message).element; }

ViolationKind ClassifyViolation(const XmlFault& v) {
  // Faults outside the schema-validity domain are never classified here; TranslateFault sends them
  // to the parser table.
  if (v.domain != XML_FROM_SCHEMASV) return ViolationKind::Other;
  switch (v.code) {
    case XML_SCHEMAV_CVC_ELT_1:
    case XML_SCHEMAV_UNDECLAREDELEM: return ViolationKind::ElementNotDeclared;
    case XML_SCHEMAV_ELEMENT_CONTENT:
      // One code serves an element where none may stand and content that ends before a
      // required element. A known element where the schema expects others means those are
      // missing before it; only a name the schema never declares is undeclared.
      if (v.message.find("Missing child element") != std::string::npos) return ViolationKind::ContentIncomplete;
      // elementDeclared is set by the schema check. Without it, a name the schema never declares
      // is reported as undeclared rather than as misplaced.
      if (!v.elementDeclared) return ViolationKind::ElementNotDeclared;
      // A message that lists what was expected means those elements are missing before this one.
      // With no list, the element itself is what is out of place.
      return ExpectedElements(v.message).empty() ? ViolationKind::ElementNotExpected : ViolationKind::ContentIncomplete;
    case XML_SCHEMAV_CVC_COMPLEX_TYPE_3_2_1:
    case XML_SCHEMAV_CVC_COMPLEX_TYPE_3_2_2: return ViolationKind::AttributeNotDeclared;
    case XML_SCHEMAV_CVC_AU: return ViolationKind::FixedValueMismatch;
    default: return IsDataTypeCode(v.code) ? ViolationKind::DataTypeMismatch : ViolationKind::Other;
  }
}

std::string TranslateFault(const XmlFault& v) {
  if (v.domain != XML_FROM_SCHEMASV) return ParserFaultText(v);
  const MessageSubject subject = SubjectOf(v.message);
  switch (ClassifyViolation(v)) {
    case ViolationKind::ElementNotDeclared: return "'" + subject.element + "'该结点在标准接口规范中未定义";
    case ViolationKind::ContentIncomplete: {
      std::string list;
      for (const std::string& name : ExpectedElements(v.message)) list += (list.empty() ? "" : "或") + name;
      return "该位置未出现标准接口规范中定义的结点：" + list;
    }
    case ViolationKind::ElementNotExpected: return "'" + subject.element + "'结点不应出现在该位置";
    case ViolationKind::AttributeNotDeclared:
      // The attribute name comes from the record's str1 when libxml2 fills it, otherwise from the
      // quoted name in the message.
      return "结点属性'" + (v.str1.empty() ? subject.attribute : v.str1) + "'在标准接口规范中未定义";
    case ViolationKind::FixedValueMismatch:
      return "结点属性'" + subject.attribute + "'的值与标准接口规范中定义的固定值不匹配";
    case ViolationKind::DataTypeMismatch: {
      // A datatype fault names its attribute when the message quotes one, otherwise its element.
      const std::string& node = subject.attribute.empty() ? subject.element : subject.attribute;
      return "结点'" + node + "'值'" + v.str1 + "'类型不符合标准接口规范";
    }
    case ViolationKind::Other: break;
  }
  // Violations of kind Other keep the validator's English text unchanged.
  return v.message;
}

}  // namespace tbm
