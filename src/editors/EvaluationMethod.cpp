#include "editors/EvaluationMethod.h"

#include <string_view>

namespace tbm {

namespace {

template <bool kFirst>
XmlNode CurrentMethod(const XmlDoc& pbbf) {
  XmlNode root = RootOf(pbbf);
  std::string cur = Attr(root, "CUR");
  XmlNode found;
  for (XmlNode child : root.children("PBBF")) {
    if (Attr(child, "CODE") != cur) continue;
    found = child;
    if (kFirst) break;
  }
  return found;
}

}  // namespace

XmlNode FirstCurrentMethod(const XmlDoc& pbbf) { return CurrentMethod<true>(pbbf); }
XmlNode LastCurrentMethod(const XmlDoc& pbbf) { return CurrentMethod<false>(pbbf); }

}  // namespace tbm
