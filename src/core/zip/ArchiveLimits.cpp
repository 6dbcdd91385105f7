#include "core/zip/ArchiveLimits.h"

#include <limits>

#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/Settings.h"

namespace tbm {

namespace {

constexpr std::uint64_t kMegabyte = 1024 * 1024;

std::uint64_t Positive(long long value, Setting setting) {
  if (value > 0) return static_cast<std::uint64_t>(value);
  return static_cast<std::uint64_t>(std::stoll(DefaultOf(setting)));
}

std::uint64_t ReadLimit(const IniFile* settings, Setting setting) {
  return Positive(settings ? ReadIntegerSetting(*settings, setting) : 0, setting);
}

// Megabytes as bytes, saturating rather than wrapping for an absurd setting.
std::uint64_t Megabytes(std::uint64_t count) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  return count > kMost / kMegabyte ? kMost : count * kMegabyte;
}

// Megabytes rounded up, for a person to compare.
std::string RoundedMegabytes(std::uint64_t bytes) {
  return std::to_string((bytes + kMegabyte - 1) / kMegabyte) + " MB";
}

std::string SizeText(std::uint64_t bytes) {
  if (bytes % kMegabyte == 0) return std::to_string(bytes / kMegabyte) + " MB";
  return std::to_string(bytes) + " 字节";
}

}  // namespace

// Entries up to this size are not held to the ratio: a page of a blank scan may compress a
// thousand times and still does no harm.
constexpr std::uint64_t kRatioFreeSize = 16 * kMegabyte;
// Below this much content an archive may compress any amount as a whole: a small bid of XML
// and blank scans does no harm.
constexpr std::uint64_t kTotalRatioFreeSize = 64 * kMegabyte;

ArchiveLimits::ArchiveLimits()
    : maxRatio(ReadLimit(nullptr, Setting::ArchiveMaxRatio)),
      ratioFreeSize(kRatioFreeSize),
      maxTotalSize(Megabytes(ReadLimit(nullptr, Setting::ArchiveMaxTotalMB))),
      maxEntries(ReadLimit(nullptr, Setting::ArchiveMaxEntries)),
      maxTotalRatio(ReadLimit(nullptr, Setting::ArchiveMaxTotalRatio)),
      totalRatioFreeSize(kTotalRatioFreeSize) {}

ArchiveLimits ArchiveLimitsOf(const IniFile* settings) {
  ArchiveLimits limits;
  limits.maxRatio = ReadLimit(settings, Setting::ArchiveMaxRatio);
  limits.maxTotalSize = Megabytes(ReadLimit(settings, Setting::ArchiveMaxTotalMB));
  limits.maxEntries = ReadLimit(settings, Setting::ArchiveMaxEntries);
  limits.maxTotalRatio = ReadLimit(settings, Setting::ArchiveMaxTotalRatio);
  return limits;
}

void CheckEntryCount(const ArchiveLimits& limits, const std::string& archive, std::uint64_t count) {
  if (count > limits.maxEntries)
    throw ArchiveError(
        {ErrorKind::ArchiveTooManyEntries, archive, {}, "超过 " + std::to_string(limits.maxEntries) + " 个"});
}

void CheckDeclaredEntry(const ArchiveLimits& limits, const std::string& archive, const std::string& entry,
                        std::uint64_t compressedSize, std::uint64_t size, std::uint64_t& total) {
  // size / ratio > compressed, without the product overflowing.
  if (size > limits.ratioFreeSize && limits.maxRatio > 0 && size / limits.maxRatio > compressedSize)
    throw ArchiveError({ErrorKind::EntryTooCompressed, archive, entry,
                        "解压后超过压缩数据的 " + std::to_string(limits.maxRatio) + " 倍"});
  if (size > limits.maxTotalSize || total > limits.maxTotalSize - size)
    throw ArchiveError({ErrorKind::ArchiveTooLarge, archive, entry, "超过 " + SizeText(limits.maxTotalSize)});
  total += size;
}

void CheckArchiveRatio(const ArchiveLimits& limits, const std::string& archive, std::uint64_t compressedSize,
                       std::uint64_t size) {
  if (size > limits.totalRatioFreeSize && limits.maxTotalRatio > 0 && size / limits.maxTotalRatio > compressedSize)
    throw ArchiveError({ErrorKind::ArchiveTooCompressed,
                        archive,
                        {},
                        "解压后超过压缩数据的 " + std::to_string(limits.maxTotalRatio) + " 倍"});
}

void CheckRoomFor(const std::string& archive, const std::filesystem::path& folder, std::uint64_t bytes) {
  std::filesystem::path existing = folder;
  std::error_code ec;
  while (!existing.empty() && !std::filesystem::exists(existing, ec) && existing.has_parent_path() &&
         existing.parent_path() != existing)
    existing = existing.parent_path();
  const std::filesystem::space_info space = std::filesystem::space(existing, ec);
  // A disk that cannot tell is not refused here: writing fails with its own message.
  if (ec || space.available == static_cast<std::uintmax_t>(-1) || bytes <= space.available) return;
  throw ArchiveError({ErrorKind::ArchiveNoRoom,
                      archive,
                      {},
                      "需要 " + RoundedMegabytes(bytes) + "，可用 " + RoundedMegabytes(space.available)});
}

}  // namespace tbm
