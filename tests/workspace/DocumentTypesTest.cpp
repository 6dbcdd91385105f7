/*
 * Checks that FileTypeOfExt matches extensions case-insensitively, giving 0 for unknown, empty or
 * dotless input, and that ExtOfFileType reverses a known mapping.
 */
#include <gtest/gtest.h>

#include "workspace/DocumentTypes.h"

namespace tbm {
namespace {

TEST(FileTypeOfExt, KnownExtensionsInAnyCase) {
  struct Case {
    const char* ext;
    int type;
  };
  const Case cases[] = {
      {".tbt", 7},  {".TBT", 7}, {".Tbz", 8}, {".tbs", 9}, {".stbs", 12}, {".stbswjm", 13}, {".tbswjm", 14},
      {".zgs", 15}, {".zbs", 3}, {".zgy", 0}, {"", 0},     {"tbt", 0},    {".pdf", 0},
  };
  // Streaming the extension names the failing case.
  for (const auto& c : cases) EXPECT_EQ(FileTypeOfExt(c.ext), c.type) << c.ext;
  EXPECT_EQ(ExtOfFileType(15), ".zgs");
  // Type 0 yields an empty extension.
  EXPECT_EQ(ExtOfFileType(0), "");
}

}  // namespace
}  // namespace tbm
