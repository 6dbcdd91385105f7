#pragma once
#include <cstdint>
#include <string>

namespace tbm {

class IniFile;

// How far an archive may expand when the program reads it: an archive made to fill the disk
// or to keep the program busy (a ZIP bomb) is refused with a message naming the entry and the
// limit. Real bids stay far below the defaults: they are a few GB of mostly compressed PDFs,
// and their XML compresses ten to twenty times. The limits are checked against the sizes the
// archive declares before anything is read, and no entry is read past its declared size, so
// an archive that lies about its sizes is stopped while it is inflated.
struct ArchiveLimits {
  // The settings' defaults.
  ArchiveLimits();

  std::uint64_t maxRatio;       // content bytes per stored byte of an entry larger than ratioFreeSize
  std::uint64_t ratioFreeSize;  // an entry up to this size may compress any amount: it is harmless
  std::uint64_t maxTotalSize;   // content bytes of all the entries read from one archive
  std::uint64_t maxEntries;     // entries (files and folders) in one archive
};

// The limits the settings file holds (section Archive); null or a missing, empty or not
// positive value gives the default.
ArchiveLimits ArchiveLimitsOf(const IniFile* settings);

// Throws ArchiveError when an archive of `count` entries passes the entry limit.
void CheckEntryCount(const ArchiveLimits& limits, const std::string& archive, std::uint64_t count);

// Checks an entry that is about to be read, by the sizes the archive declares for it, and adds
// its size to `total` (the entries of the same archive read before it). Throws ArchiveError
// naming the archive, the entry and the limit it passes.
void CheckDeclaredEntry(const ArchiveLimits& limits, const std::string& archive, const std::string& entry,
                        std::uint64_t compressedSize, std::uint64_t size, std::uint64_t& total);

}  // namespace tbm
