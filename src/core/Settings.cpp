/*
 * Maps each Setting to its section, key, type and default through one constant table, indexed by
 * the enum's value. It reads and writes those settings through IniFile. An indexed setting gets
 * its number appended to the key. The watermark positions take defaults of their own before
 * falling back to the table. Giving an index where none belongs, leaving one out, or reading a
 * text setting as an integer throws logic_error before the file is touched.
 */
#include "core/Settings.h"

#include <array>
#include <iterator>
#include <stdexcept>

#include "core/AppInfo.h"
#include "core/IniFile.h"

namespace tbm {

namespace {

using enum SettingType;

// clang-format off
constexpr SettingInfo kSettings[] = {
    {Setting::AppName,              "Application", "Name",            Text,    kAppName},
    {Setting::AppVersion,           "Application", "Version",         Text,    kAppVersion},
    {Setting::SkinName,             "Application", "SkinName",        Text,    "SKN_OliveGreen"},
    {Setting::ArchivePassword,      "Application", "ArchivePassword", Text,    "7a775a8ee9b6417f5af4f2d37fa91808"},
    {Setting::RecentCount,          "Reopen",      "Count",           Integer, "0"},
    {Setting::RecentFile,           "Reopen",      "File",            Text,    "",           true},
    {Setting::WatermarkCount,       "WaterMark",   "WmCount",         Integer, "3"},
    {Setting::WatermarkRed,         "WaterMark",   "ColorR",          Integer, "128"},
    {Setting::WatermarkGreen,       "WaterMark",   "ColorG",          Integer, "128"},
    {Setting::WatermarkBlue,        "WaterMark",   "ColorB",          Integer, "128"},
    {Setting::WatermarkFontName,    "WaterMark",   "FontName",        Text,    "宋体"},
    {Setting::WatermarkFontSize,    "WaterMark",   "FontSize",        Integer, "48"},
    {Setting::WatermarkTextRepeat,  "WaterMark",   "TextRepeat",      Integer, "1"},
    {Setting::WatermarkPrefix,      "WaterMark",   "FmtTextPrefix",   Text,    "鹭岚标"},
    {Setting::WatermarkDatePattern, "WaterMark",   "FmtTextDate",     Text,    "YYYYMMDDHHNNSSZZZ"},
    {Setting::WatermarkSuffix,      "WaterMark",   "FmtTextSuffix",   Text,    ""},
    {Setting::WatermarkX,           "WaterMark",   "PX_",             Integer, "0",          true},
    {Setting::WatermarkY,           "WaterMark",   "PY_",             Integer, "0",          true},
    {Setting::CaTypeName,           "CAINFO",      "CaTypeName",      Text,    ""},
    {Setting::CaTypeCode,           "CAINFO",      "CaTypeCode",      Integer, "0"},
    {Setting::Pkcs11Module,         "CAINFO",      "Pkcs11Module",    Text,    ""},
    {Setting::TokenLabel,           "CAINFO",      "TokenLabel",      Text,    ""},
    {Setting::IssuerOU,             "CAINFO",      "IssuerOU",        Text,    "SZCA"},
    {Setting::TrustedCAFile,        "CAINFO",      "TrustedCAFile",   Text,    ""},
    {Setting::OfficeProgram,        "Office",      "Program",         Text,    "soffice"},
    {Setting::OfficeConvertTimeout, "Office",      "ConvertTimeoutSeconds", Integer, "60"},
    {Setting::SealImageFile,        "Seal",        "ImageFile",       Text,    ""},
    {Setting::SealWidthMm,          "Seal",        "WidthMm",         Text,    "42"},
    {Setting::ArchiveMaxRatio,      "Archive",     "MaxRatio",        Integer, "500"},
    {Setting::ArchiveMaxTotalMB,    "Archive",     "MaxTotalMB",      Integer, "16384"},
    {Setting::ArchiveMaxEntries,    "Archive",     "MaxEntries",      Integer, "100000"},
    {Setting::ArchiveMaxTotalRatio, "Archive",     "MaxTotalRatio",   Integer, "50"},
};

// The first watermark positions have defaults of their own; later ones default to the table's.
constexpr std::array<const char*, 3> kWatermarkXDefaults = {"250", "100", "0"};
// Both arrays hold three entries; DefaultOf bounds its lookup by size(), so a longer array needs
// no other change.
constexpr std::array<const char*, 3> kWatermarkYDefaults = {"0", "250", "500"};
// clang-format on

constexpr bool TableFollowsEnum() {
  // Row i must carry id i, because InfoOf indexes the table by the enum's value; a swapped or
  // missing row in the middle stops the build.
  for (std::size_t i = 0; i < std::size(kSettings); ++i)
    if (static_cast<std::size_t>(kSettings[i].id) != i) return false;
  return true;
}
static_assert(TableFollowsEnum(), "kSettings lists every Setting once, in the enum's order");

// An indexed setting needs index 0 or above; a plain one needs a negative index, as the default -1
// gives. KeyOf(RecentFile) without an index therefore throws.
void CheckIndex(const SettingInfo& info, int index) {
  if (info.indexed != (index >= 0))
    throw std::logic_error(std::string("setting ") + info.section + "/" + info.key +
                           (info.indexed ? " needs an index" : " takes no index"));
}

void CheckType(const SettingInfo& info, SettingType type) {
  if (info.type != type)
    throw std::logic_error(std::string("setting ") + info.section + "/" + info.key + " is of another type");
}

}  // namespace

// Direct indexing is right only because of the static_assert above.
const SettingInfo& InfoOf(Setting setting) { return kSettings[static_cast<std::size_t>(setting)]; }

const char* SectionOf(Setting setting) { return InfoOf(setting).section; }

std::string KeyOf(Setting setting, int index) {
  const SettingInfo& info = InfoOf(setting);
  CheckIndex(info, index);
  // RecentFile with 2 gives "File2"; WatermarkX with 0 gives "PX_0".
  return info.indexed ? info.key + std::to_string(index) : std::string(info.key);
}

std::string DefaultOf(Setting setting, int index) {
  const SettingInfo& info = InfoOf(setting);
  CheckIndex(info, index);
  // CheckIndex has already made index non-negative for indexed settings, so the cast cannot wrap.
  // WatermarkX at 1 gives "100"; at 5 it gives nullptr, which falls back to the table's "0".
  const auto own = [index](const auto& defaults) -> const char* {
    return static_cast<std::size_t>(index) < defaults.size() ? defaults[static_cast<std::size_t>(index)] : nullptr;
  };
  const char* value = nullptr;
  // Only the two position settings have per-index defaults; every other setting takes the table's
  // value.
  if (setting == Setting::WatermarkX) value = own(kWatermarkXDefaults);
  if (setting == Setting::WatermarkY) value = own(kWatermarkYDefaults);
  return value ? value : info.defaultValue;
}

// No type check here: an integer setting reads as its text, and its default comes back as text
// too.
std::string ReadSetting(const IniFile& settings, Setting setting, int index) {
  return settings.ReadString(SectionOf(setting), KeyOf(setting, index), DefaultOf(setting, index));
}

long long ReadIntegerSetting(const IniFile& settings, Setting setting, int index) {
  // A Text setting such as SealWidthMm throws here even though its default is numeric.
  CheckType(InfoOf(setting), SettingType::Integer);
  const std::string fallback = DefaultOf(setting, index);
  // An empty default becomes 0, since stoll throws on empty text. WatermarkFontSize missing from
  // the file reads as 48.
  return settings.ReadInteger(SectionOf(setting), KeyOf(setting, index), fallback.empty() ? 0 : std::stoll(fallback));
}

bool WriteSetting(IniFile& settings, Setting setting, const std::string& value, int index) {
  // No type check: the value is stored as given. Locking and merging with other writers are left
  // to IniFile::WriteString.
  return settings.WriteString(SectionOf(setting), KeyOf(setting, index), value);
}

}  // namespace tbm
