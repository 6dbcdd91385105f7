#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tbm {

namespace detail {
struct EmbeddedResource {
  const char* kind;
  const char* name;
  const unsigned char* data;
  std::size_t size;
};
extern const EmbeddedResource kEmbeddedResources[];
}  // namespace detail

// Resources carried in the program, found by kind and name without regard to case.
// Returns nullptr data when there is none.
std::string_view FindResource(std::string_view name, std::string_view kind);
// Writes the resource to the file, replacing it. Throws TbmError when the resource is
// missing or the file cannot be written.
void SaveResourceToFile(const std::filesystem::path& target, std::string_view name, std::string_view kind);
inline void SaveXmlResource(const std::filesystem::path& target, std::string_view name) {
  SaveResourceToFile(target, name, "xmlfile");
}
inline void SaveXsdResource(const std::filesystem::path& target, std::string_view name) {
  SaveResourceToFile(target, name, "xsdfile");
}

}  // namespace tbm
