#pragma once
// The bidder's key of the formal-bid seeds and target: a software key whose sealed package
// password always opens to the same text, so that a seed made in one process opens its inner
// package in another (a real key's envelope would be bound to the key pair made there).
#include <string>

#include "support/SoftwareKey.h"

namespace tbm::fuzz {

inline constexpr const char* kFuzzOrgCode = "91330110MA2DEMO01X";
inline constexpr const char* kFuzzPackagePassword = "fuzz-package-password";

class FuzzKey : public test::SoftwareKey {
 public:
  FuzzKey() : SoftwareKey(kFuzzOrgCode, "杭州示范建设工程有限公司") {}
  std::optional<std::string> EnvelopeText(const std::string&, UserInterface&) override { return "sealed"; }
  std::optional<std::string> OpenEnvelope(const std::string&, UserInterface&) override { return kFuzzPackagePassword; }
};

}  // namespace tbm::fuzz
