#include "core/zip/Packing.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/AtomicFile.h"
#include "core/Errors.h"
#include "core/Gbk.h"
#include "core/Parallel.h"
#include "core/Paths.h"
#include "core/WrittenBytes.h"
#include "core/zip/Archive.h"
#include "core/zip/Catalogue.h"
#include "core/zip/Extraction.h"
#include "core/zip/PreviousEntries.h"

namespace tbm {

namespace {

namespace fs = std::filesystem;

// Files up to this size are judged exactly when choosing between store and deflate; larger
// ones by two samples (see ShouldStoreEntry).
constexpr std::uint64_t kExactTrialLimit = 1024 * 1024;
constexpr std::uint64_t kSampleSize = 256 * 1024;

// The archive could not be written: the message names the archive, not its hidden partial file.
ArchiveError WriteFailure(const fs::path& target, const FileWriteError& e) {
  return ArchiveError({ErrorKind::ArchiveUnwritable, PathToUtf8(target), {}, e.Cause()});
}

// ---------------------------------------------------------------------------------------------
// Store or deflate

// Reads `length` bytes from `offset` through `buffer` and deflates them; returns the number
// of bytes read and adds the compressed size to *compressed.
std::uint64_t DeflatePiece(std::ifstream& in, const fs::path& file, std::uint64_t offset, std::uint64_t length,
                           int level, std::vector<char>& buffer, std::uint64_t* compressed) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  // Only the size of the result matters.
  RawDeflater deflater(level);
  auto count = [&](char*, std::size_t produced) { *compressed += produced; };
  std::uint64_t read = 0;
  while (read < length) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - read));
    in.read(buffer.data(), static_cast<std::streamsize>(want));
    std::size_t got = static_cast<std::size_t>(in.gcount());
    if (got == 0 && in.bad()) throw ArchiveError({ErrorKind::FileUnreadable, PathToUtf8(file)});
    read += got;
    bool last = got < want || read == length;
    deflater.Feed(buffer.data(), got, last, count);
    if (last) break;
  }
  return read;
}

// Deflating data that is already compressed (PDF, images, signed packages) makes an entry a
// little larger and costs as much time as compressing text, so such files are stored.
// Small files are judged exactly. For large ones a full trial would double the packing time,
// so a sample from the start and one from the middle stand for the whole file, deflated at
// the fastest level: whether data compresses at all shows at any level, documents of one
// kind are alike throughout, and a mistake only costs a few percent of size or speed.
bool ShouldStoreEntry(const fs::path& file, std::uint64_t size) {
  if (size == 0) return true;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ArchiveError({ErrorKind::FileUnreadable, PathToUtf8(file)});
  std::vector<char> buffer(64 * 1024);
  std::uint64_t raw = 0;
  std::uint64_t compressed = 0;
  if (size <= kExactTrialLimit) {
    raw = DeflatePiece(in, file, 0, size, Z_DEFAULT_COMPRESSION, buffer, &compressed);
  } else {
    raw = DeflatePiece(in, file, 0, kSampleSize, Z_BEST_SPEED, buffer, &compressed);
    raw += DeflatePiece(in, file, size / 2, kSampleSize, Z_BEST_SPEED, buffer, &compressed);
  }
  return raw == 0 || compressed >= raw;
}

// ---------------------------------------------------------------------------------------------
// Packing

struct PackItem {
  std::string name;  // UTF-8, "/" separators
  fs::path path;
  std::uint64_t size = 0;
  bool onDisk = true;                          // false: the content is only in the previous archive
  std::optional<ZipWriter::CopiedEntry> copy;  // taken over from the previous archive
  std::optional<std::size_t> crcIndex;         // its place among the files whose CRC is read ahead
  std::optional<std::uint32_t> knownCrc;       // given by the caller instead
};

// The relative name as it appears in the archive, taken from the resolved path so that
// "./a", "a//b" and "\a" all give the same entry, in the one form the catalogue of an archive
// gives names (EntryKey: "a." and "a" are one file on Windows).
std::string EntryNameFor(const fs::path& base, const fs::path& resolved) {
  fs::path relative = resolved.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return {};
  std::string name = PathToUtf8(relative);
#if defined(_WIN32)
  std::replace(name.begin(), name.end(), '\\', '/');
#endif
  return EntryKey(name).value_or(name);
}

// Two spellings of one file name give one entry; on Windows names differing only in case
// are the same file.
std::string DuplicateKey(std::string name) {
#if defined(_WIN32)
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
#endif
  return name;
}

