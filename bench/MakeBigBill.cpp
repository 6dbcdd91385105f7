// Writes a large bill of quantities of the Zhejiang province standard for the benchmarks.
//   tbm-bench-make-bill OUT.xml SIZE_MB
#include <cstdlib>
#include <iostream>

#include "core/Paths.h"
#include "fixtures/LargeBill.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tbm-bench-make-bill OUT.xml SIZE_MB\n";
    return 2;
  }
  const auto items =
      tbm::fixtures::WriteLargeBill(tbm::PathFromUtf8(argv[1]), std::strtoull(argv[2], nullptr, 10) << 20);
  std::cout << items << " items\n";
  return 0;
}
