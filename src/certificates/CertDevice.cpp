/*
 * Reads the key's settings out of the settings file and chooses a PKCS#11 module when none is set.
 * The non-virtual helpers derive the owner code and names from the two distinguished names that
 * the virtual GetCertInfo returns. Each call to it may open the device and ask for the PIN.
 * Start-up opening happens only for CaTypeCode 2.
 */
#include "certificates/CertDevice.h"

#include <array>
#include <system_error>

#include "certificates/CmsText.h"
#include "core/CommUtil.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/Settings.h"

namespace tbm {

namespace fs = std::filesystem;

fs::path DefaultPkcs11Module() {
#if defined(_WIN32)
  // A bare name, left for the system's library search to find.
  return "softhsm2-x64.dll";
#else
  // Debian's place first; other distributions keep SoftHSM elsewhere.
  static const std::array<const char*, 4> candidates = {
      "/usr/lib/softhsm/libsofthsm2.so",
      "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
      "/usr/lib64/pkcs11/libsofthsm2.so",
      "/usr/local/lib/softhsm/libsofthsm2.so",
  };
  // The error_code overload keeps an unreadable path from throwing. If no candidate exists, the
  // Debian path is returned anyway and loading the module fails later.
  std::error_code ec;
  for (const char* candidate : candidates)
    if (fs::is_regular_file(candidate, ec)) return candidate;
  return candidates[0];
#endif
}

bool IsSoftHsmModule(const fs::path& module) {
  // Matches the file name only, ignoring case, so "libSoftHSM2.so" counts and the folder does not.
  return ToLowerAscii(PathToUtf8(module.filename())).find("softhsm") != std::string::npos;
}

fs::path TokenFolder(const fs::path& appDir) { return appDir / "tokens"; }
fs::path SoftHsmConfigFile(const fs::path& appDir) { return TokenFolder(appDir) / "softhsm2.conf"; }

CertDeviceSettings ReadCertDeviceSettings(const IniFile& ini, const fs::path& appDir) {
  CertDeviceSettings settings;
  settings.caTypeName = ReadSetting(ini, Setting::CaTypeName);
  const long long code = ReadIntegerSetting(ini, Setting::CaTypeCode);
  // Codes outside 0..4, such as 7 or -1, become 0.
  settings.caTypeCode = code >= 0 && code <= 4 ? static_cast<int>(code) : 0;
  const std::string module = ReadSetting(ini, Setting::Pkcs11Module);
  settings.module = module.empty() ? DefaultPkcs11Module() : fs::path(module);
  settings.tokenLabel = ReadSetting(ini, Setting::TokenLabel);
  settings.issuerOU = ReadSetting(ini, Setting::IssuerOU);
  const std::string trusted = ReadSetting(ini, Setting::TrustedCAFile);
  if (!trusted.empty()) {
    settings.trustedCAFile = PathFromUtf8(trusted);
    // A relative file is joined to appDir. With no appDir it stays relative to the working folder.
    if (settings.trustedCAFile.is_relative() && !appDir.empty())
      settings.trustedCAFile = appDir / settings.trustedCAFile;
  }
  if (!appDir.empty()) settings.softhsmConfig = SoftHsmConfigFile(appDir);
  return settings;
}

std::optional<std::string> CertDevice::GetCertOwnerCode(UserInterface& ui) {
  auto issuer = GetCertInfo(CertInfo::ISSUER, ui);
  if (!issuer) return std::nullopt;
  auto subject = GetCertInfo(CertInfo::DN, ui);
  // Either lookup failing gives no value; an issuer with another OU gives "".
  if (!subject) return std::nullopt;
  return OwnerCodeFrom(*issuer, *subject, IssuerOU());
}

std::optional<std::string> CertDevice::GetCertOwnerName(UserInterface& ui) {
  auto subject = GetCertInfo(CertInfo::DN, ui);
  if (!subject) return std::nullopt;
  // Gives "" when the subject has no CN.
  return DnValue(*subject, "CN");
}

std::optional<std::string> CertDevice::GetCertIssuerName(UserInterface& ui) {
  auto issuer = GetCertInfo(CertInfo::ISSUER, ui);
  if (!issuer) return std::nullopt;
  return DnValue(*issuer, "CN");
}

bool CertDevice::VerifySignature(const std::string& signatureText, const std::string& signedText,
                                 std::string& signerCertBase64) const {
  return CmsVerifyText(signatureText, signedText, signerCertBase64);
}

bool OpenCertDeviceAtStartup(CertDevice& device, const CertDeviceSettings& settings, UserInterface& ui) {
  // Only code 2 opens the key here. Open tells nothing of a missing key, so that case is told
  // here. Failed has already been told, and Cancelled is never told.
  if (settings.caTypeCode != 2) return true;
  switch (device.Open(ui)) {
    case KeyResult::Done: return true;
    case KeyResult::NoKey: ui.ShowMsgBox(kMsgCertInitFailed, kCaptionCertInit, CertWarningFlags()); return false;
    case KeyResult::Cancelled:
    case KeyResult::Failed: return false;
  }
  // Reached only for a value outside the enum.
  return false;
}

}  // namespace tbm
