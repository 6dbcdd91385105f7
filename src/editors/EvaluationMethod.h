#pragma once
#include "core/XmlUtil.h"

namespace tbm {

// The current evaluation method of pbbf.xml is the child PBBF of the root whose CODE equals
// the root's CUR. The bid information and the technical response take the first match in
// document order; the viewer takes the last.
XmlNode FirstCurrentMethod(const XmlDoc& pbbf);
XmlNode LastCurrentMethod(const XmlDoc& pbbf);

}  // namespace tbm
