/*
 * Wires a CertDevice into the formal-bid key callbacks. InstallCertificateHooks fills the shared
 * FormalBidKeys with two lambdas, and each one opens the device through AskKey before asking it
 * for an opened envelope or the owner code.
 */
#include "certificates/CertificateHooks.h"

#include "certificates/CertDevice.h"
#include "workspace/BidSession.h"

namespace tbm {

namespace {

// Opens the key and, when it is open, asks it; the opening's outcome otherwise.
template <typename Ask>
KeyReply AskKey(CertDevice& device, UserInterface& ui, Ask ask) {
  switch (device.Open(ui)) {
    // An Answered reply carries an empty string when the device's call yields nothing.
    case KeyResult::Done: return {KeyReply::Status::Answered, ask().value_or("")};
    case KeyResult::Cancelled: return {KeyReply::Status::Cancelled, {}};
    case KeyResult::NoKey: return {KeyReply::Status::NoKey, {}};
    case KeyResult::Failed: break;
  }
  return {KeyReply::Status::Failed, {}};
}

}  // namespace

void InstallCertificateHooks(CertDevice& device) {
  FormalBidKeys& keys = InstalledFormalBidKeys();
  keys.openPackagePassword = [&device](const std::string& sealed, UserInterface& ui) {
    return AskKey(device, ui, [&] { return device.OpenEnvelope(sealed, ui); });
  };
  keys.certOwnerCode = [&device](UserInterface& ui) {
    return AskKey(device, ui, [&] { return device.GetCertOwnerCode(ui); });
  };
}

}  // namespace tbm
