#pragma once
#include "workspace/BidSession.h"

namespace tbm {

class CertDevice;

// What a bid session needs to open formal bids, answered by this device: the sealed package
// password is opened with the key's encryption key, and the key's organisation code is read
// to compare with the bid's certificate records. The device must outlive the session.
FormalBidKeys FormalBidKeysOf(CertDevice& device);

}  // namespace tbm
