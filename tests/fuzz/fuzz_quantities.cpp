// The bill-of-quantities checker on a hostile bill: the checks a file passes before it is
// added to a bid (standard, schema, project), and what the viewer reads of it (the project
// tree, then the tables of the rows of that tree).
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/XmlUtil.h"
#include "quantities/QDChecks.h"
#include "quantities/QDProjectCheck.h"
#include "quantities/QDStandard.h"
#include "quantities/QDView.h"

using namespace tbm;
namespace fs = std::filesystem;

namespace {

// Each selection reads the whole file again; a few dozen rows reach every kind of selection.
void ReadRows(const fs::path& bill, const QDTreeRow& row, int& budget) {
  if (budget-- <= 0) return;
  if (const auto selection = ParsePathCode(row.pathCode)) {
    QDNodeContent content;
    fuzz::Attempt([&] { LoadQDNode(bill, *selection, content, {}, 7); });
  }
  for (const auto& child : row.children) ReadRows(bill, child, budget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path temp = fuzz::EmptyFolder("temp");
  static const QuantityChecks checks = MakeQuantityChecks(temp, [](const std::string&) {});
  static const auto project = [] {
    auto doc = NewXmlDoc("QVRDZBS");
    XmlNode xmxx = RootOf(*doc).append_child("XMXX");
    SetAttr(xmxx, "BDBH", "BD-001");
    SetAttr(xmxx, "BDMC", "fuzz");
    return doc;
  }();
  const fs::path bill = fuzz::WriteInput(data, size, "bill.xml");
  fuzz::SilentUserInterface ui;

  std::string detail;
  fuzz::Attempt([&] { checks.checkSchema(bill, detail, ui); });
  fuzz::Attempt([&] { checks.checkProject(bill, RootOf(*project).child("XMXX"), detail, ui); });
  fuzz::Attempt([&] {
    const QDTreeRow tree = LoadQDProjectTree(bill);
    int budget = 24;
    ReadRows(bill, tree, budget);
  });
  return 0;
}
