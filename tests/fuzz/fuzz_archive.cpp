// The archive reader on a hostile file: the catalogue, reading every entry, extraction, and
// the front-to-back stream reader and extractor, each without a password and with the
// default archive password (what tender files and bids are locked with).
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/Settings.h"
#include "core/zip/Archive.h"
#include "core/zip/ArchiveStream.h"

using namespace tbm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto archive = fuzz::WriteInput(data, size, "input.zip");
  const EntrySink discard = [](const std::string&, const char*, std::size_t) {};
  const auto consumed = [](std::uint64_t) {};

  fuzz::Attempt([&] { ListArchiveEntries(archive); });
  for (const std::string& password : {std::string(), DefaultOf(Setting::ArchivePassword)}) {
    fuzz::Attempt([&] { ReadArchiveEntries(archive, password, discard); });

    const auto out = fuzz::EmptyFolder("out");
    fuzz::Attempt([&] { UnzipAll(archive, out, "*.*", password); });
    fuzz::CheckNoLinksBelow(out);
    fuzz::CheckScratchHoldsOnly({"input.zip", "out"});

    fuzz::MemorySource stream(data, size);
    fuzz::Attempt([&] { ReadArchiveStream(stream, "input.zip", password, discard, consumed); });

    const auto streamed = fuzz::EmptyFolder("out");
    fuzz::MemorySource again(data, size, 1000);
    fuzz::Attempt([&] { UnzipStream(again, "input.zip", streamed, password); });
    fuzz::CheckNoLinksBelow(streamed);
    fuzz::CheckScratchHoldsOnly({"input.zip", "out"});
  }
  return 0;
}
