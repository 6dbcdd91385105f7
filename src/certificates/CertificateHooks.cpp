#include "certificates/CertificateHooks.h"

#include "certificates/CertDevice.h"
#include "workspace/BidSession.h"

namespace tbm {

void InstallCertificateHooks(CertDevice& device) {
  FormalBidKeys& keys = InstalledFormalBidKeys();
  keys.openPackagePassword = [&device](const std::string& sealed, UserInterface& ui) {
    return device.OpenEnvelope(sealed, ui);
  };
  keys.certOwnerCode = [&device](UserInterface& ui) { return device.GetCertOwnerCode(ui); };
}

}  // namespace tbm
