#pragma once
// The keys of the settings file, in one table (Settings.cpp): section, key, type and default.
// Code reads and writes settings through it, so a key or a default is spelled once.
#include <string>

namespace tbm {

class IniFile;

enum class SettingType { Text, Integer };

// Every setting the program reads or writes. An indexed setting is a family of keys: its
// name followed by a number (File1, File2 ... of Reopen; PX_0, PX_1 ... of WaterMark).
enum class Setting {
  // Application
  AppName,     // written on first start, never read
  AppVersion,  // written on first start, never read
  SkinName,
  ArchivePassword,  // an empty value counts as the default too
  // Reopen: the recent files
  RecentCount,
  RecentFile,  // indexed from 1
  // WaterMark: what conversion prepares for sealed PDFs
  WatermarkCount,
  WatermarkRed,
  WatermarkGreen,
  WatermarkBlue,
  WatermarkFontName,
  WatermarkFontSize,
  WatermarkTextRepeat,
  WatermarkPrefix,
  WatermarkDatePattern,
  WatermarkSuffix,
  WatermarkX,  // indexed from 0; the first positions have defaults of their own
  WatermarkY,
  // CAINFO: the certificate device
  CaTypeName,
  CaTypeCode,
  Pkcs11Module,  // empty: SoftHSM2's library where the system keeps it
  TokenLabel,    // empty: the first token that holds a signature certificate
  IssuerOU,
  TrustedCAFile,  // relative to the program's folder, or absolute; empty: no chain check
  // Office: the office suite that previews Word and Excel files
  OfficeProgram,         // a name looked up on PATH, or a path (relative to the program's folder); empty: soffice
  OfficeConvertTimeout,  // seconds; not positive: the preview's own limit
  // Seal: the electronic seal put on PDFs
  SealImageFile,  // a PNG used when the key stores no seal picture; relative to the program's folder
  SealWidthMm,    // how wide the seal is on paper, a decimal number of millimetres
  // Archive: how far an archive read by the program may expand (guards against ZIP bombs);
  // not positive: the default
  ArchiveMaxRatio,       // content bytes per compressed byte of one entry larger than 16 MB
  ArchiveMaxTotalMB,     // content of all entries read from one archive, in MB
  ArchiveMaxEntries,     // entries in one archive
  ArchiveMaxTotalRatio,  // content bytes per compressed byte of a whole archive holding more than 64 MB
};

struct SettingInfo {
  Setting id;
  const char* section;
  const char* key;  // for an indexed setting, the part before the number
  SettingType type;
  const char* defaultValue;  // as the file would hold it
  bool indexed = false;
};

const SettingInfo& InfoOf(Setting setting);
const char* SectionOf(Setting setting);
// The key in the file: the name, with the index appended for an indexed setting.
std::string KeyOf(Setting setting, int index = -1);
// The default as text, for the index of an indexed setting.
std::string DefaultOf(Setting setting, int index = -1);

// The value, or the default when the file has no such key. A key that is there but empty
// reads as empty.
std::string ReadSetting(const IniFile& settings, Setting setting, int index = -1);
// An integer setting; the default when the key is missing, empty or not a number.
long long ReadIntegerSetting(const IniFile& settings, Setting setting, int index = -1);
// Writes the value at once (merged with what other programs wrote); false when the file
// could not be written.
bool WriteSetting(IniFile& settings, Setting setting, const std::string& value, int index = -1);

}  // namespace tbm
