#pragma once
// The program's name and version, apart from the context so that the settings table can
// write them on first start without depending on the context that reads the table.

namespace tbm {

inline constexpr const char* kAppName = "投标文件管理";
// The program's version, from the build (the project's version in CMakeLists.txt).
inline constexpr const char* kAppVersion = TBM_VERSION;

}  // namespace tbm
