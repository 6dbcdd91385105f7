#pragma once

namespace tbm {

class CertDevice;

// Lets the bid workspace open formal bids with this device: the sealed package password is
// opened with the key's encryption key, and the key's organisation code is compared with
// the bid's certificate records. The device must outlive the hooks (TheCertDevice() does).
void InstallCertificateHooks(CertDevice& device);

}  // namespace tbm
