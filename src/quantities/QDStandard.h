#pragma once
// Which regional data standard a bill-of-quantities file follows, told by its document
// element.
#include <filesystem>
#include <string>

#include "quantities/XmlStream.h"

namespace tbm {

class UserInterface;

enum class QDStandard { Unknown = 0, Zhejiang = 1, Hangzhou = 2 };

inline constexpr const char* kZhejiangRootName = "浙江省建设工程计价成果文件数据标准";
inline constexpr const char* kHangzhouRootName = "项目";

// The standard of the file, read from its document element only. A file that is missing or
// cannot be read up to its document element is Unknown; with a ui the person is told, with
// the messages of the XML reader ("文件<%s>不存在，请确认!", "装载XML文件<%s>出错!" with the reason).
QDStandard GetQDStandard(const std::filesystem::path& file, UserInterface* ui);

// The carried schema of a standard ("XSD_ZJ", "XSD_HZ"); empty for Unknown.
std::string SchemaNameOf(QDStandard standard);

// Tells the person that the file could not be read, the way the XML reader does: missing, or
// "装载XML文件<%s>出错!" with the line and the reason.
void ShowXmlLoadFailure(const std::filesystem::path& file, const XmlReadError& error, UserInterface& ui);

}  // namespace tbm