// Every listed file is packed from the base folder or, where `inArchive` says its content is
// in the previous archive, copied from there: one that is neither stops the packing with its
// name, for an archive that silently lacks a file is worse than none.
std::vector<PackItem> CollectPackItems(const std::vector<std::string>& files, const fs::path& base,
                                       const EntryFilter& inArchive) {
  std::vector<PackItem> items;
  std::unordered_map<std::string, std::size_t> positions;
  for (const std::string& listed : files) {
    std::optional<fs::path> resolved = ResolveInside(base, listed);
    if (!resolved) throw ArchiveError({ErrorKind::EntryOutsidePackFolder, PathToUtf8(base), listed});
    PackItem item;
    item.name = EntryNameFor(base, *resolved);
    item.path = base / PathFromUtf8(item.name);
    if (item.name.empty()) throw ArchiveError({ErrorKind::EntryOutsidePackFolder, PathToUtf8(base), listed});
    std::error_code ec;
    item.onDisk = fs::is_regular_file(item.path, ec);
    if (item.onDisk) item.size = fs::file_size(item.path, ec);
    if ((item.onDisk && ec) || (!item.onDisk && !(inArchive && inArchive(item.name))))
      throw ArchiveError({ErrorKind::ListedFileMissing, PathToUtf8(base), item.name});
    auto [it, inserted] = positions.emplace(DuplicateKey(item.name), items.size());
    if (inserted) items.push_back(std::move(item));
    else items[it->second] = std::move(item);
  }
  return items;
}

// The catalogue of a previous archive given by its name alone, decided now; an archive that
// cannot be opened, or whose catalogue is refused, offers no entries: its files are packed again.
std::shared_ptr<const ArchiveCatalogue> CatalogueIfAny(const fs::path& archive) {
  try {
    return ReadArchiveCatalogue(archive);
  } catch (const ArchiveError&) {
    return nullptr;
  }
}

// Packing in two steps: the files are listed and judged first (and the entries of the
// previous archive that can be taken over found), so that one that cannot be read is found
// before the output is opened; then the archive is written.
class Packer {
 public:
  Packer(const std::vector<std::string>& files, const fs::path& baseFolder, const std::string& password,
         const PreviousArchive* previous, const OperationControl& control, const KnownCrcs& known = {})
      : items_(CollectPackItems(files, baseFolder, previous ? previous->unchanged : EntryFilter())),
        password_(password),
        control_(control) {
    if (previous) FindCopies(*previous);
    std::vector<CrcAhead::File> sources;
    for (PackItem& item : items_) {
      total_ += item.copy ? item.copy->compressed : item.size;
      if (item.copy || password_.empty()) continue;
      if (const auto crc = known.find(item.name); crc != known.end()) {
        item.knownCrc = crc->second;
        continue;
      }
      item.crcIndex = sources.size();
      sources.push_back({item.path, item.size});
    }
    control_.Report(0, total_);

    // An encrypted entry's header holds its CRC, so each file's CRC is read ahead of its
    // encryption, on another thread, starting meanwhile with the first.
    if (!sources.empty()) crcs_.emplace(std::move(sources));
  }

  // Writes the archive into out (left uncommitted); throws ArchiveError naming out's target.
  void WriteTo(AtomicFile& out, const ZipLimits& limits, const OutputWatch* watch = nullptr) {
    try {
      ZipWriter writer(out.Stream(), PathToUtf8(out.Target()), limits);
      if (watch) {
        writer.ObserveOutput(watch->written);
        writer.ObserveSettled(watch->settled);
      }
      std::uint64_t done = 0;
      auto consumed = [&](std::size_t bytes) {
        done += bytes;
        control_.Report(std::min(done, total_), total_);
        control_.ThrowIfCancelled();
      };
      // Entries copied from the previous archive go one by one; the packed ones between them
      // together, on every core.
      std::vector<ZipWriter::Entry> packed;
      auto packTogether = [&] {
        writer.AddAll(packed, password_, consumed, WorkerCount());
        packed.clear();
      };
      for (const PackItem& item : items_) {
        if (item.copy) {
          packTogether();
          writer.Copy(*item.copy, previous_->File(), previous_->ShownName(), consumed);
          continue;
        }
        packed.push_back(EntryFor(item));
      }
      packTogether();
      writer.Finish();
    } catch (const FileWriteError& e) {
      throw WriteFailure(out.Target(), e);
    }
  }

  ZipWriter::Entry EntryFor(const PackItem& item) {
    EncodedName name = EncodeEntryName(item.name);
    ZipWriter::Entry entry{name.bytes, name.utf8Flag, item.path, false, item.knownCrc, {}, {}};
    // Judged by the thread that packs the entry, beside the others being packed.
    entry.storeLater = [path = item.path, size = item.size] { return ShouldStoreEntry(path, size); };
    if (item.crcIndex)
      entry.crcLater = [this, index = *item.crcIndex] {
        return crcs_->Get(index, [this] { control_.ThrowIfCancelled(); });
      };
    return entry;
  }

  // Whether the archive would hold the previous one's entries and nothing else, every one
  // copied, in the previous order and with nothing between them: the previous archive is that
  // archive already.
  bool WouldRewritePrevious() const {
    if (!previous_ || items_.size() != previous_->EntryCount()) return false;
    std::uint64_t at = 0;
    for (const PackItem& item : items_) {
      if (!item.copy || item.copy->from != at) return false;
      at += item.copy->length;
    }
    return at == previous_->DirectoryStart();
  }

