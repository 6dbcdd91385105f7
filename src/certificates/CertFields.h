#pragma once
#include <string>
#include <string_view>

namespace tbm {

// Reading fields out of a distinguished-name text of the form "CN=A, OU=B, O=C, C=CN".
//
// These rules are deliberately literal, because the organisation code they yield is compared
// as an exact text with the code recorded in a bid by other programs: the key is matched with
// its case as given at its first occurrence followed by "=", the value runs up to the next
// comma (or the end), and nothing is trimmed. A key that does not occur gives "".
std::string DnValue(std::string_view dn, std::string_view key);

// The bidder's organisation code: the OU of the certificate's subject, but only when the OU
// of its issuer, upper-cased, is the authority we accept (issuerOU, compared upper-cased too).
// A certificate from any other issuer gives "", whatever its subject holds.
std::string OwnerCodeFrom(std::string_view issuerDn, std::string_view subjectDn, std::string_view issuerOU);

}  // namespace tbm
