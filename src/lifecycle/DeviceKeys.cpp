#include "lifecycle/DeviceKeys.h"

#include "certificates/CertDevice.h"

namespace tbm {

namespace {

// Opens the key and, when it is open, asks it; the opening's outcome otherwise. An envelope
// the key cannot open is an answer (another key's), told nothing; a field the key cannot
// read has been told by the device.
template <typename Ask>
KeyReply AskKey(CertDevice& device, UserInterface& ui, bool nothingIsAnAnswer, Ask ask) {
  switch (device.Open(ui)) {
    case KeyResult::Done: {
      std::optional<std::string> answer = ask();
      if (!answer && !nothingIsAnAnswer) return {KeyReply::Status::Failed, {}};
      return {KeyReply::Status::Answered, answer.value_or("")};
    }
    case KeyResult::Cancelled: return {KeyReply::Status::Cancelled, {}};
    case KeyResult::NoKey: return {KeyReply::Status::NoKey, {}};
    case KeyResult::Failed: break;
  }
  return {KeyReply::Status::Failed, {}};
}

}  // namespace

FormalBidKeys FormalBidKeysOf(CertDevice& device) {
  FormalBidKeys keys;
  keys.openPackagePassword = [&device](const std::string& sealed, UserInterface& ui) {
    return AskKey(device, ui, true, [&] { return device.OpenEnvelope(sealed, ui); });
  };
  keys.certOwnerCode = [&device](UserInterface& ui) {
    return AskKey(device, ui, false, [&] { return device.GetCertOwnerCode(ui); });
  };
  return keys;
}

}  // namespace tbm