  // Lets go of the previous archive, which the new one may be about to replace.
  void ClosePrevious() {
    if (previous_) previous_->Close();
  }

  void ReportDone() const { control_.Report(total_, total_); }

  PackedEntries Made() const {
    PackedEntries made;
    for (const PackItem& item : items_) (item.copy ? made.copied : made.packed).push_back(item.name);
    return made;
  }

 private:
  void FindCopies(const PreviousArchive& previous) {
    if (!previous.unchanged) return;
    if (const auto catalogue = previous.catalogue ? previous.catalogue : CatalogueIfAny(previous.file))
      previous_.emplace(catalogue);
    for (PackItem& item : items_) {
      if (!previous.unchanged(item.name)) continue;
      if (previous_) item.copy = previous_->Reusable(item.name, password_);
      if (!item.copy && !item.onDisk)
        throw ArchiveError({ErrorKind::EntryNotCopyable, PathToUtf8(previous.file), item.name});
    }
  }

  std::vector<PackItem> items_;
  const std::string& password_;
  const OperationControl& control_;
  std::uint64_t total_ = 0;
  std::optional<CrcAhead> crcs_;
  std::optional<PreviousEntries> previous_;
};

void CreateTargetFolder(const fs::path& target) {
  const fs::path folder = target.parent_path();
  if (folder.empty()) return;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder)) {
    const std::string why = ec ? ec.message() : std::string("路径被文件占用");
    throw ArchiveError({ErrorKind::ArchiveFolderUncreatable, PathToUtf8(target), {}, why});
  }
}

}  // namespace

PackedEntries PackArchive(const ZipLimits& limits, const std::vector<std::string>& files,
                          const std::filesystem::path& baseFolder, const std::filesystem::path& target,
                          const std::string& password, const PreviousArchive* previous,
                          const OperationControl& control) {
  control.ThrowIfCancelled();
  Packer packer(files, baseFolder, password, previous, control);
  std::error_code ec;
  if (previous && previous->keepWhenSame && fs::equivalent(previous->file, target, ec) &&
      packer.WouldRewritePrevious()) {
    packer.ClosePrevious();
    packer.ReportDone();
    return packer.Made();
  }
  CreateTargetFolder(target);
  // The archive takes the target's place only when complete, so a failure leaves an existing
  // target as it was and nothing beside it.
  try {
    AtomicFile file(target);
    packer.WriteTo(file, limits);
    packer.ClosePrevious();
    file.Commit();
  } catch (const FileWriteError& e) {
    throw WriteFailure(target, e);
  }
  packer.ReportDone();
  return packer.Made();
}

bool ZipFilesWithLimits(const ZipLimits& limits, const std::vector<std::string>& files,
                        const std::filesystem::path& baseFolder, const std::filesystem::path& target,
                        const std::string& password, const OperationControl& control) {
  PackArchive(limits, files, baseFolder, target, password, nullptr, control);
  return true;
}

void ZipFiles(const std::vector<std::string>& files, const std::filesystem::path& baseFolder, AtomicFile& out,
              const std::string& password, const OperationControl& control) {
  control.ThrowIfCancelled();
  Packer packer(files, baseFolder, password, nullptr, control);
  packer.WriteTo(out, ZipLimits{});
  packer.ReportDone();
}

void ZipFiles(const std::vector<std::string>& files, const std::filesystem::path& baseFolder, AtomicFile& out,
              const std::string& password, const OperationControl& control, const OutputWatch& watch,
              const KnownCrcs& known) {
  control.ThrowIfCancelled();
  Packer packer(files, baseFolder, password, nullptr, control, known);
  packer.WriteTo(out, ZipLimits{}, &watch);
  packer.ReportDone();
}

void ZipFiles(const std::vector<std::string>& files, const std::filesystem::path& baseFolder, AtomicFile& out,
              const std::string& password, const OperationControl& control, WrittenBytes& written,
              const KnownCrcs& known) {
  OutputWatch watch;
  watch.written = [&written](std::uint64_t at, const char* data, std::size_t size) { written.Written(at, data, size); };
  ZipFiles(files, baseFolder, out, password, control, watch, known);
}

bool ZipFiles(const std::vector<std::string>& files, const std::filesystem::path& baseFolder,
              const std::filesystem::path& target, const std::string& password, const OperationControl& control) {
  return ZipFilesWithLimits(ZipLimits{}, files, baseFolder, target, password, control);
}

PackedEntries ZipFiles(const std::vector<std::string>& files, const std::filesystem::path& baseFolder,
                       const std::filesystem::path& target, const std::string& password,
                       const PreviousArchive& previous, const OperationControl& control) {
  return PackArchive(ZipLimits{}, files, baseFolder, target, password, &previous, control);
}

}  // namespace tbm
