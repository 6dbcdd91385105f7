#pragma once
#include <cstdint>
#include <filesystem>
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
  // Content bytes per stored byte of all the entries read from one archive together, once
  // their content passes totalRatioFreeSize: many entries each small enough to skip maxRatio
  // must not add up to a bomb.
  std::uint64_t maxTotalRatio;
  std::uint64_t totalRatioFreeSize;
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

// Checks the entries about to be read from one archive together: `size` bytes of content from
// `compressedSize` stored bytes. Throws ArchiveError (ArchiveTooCompressed) naming the limit.
void CheckArchiveRatio(const ArchiveLimits& limits, const std::string& archive, std::uint64_t compressedSize,
                       std::uint64_t size);

// Throws ArchiveError (ArchiveNoRoom) when the disk that holds `folder` (or the nearest folder
// above it that exists) has less than `bytes` free.
void CheckRoomFor(const std::string& archive, const std::filesystem::path& folder, std::uint64_t bytes);

}  // namespace tbm
