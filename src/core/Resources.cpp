/*
 * Looks up resources compiled into the program and writes one to a file, turning a missing
 * resource or a failed write into TbmError.
 */
#include "core/Resources.h"

#include "core/AtomicFile.h"
#include "core/CommUtil.h"
#include "core/Errors.h"
#include "core/Paths.h"

namespace tbm {

std::string_view FindResource(std::string_view name, std::string_view kind) {
  // The table ends at an entry whose name is null; the first match wins.
  for (const auto* r = detail::kEmbeddedResources; r->name; ++r) {
    if (EqualsNoCase(r->name, name) && EqualsNoCase(r->kind, kind))
      return {reinterpret_cast<const char*>(r->data), r->size};
  }
  // Null data tells "missing" apart from an empty resource; SaveResourceToFile tests data(), not
  // size.
  return {};
}

void SaveResourceToFile(const std::filesystem::path& target, std::string_view name, std::string_view kind) {
  std::string_view data = FindResource(name, kind);
  if (data.data() == nullptr) throw TbmError("资源 " + std::string(name) + " (" + std::string(kind) + ") 不存在");
  try {
    WriteFileAtomically(target, data);
  } catch (const FileWriteError&) {
    throw TbmError("资源保存失败：" + PathToUtf8(target));
  }
}

}  // namespace tbm
