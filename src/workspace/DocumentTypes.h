#pragma once
#include <string>
#include <string_view>

namespace tbm {

// Index of each file extension the suite knows; the open document's index decides which
// operations are allowed.
enum BidFileType : int {
  kTypeUnknown = 0,
  kTypeZbt = 1,
  kTypeZbz = 2,
  kTypeZbs = 3,
  kTypeTz = 4,
  kTypeTzs = 5,
  kTypeBa = 6,
  kTypeTbt = 7,  // editable bid
  kTypeTbz = 8,  // bid converted for sealing
  kTypeTbs = 9,  // formal bid
  kTypeJjb = 10,
  kTypeJsb = 11,
  kTypeStbs = 12,     // inner package of a formal bid
  kTypeStbswjm = 13,  // unencrypted inner package
  kTypeTbswjm = 14,   // unencrypted formal bid
  kTypeZgs = 15,      // formal pre-qualification application
};

// The index for an extension with its dot, compared without regard to case; 0 when unknown.
int FileTypeOfExt(std::string_view ext);
// The extension (".tbt") of a known index; empty for 0 and out-of-range values.
std::string ExtOfFileType(int type);
// A formal bid (.tbs, .zgs) or its unencrypted copy (.tbswjm): signed as it stands, never
// packed again; saving it under another name copies the file.
bool IsFormalBidType(int type);

}  // namespace tbm
