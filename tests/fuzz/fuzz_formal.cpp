// The formal bid reader and its verifier on a hostile .tbs: the workspace opens it as the
// bidder does (index BsPack_all.xml, the sealed password opened by the key, the inner package
// unpacked straight out of the outer layer, the certificate record checked, config.xml and
// its tree), and the verifier checks it as the receiving platform reads it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzKey.h"
#include "FuzzSupport.h"
#include "core/Settings.h"
#include "lifecycle/DeviceKeys.h"
#include "lifecycle/FormalBid.h"
#include "workspace/BidSession.h"

using namespace tbm;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::FuzzKey key;  // making its RSA keys takes longer than a run
  const fs::path formal = fuzz::WriteInput(data, size, "input.tbs");
  WorkspaceSetup setup;
  setup.userDataDir = fuzz::Scratch();
  setup.tempDir = fuzz::EmptyFolder("temp");
  setup.archivePassword = DefaultOf(Setting::ArchivePassword);
  fuzz::SilentUserInterface ui;

  BidSession session(setup, FormalBidKeysOf(key));
  bool opened = false;
  fuzz::Attempt([&] { opened = session.LoadTBS(formal, ui); });
  if (opened && session.Tree()) FindNodeByPath(*session.Tree(), "TBS");
  session.CloseDocument();

  fuzz::EmptyFolder("temp");
  fuzz::Attempt([&] { VerifyFormalBid(formal, setup, key, ui); });
  fuzz::CheckScratchHoldsOnly({"input.tbs", "temp"});
  return 0;
}
