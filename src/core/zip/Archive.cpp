#include "core/zip/Archive.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/Errors.h"
#include "core/FileIdentity.h"
#include "core/Gbk.h"
#include "core/Parallel.h"
#include "core/Paths.h"
#include "core/zip/Catalogue.h"
#include "core/zip/Extraction.h"
#include "core/zip/PreviousEntries.h"
#include "core/zip/ZipEntryDecoder.h"
#include "core/zip/ZipFormat.h"
#include "core/zip/ZipWriter.h"

namespace tbm {

namespace {

namespace fs = std::filesystem;

// Extraction copies entries through a buffer of this size, so memory stays the same however
// large the entries are.
constexpr std::size_t kCopyChunk = 256 * 1024;

// Below this many bytes an archive is unpacked by one thread: starting more costs more than
// it saves.
constexpr std::uint64_t kParallelMinimum = 16 * 1024 * 1024;

struct ZipDiscarder {
  void operator()(zip_t* za) const {
    if (za) zip_discard(za);
  }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscarder>;

struct ZipFileCloser {
  void operator()(zip_file_t* zf) const {
    if (zf) zip_fclose(zf);
  }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

std::string ErrorText(int zipError) {
  zip_error_t error;
  zip_error_init_with_code(&error, zipError);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Entry names

// libzip hides the UTF-8 flag, but its strict reading returns the stored bytes unchanged
// only for ASCII or flagged names (others it converts from CP437). Any other name came from
// a GBK system.
std::string DecodeEntryName(zip_t* za, zip_uint64_t index) {
  const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
  if (!raw) throw ArchiveError({ErrorKind::ArchiveNamesUnreadable, {}, {}, zip_strerror(za)});
  std::string rawName(raw);
  const char* strict = zip_get_name(za, index, ZIP_FL_ENC_STRICT);
  if (strict && rawName == strict) return rawName;
  return GbkToUtf8(rawName);
}

bool IsSymlinkEntry(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && zipformat::IsUnixSymlink(attributes);
}

// ---------------------------------------------------------------------------------------------
// Extraction

// libzip reads the archive through a file we opened, so that what it reads is the file whose
// identity we took; a failure carries the system's reason ("Permission denied").
ZipPtr OpenWithLibzip(std::FILE* file, const fs::path& archive) {
  zip_error_t error;
  zip_error_init(&error);
  zip_t* za = nullptr;
  if (zip_source_t* source = zip_source_filep_create(file, 0, -1, &error)) {
    za = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!za) zip_source_free(source);
  } else {
    std::fclose(file);
  }
  if (za) {
    zip_error_fini(&error);
    return ZipPtr(za);
  }
  const int code = zip_error_code_zip(&error);
  const std::string why = zip_error_strerror(&error);
  zip_error_fini(&error);
  switch (code) {
    // The consistency check refuses a name held twice without saying which.
    case ZIP_ER_EXISTS: throw ArchiveError({ErrorKind::EntryDuplicate, PathToUtf8(archive)});
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_EOF:
    case ZIP_ER_MULTIDISK: throw ArchiveError({ErrorKind::ArchiveNotZip, PathToUtf8(archive), {}, why});
    default: throw ArchiveError({ErrorKind::ArchiveUnopenable, PathToUtf8(archive), {}, why});
  }
}

std::FILE* OpenArchiveFile(const fs::path& archive) {
  std::FILE* file = OpenStdioFile(archive, "rb");
  if (file) return file;
  const int error = errno;
  if (error == ENOENT) throw ArchiveError({ErrorKind::ArchiveMissing, PathToUtf8(archive)});
  throw ArchiveError({ErrorKind::ArchiveUnopenable, PathToUtf8(archive), {}, std::generic_category().message(error)});
}

// libzip on the very file a catalogue was read from.
ZipPtr OpenSameForReading(const ArchiveCatalogue& catalogue) {
  return OpenWithLibzip(catalogue.OpenSame(), catalogue.File());
}

zip_uint64_t EntryCount(zip_t* za, const fs::path& archive) {
  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0) throw ArchiveError({ErrorKind::ArchiveDamaged, PathToUtf8(archive)});
  return static_cast<zip_uint64_t>(count);
}

// Whether libzip read entry i as our reader of the directory did: the same stored name, sizes,
// CRC and method. With one end record that fits, both read the same directory; this makes sure.
bool LibzipAgrees(zip_t* za, zip_uint64_t i, const CatalogueEntry& entry) {
  const char* raw = zip_get_name(za, i, ZIP_FL_ENC_RAW);
  zip_stat_t st;
  zip_stat_init(&st);
  const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
  return raw && entry.nameBytes == raw && zip_stat_index(za, i, 0, &st) == 0 && (st.valid & needed) == needed &&
         st.size == entry.size && st.comp_size == entry.compressed && st.crc == entry.crc &&
         st.comp_method == entry.method;
}

// An archive opened and its catalogue decided: libzip and our reader of the directory agree on
// one end record and on every entry, every name is in its one form (EntryKey), no two names
// are one file (letter case ignored, as Windows does), and both read the same file.
struct OpenedArchive {
  std::shared_ptr<const ArchiveCatalogue> catalogue;
  ZipPtr za;
};

OpenedArchive DecideCatalogue(const fs::path& archive) {
  const std::string shownName = PathToUtf8(archive);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> ours(OpenArchiveFile(archive), &std::fclose);
  const std::optional<FileIdentity> identity = IdentityOfOpen(ours.get());
  if (!identity) throw ArchiveError({ErrorKind::ArchiveNotZip, shownName});
  // Two end records that fit are refused before libzip picks one of them.
  std::optional<CentralDirectory> directory = ReadCentralDirectory(ours.get(), identity->size, shownName);
  std::FILE* forLibzip = OpenArchiveFile(archive);
  if (IdentityOfOpen(forLibzip) != identity) {
    std::fclose(forLibzip);
    throw ArchiveError({ErrorKind::ArchiveChangedOutside, shownName});
  }
  ZipPtr za = OpenWithLibzip(forLibzip, archive);
  const zip_uint64_t count = EntryCount(za.get(), archive);
  // libzip takes an empty file for an archive without entries.
  if (!directory && identity->size == 0) directory.emplace();
  if (!directory || directory->entries.size() != count)
    throw ArchiveError({ErrorKind::ArchiveCatalogueAmbiguous, shownName});
  std::set<std::string> taken;
  for (zip_uint64_t i = 0; i < count; ++i) {
    CatalogueEntry& entry = directory->entries[i];
    if (!LibzipAgrees(za.get(), i, entry)) throw ArchiveError({ErrorKind::ArchiveCatalogueAmbiguous, shownName});
    entry.storedName = DecodeEntryName(za.get(), i);
    entry.name = EntryKey(entry.storedName).value_or(std::string());
    // Two entries for one file would leave it to chance which content is used (and let two
    // threads write the same file). A name that may not be written is judged by whoever
    // would write it; readers go by it as stored.
    if (entry.Folder()) continue;
    if (!taken.insert(CaseFolded(entry.name.empty() ? entry.storedName : entry.name)).second)
      throw ArchiveError({ErrorKind::EntryDuplicate, shownName, entry.storedName});
  }
  return {std::make_shared<const ArchiveCatalogue>(archive, *identity, std::move(directory->entries), directory->start),
          std::move(za)};
}

// ASCII case is ignored, as file masks are on Windows; "?" stands for one character.
bool MaskMatches(std::string_view mask, std::string_view name) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto charLength = [&](std::size_t at) {
    std::size_t n = 1;
    while (at + n < name.size() && (static_cast<unsigned char>(name[at + n]) & 0xC0) == 0x80) ++n;
    return n;
  };
  std::size_t m = 0, n = 0;
  std::size_t starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && mask[m] == '?') {
      ++m;
      n += charLength(n);
    } else if (m < mask.size() && lower(mask[m]) == lower(name[n])) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      starName += charLength(starName);
      n = starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

bool TakesEverything(const std::string& mask) { return mask.empty() || mask == "*" || mask == "*.*"; }

struct ExtractItem {
  zip_uint64_t index = 0;
  std::string name;
  fs::path target;
  bool folder = false;
  std::uint64_t size = 0;            // as the archive declares it
  std::uint64_t compressedSize = 0;  // likewise
  std::size_t tag = 0;               // the caller's own number for it
};

// The sizes the catalogue records for a file entry, checked against the limits; `total` sums
// the entries taken so far.
void TakeDeclaredSizes(const CatalogueEntry& entry, const fs::path& archive, const ArchiveLimits& limits,
                       ExtractItem& item, std::uint64_t& total) {
  item.size = entry.size;
  item.compressedSize = entry.compressed;
  CheckDeclaredEntry(limits, PathToUtf8(archive), item.name, item.compressedSize, item.size, total);
}

// The high byte of the DOS time of a modification time, as the check byte of an encrypted
// entry written with a data descriptor carries it.
unsigned char TimeCheckByte(std::time_t mtime) { return static_cast<unsigned char>(DosStampAt(mtime).time >> 8); }

// What a libzip error about an entry means.
EntryProblem ProblemOf(int zipError) {
  switch (zipError) {
    case ZIP_ER_WRONGPASSWD: return EntryProblem::WrongPassword;
    case ZIP_ER_NOPASSWD: return EntryProblem::NoPassword;
    case ZIP_ER_CRC: return EntryProblem::BadCrc;
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA: return EntryProblem::BadData;
    case ZIP_ER_EOF: return EntryProblem::Truncated;
    default: return EntryProblem::Unreadable;
  }
}

// An entry as extraction sees it: its name in its one form, landing below baseFolder, never a
// link.
ExtractItem CheckedItem(zip_t* za, zip_uint64_t index, const CatalogueEntry& entry, const fs::path& archive,
                        const fs::path& baseFolder) {
  ExtractItem item;
  item.index = index;
  item.name = entry.name;
  item.folder = entry.Folder();
  std::optional<fs::path> target =
      entry.name.empty() && !item.folder ? std::nullopt : ResolveInside(baseFolder, entry.name);
  if (!target) throw ArchiveError({ErrorKind::EntryNameInvalid, PathToUtf8(archive), entry.storedName});
  if (IsSymlinkEntry(za, index)) throw ArchiveError({ErrorKind::EntrySymlink, PathToUtf8(archive), entry.storedName});
  item.target = *target;
  return item;
}

using ContentSink = std::function<void(const char*, std::size_t)>;

// One entry's raw data read in pieces and turned into its content, with the checks of password,
// CRC and length: what extraction does with an entry, whether it reads one entry at a time or
// several side by side.
class EntryReading {
 public:
  // Throws ArchiveError when the entry cannot be read at all.
  EntryReading(zip_t* za, const fs::path& archive, const std::string& password, const ExtractItem& item)
      : za_(za), archive_(archive), item_(item), encrypted_(!password.empty()) {
    zip_stat_init(&st_);
    if (zip_stat_index(za_, item.index, 0, &st_) != 0) ThrowReadError(zip_error_code_zip(zip_get_error(za_)));
    if (st_.valid & ZIP_STAT_ENCRYPTION_METHOD) encrypted_ = st_.encryption_method != ZIP_EM_NONE;
    // libzip 1.7 keeps memory it took for an entry whose cipher it does not know (the strong
    // encryption flag, for one) when asked to open it, so such an entry is refused first.
    if (encrypted_ && (st_.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
        !zip_encryption_method_supported(st_.encryption_method, 0))
      ThrowReadError(ZIP_ER_ENCRNOTSUPP);
    const zip_uint64_t needed =
        ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE;
    ownDecoding_ = (st_.valid & needed) == needed &&
                   (st_.comp_method == ZIP_CM_STORE || st_.comp_method == ZIP_CM_DEFLATE) &&
                   (st_.encryption_method == ZIP_EM_NONE || st_.encryption_method == ZIP_EM_TRAD_PKWARE);
    if (ownDecoding_) OpenRaw(password);
  }

  // Stored and deflated entries, plain or with traditional encryption, are decrypted, inflated
  // and checked here (libzip's own decryption calls zlib once per byte, which made reading a
  // large bid several times slower); other methods and ciphers (rare in bids) are left to
  // libzip, through ReadThroughLibzip.
  bool OwnDecoding() const { return ownDecoding_; }

  // The next piece of raw data, read into buffer, less any bytes of the encryption header:
  // what is left to decrypt, with its cipher (none for a plain entry). After the last piece,
  // Ended() and the piece is empty.
  ZipCrypto::Piece ReadPiece(std::vector<char>& buffer) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), rawLeft_));
    if (size == 0) {
      ended_ = true;
      return {nullptr, nullptr, 0};
    }
    const zip_int64_t got = zip_fread(in_.get(), buffer.data(), size);
    if (got < 0) ThrowReadError(zip_error_code_zip(zip_file_get_error(in_.get())));
    if (got == 0) ThrowProblem(EntryProblem::Truncated);
    rawLeft_ -= static_cast<std::uint64_t>(got);
    return Decoding([&] { return decoder_->TakeRaw(buffer.data(), static_cast<std::size_t>(got)); });
  }
  bool Ended() const { return ended_; }

  // The piece ReadPiece gave, decrypted: its content goes to consume.
  void Deliver(const ZipCrypto::Piece& piece, const ContentSink& consume) {
    Decoding([&] {
      decoder_->FeedPlain(reinterpret_cast<const char*>(piece.data), piece.size,
                          [&](const char* data, std::size_t size) { Capped(data, size, consume); });
    });
  }

  // After the last piece: the content must be complete, give the recorded CRC and have the
  // declared length.
  void Finish() {
    const std::uint32_t crc = Decoding([&] { return decoder_->Finish(); });
    const int closeCode = zip_fclose(in_.release());
    if (closeCode != 0) ThrowReadError(closeCode);
    if (crc != st_.crc) ThrowProblem(EntryProblem::BadCrc);
    if (delivered_ != item_.size) ThrowProblem(EntryProblem::WrongLength);
  }

  std::uint64_t Delivered() const { return delivered_; }

  void ReadThroughLibzip(const std::string& password, std::vector<char>& buffer, const ContentSink& consume,
                         const std::function<void(std::uint64_t)>& consumed) {
    ZipFilePtr in(password.empty() ? zip_fopen_index(za_, item_.index, 0)
                                   : zip_fopen_index_encrypted(za_, item_.index, 0, password.c_str()));
    if (!in) ThrowReadError(zip_error_code_zip(zip_get_error(za_)));
    for (;;) {
      const zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
      if (got < 0) ThrowReadError(zip_error_code_zip(zip_file_get_error(in.get())));
      if (got == 0) break;
      Capped(buffer.data(), static_cast<std::size_t>(got), consume);
      consumed(static_cast<std::uint64_t>(got));
    }
    const int closeCode = zip_fclose(in.release());
    if (closeCode != 0) ThrowReadError(closeCode);
    if (delivered_ != item_.size) ThrowProblem(EntryProblem::WrongLength);
  }

 private:
  void OpenRaw(const std::string& password) {
    in_.reset(zip_fopen_index(za_, item_.index, ZIP_FL_ENCRYPTED));
    if (!in_) ThrowReadError(zip_error_code_zip(zip_get_error(za_)));
    // Exactly the recorded raw length is read and never a byte past it: libzip checks the CRC
    // of a stored entry's raw bytes when it reaches their end, which for an encrypted entry is
    // the CRC of the wrong bytes.
    rawLeft_ = st_.comp_size;
    std::optional<std::string> entryPassword;
    if (st_.encryption_method == ZIP_EM_TRAD_PKWARE) entryPassword = password;
    // Writers take the check byte from the CRC, or from the time when a data descriptor
    // follows the entry; the flag that tells which is not exposed, so either is accepted.
    std::vector<unsigned char> checkBytes = {static_cast<unsigned char>(st_.crc >> 24)};
    if (st_.valid & ZIP_STAT_MTIME) checkBytes.push_back(TimeCheckByte(st_.mtime));
    Decoding([&] { decoder_.emplace(st_.comp_method == ZIP_CM_DEFLATE, entryPassword, std::move(checkBytes)); });
  }

  // Declared sizes can lie: content past the declared size is refused as it appears, so an
  // entry can never write more than the limits allowed it.
  void Capped(const char* data, std::size_t size, const ContentSink& consume) {
    delivered_ += size;
    if (delivered_ > item_.size) ThrowProblem(EntryProblem::WrongLength);
    consume(data, size);
  }

  // Runs a step of the decoder, which knows neither the archive nor the entry, and names them
  // in its error.
  template <typename Step>
  std::invoke_result_t<Step> Decoding(Step&& step) const {
    try {
      return step();
    } catch (const EntryDecodeError& e) {
      ThrowProblem(e.Problem());
    }
  }

  [[noreturn]] void ThrowProblem(EntryProblem problem, const std::string& detail = {}) const {
    ThrowEntryError(PathToUtf8(archive_), item_.name, encrypted_, problem, detail);
  }
  [[noreturn]] void ThrowReadError(int zipError) const { ThrowProblem(ProblemOf(zipError), ErrorText(zipError)); }

  zip_t* za_;
  const fs::path& archive_;
  const ExtractItem& item_;
  bool encrypted_;
  zip_stat_t st_{};
  bool ownDecoding_ = false;
  ZipFilePtr in_;
  std::optional<EntryDecoder> decoder_;
  std::uint64_t rawLeft_ = 0;
  std::uint64_t delivered_ = 0;
  bool ended_ = false;
};

// How many entries one thread extracts side by side: enough for their decryption to nearly
// fill a core. Each reads through a buffer of its own, smaller than one entry read alone
// uses: the pieces need only be long enough for the decryption to run through.
constexpr std::size_t kSideBySide = 4;
constexpr std::size_t kSideBySideChunk = 64 * 1024;

// What ExtractionRun::ExtractSideBySide extracts and whom it tells.
struct SideBySideHooks {
  // The next item, or nothing for now; idle: no item is in progress on this thread.
  std::function<std::optional<ExtractItem>(bool idle)> take;
  // An item taken is extracted (failure null) or failed; may throw to stop the extraction.
  std::function<void(const ExtractItem&, std::exception_ptr failure)> done;
  // An item taken and not done when the extraction stopped (cancelled, or a hook threw); its
  // partial file is gone.
  std::function<void(const ExtractItem&)> abandoned;
};

class ExtractionRun {
 public:
  // consumed(n) is told of every n bytes read; it reports progress and throws to stop.
  ExtractionRun(zip_t* za, const fs::path& archive, const std::string& password,
                std::function<void(std::uint64_t)> consumed)
      : za_(za), archive_(archive), password_(password), consumed_(std::move(consumed)), buffer_(kCopyChunk) {}

  // Reads one entry in chunks, checking password, CRC and length, and hands each chunk on.
  void Stream(const ExtractItem& item, const ContentSink& consume) {
    EntryReading entry(za_, archive_, password_, item);
    if (!entry.OwnDecoding()) return entry.ReadThroughLibzip(password_, buffer_, consume, consumed_);
    for (;;) {
      const ZipCrypto::Piece piece = entry.ReadPiece(buffer_);
      if (entry.Ended()) break;
      if (piece.cipher) piece.cipher->Decrypt(piece.data, piece.size);
      const std::uint64_t before = entry.Delivered();
      entry.Deliver(piece, consume);
      consumed_(entry.Delivered() - before);
    }
    entry.Finish();
  }

  // Extracts the items hooks.take gives on this thread, several at once: a piece of each is
  // read, the pieces are decrypted together, then each is written. A failed item is told and
  // the others go on; a cancel (or a hook that throws) abandons every item in progress.
  void ExtractSideBySide(const SideBySideHooks& hooks) {
    std::vector<std::unique_ptr<Lane>> lanes;
    try {
      for (;;) {
        while (lanes.size() < kSideBySide) {
          std::optional<ExtractItem> item = hooks.take(lanes.empty());
          if (!item) break;
          lanes.push_back(std::make_unique<Lane>(std::move(*item)));
          Step(lanes.back(), hooks, [&](Lane& opened) { return Open(opened); });
          Drop(lanes);
        }
        if (lanes.empty()) return;
        for (auto& lane : lanes)
          Step(lane, hooks, [](Lane& reading) {
            reading.piece = reading.entry->ReadPiece(reading.buffer);
            return false;
          });
        Drop(lanes);
        std::vector<ZipCrypto::Piece> encrypted;
        for (const auto& lane : lanes)
          if (lane->piece.cipher) encrypted.push_back(lane->piece);
        ZipCrypto::DecryptSideBySide(encrypted);
        for (auto& lane : lanes) Step(lane, hooks, [&](Lane& read) { return Deliver(read); });
        Drop(lanes);
      }
    } catch (...) {
      for (const auto& lane : lanes)
        if (lane) hooks.abandoned(lane->item);
      throw;
    }
  }

 private:
  struct Lane {
    explicit Lane(ExtractItem taken) : item(std::move(taken)) {}
    ExtractItem item;
    std::unique_ptr<ExtractedFile> out;
    std::unique_ptr<EntryReading> entry;
    std::vector<char> buffer;
    ZipCrypto::Piece piece{};
  };

  // Runs a step of one lane; true from it means the item is complete. A complete or failed
  // item leaves its lane (null) before it is told, so that a hook that throws does not also
  // abandon it; a cancel goes through to abandon them all.
  template <typename Action>
  void Step(std::unique_ptr<Lane>& lane, const SideBySideHooks& hooks, Action&& action) {
    if (!lane) return;
    std::exception_ptr failure;
    try {
      if (!action(*lane)) return;
    } catch (const CancelledError&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    const ExtractItem item = std::move(lane->item);
    lane.reset();
    hooks.done(item, failure);
  }

  static void Drop(std::vector<std::unique_ptr<Lane>>& lanes) {
    lanes.erase(std::remove(lanes.begin(), lanes.end(), nullptr), lanes.end());
  }

  // True when the item was extracted whole here (an entry left to libzip).
  bool Open(Lane& lane) {
    consumed_(0);
    lane.out = std::make_unique<ExtractedFile>(lane.item.target);
    lane.entry = std::make_unique<EntryReading>(za_, archive_, password_, lane.item);
    if (lane.entry->OwnDecoding()) {
      lane.buffer.resize(kSideBySideChunk);
      return false;
    }
    lane.entry->ReadThroughLibzip(password_, buffer_, Writer(*lane.out), consumed_);
    lane.out->Commit();
    return true;
  }

  // True when the item is complete.
  bool Deliver(Lane& lane) {
    if (lane.entry->Ended()) {
      lane.entry->Finish();
      lane.out->Commit();
      return true;
    }
    const std::uint64_t before = lane.entry->Delivered();
    lane.entry->Deliver(lane.piece, Writer(*lane.out));
    consumed_(lane.entry->Delivered() - before);
    return false;
  }

  static ContentSink Writer(ExtractedFile& out) {
    return [&out](const char* data, std::size_t size) { out.Write(data, size); };
  }

  zip_t* za_;
  const fs::path& archive_;
  const std::string& password_;
  std::function<void(std::uint64_t)> consumed_;
  std::vector<char> buffer_;
};

// An archive opened for reading, its catalogue decided, within the limit of entries.
OpenedArchive OpenCatalogue(const fs::path& archive, const ArchiveLimits& limits) {
  OpenedArchive opened = DecideCatalogue(archive);
  CheckEntryCount(limits, PathToUtf8(archive), opened.catalogue->Entries().size());
  return opened;
}

// Every entry checked as an extraction into baseFolder must check it before the first byte is
// written (a name that stays inside, no link), then those kept (all when keep is empty) with
// their declared sizes checked against the limits, each alone and all together; total adds
// them up.
std::vector<ExtractItem> CheckedItems(const OpenedArchive& opened, const fs::path& archive, const fs::path& baseFolder,
                                      const ArchiveLimits& limits, const std::function<bool(const ExtractItem&)>& keep,
                                      std::uint64_t& total) {
  std::vector<ExtractItem> items;
  const std::vector<CatalogueEntry>& entries = opened.catalogue->Entries();
  std::uint64_t compressed = 0;
  for (zip_uint64_t i = 0; i < entries.size(); ++i) {
    const CatalogueEntry& entry = entries[i];
    // A folder entry for the base folder itself ("./") asks for nothing.
    if (entry.Folder() && entry.name.empty()) continue;
    ExtractItem item = CheckedItem(opened.za.get(), i, entry, archive, baseFolder);
    if (keep && !keep(item)) continue;
    if (!item.folder) {
      TakeDeclaredSizes(entry, archive, limits, item, total);
      compressed += item.compressedSize;
    }
    items.push_back(std::move(item));
  }
  CheckArchiveRatio(limits, PathToUtf8(archive), compressed, total);
  return items;
}

// The base folder (private) and every folder the items need, in archive order, so that the
// files can then be written by several threads without racing to create the same folder; only
// when the disk has room for the `total` bytes of the files.
void MakeFoldersFor(const fs::path& archive, const fs::path& baseFolder, const std::vector<ExtractItem>& items,
                    std::uint64_t total) {
  CheckRoomFor(PathToUtf8(archive), baseFolder, total);
  if (!CreatePrivateFolder(baseFolder))
    throw ArchiveError({ErrorKind::ExtractFolderUncreatable, PathToUtf8(baseFolder)});
  for (const ExtractItem& item : items)
    EnsureFoldersBelow(baseFolder, item.folder ? item.target : item.target.parent_path());
}

}  // namespace

bool UnzipAll(const std::filesystem::path& archive, const std::filesystem::path& baseFolder, const std::string& mask,
              const std::string& password, const OperationControl& control, const EntryFilter& wanted,
              const ArchiveLimits& limits) {
  control.ThrowIfCancelled();
  const OpenedArchive opened = OpenCatalogue(archive, limits);
  zip_t* za = opened.za.get();

  // Every name and size is checked before the first byte is written: a refused archive leaves
  // no trace.
  std::uint64_t total = 0;
  const bool everything = TakesEverything(mask);
  const std::vector<ExtractItem> items = CheckedItems(
      opened, archive, baseFolder, limits,
      [&](const ExtractItem& item) {
        if (!everything && (item.folder || !MaskMatches(mask, item.name.substr(item.name.rfind('/') + 1))))
          return false;
        return !wanted || wanted(item.name);
      },
      total);

  MakeFoldersFor(archive, baseFolder, items, total);
  std::vector<const ExtractItem*> files;
  for (const ExtractItem& item : items)
    if (!item.folder) files.push_back(&item);

  // Decrypting is the slow part of unpacking a bid: each thread reads several entries side by
  // side through an archive handle of its own.
  SharedProgress progress(control, total);
  control.Report(0, total);
  std::atomic<std::size_t> next{0};
  const unsigned workers = total < kParallelMinimum ? 1 : std::min<unsigned>(WorkerCount(), files.size());
  RunWorkers(workers, [&](const std::atomic<bool>& stop) {
    ZipPtr own = workers > 1 ? OpenSameForReading(*opened.catalogue) : nullptr;
    ExtractionRun run(own ? own.get() : za, archive, password, [&](std::uint64_t bytes) {
      if (bytes) progress.Add(bytes);
      control.ThrowIfCancelled();
      if (stop) throw CancelledError();
    });
    run.ExtractSideBySide({[&](bool) -> std::optional<ExtractItem> {
                             const std::size_t i = next++;
                             if (stop || i >= files.size()) return std::nullopt;
                             return *files[i];
                           },
                           [](const ExtractItem&, std::exception_ptr failure) {
                             if (failure) std::rethrow_exception(failure);
                           },
                           [](const ExtractItem&) {}});
  });
  control.Report(total, total);
  return true;
}

void ReadArchiveEntries(const std::filesystem::path& archive, const std::string& password, const EntrySink& sink,
                        const OperationControl& control, const EntryFilter& wanted, const ArchiveLimits& limits) {
  control.ThrowIfCancelled();
  const OpenedArchive opened = OpenCatalogue(archive, limits);
  zip_t* za = opened.za.get();
  // Nothing is written, so names are not judged as paths: one that may not be written goes by
  // its stored form.
  std::vector<ExtractItem> items;
  std::uint64_t total = 0, compressed = 0;
  const std::vector<CatalogueEntry>& entries = opened.catalogue->Entries();
  for (zip_uint64_t i = 0; i < entries.size(); ++i) {
    const CatalogueEntry& entry = entries[i];
    if (entry.Folder()) continue;
    ExtractItem item;
    item.index = i;
    item.name = entry.name.empty() ? entry.storedName : entry.name;
    if (wanted && !wanted(item.name)) continue;
    TakeDeclaredSizes(entry, archive, limits, item, total);
    compressed += item.compressedSize;
    items.push_back(std::move(item));
  }
  CheckArchiveRatio(limits, PathToUtf8(archive), compressed, total);
  control.Report(0, total);
  std::uint64_t done = 0;
  ExtractionRun run(za, archive, password, [&](std::uint64_t bytes) {
    done += bytes;
    control.Report(std::min(done, total), total);
    control.ThrowIfCancelled();
  });
  for (const ExtractItem& item : items) {
    run.Stream(item, [&](const char* data, std::size_t size) { sink(item.name, data, size); });
    sink(item.name, nullptr, 0);
  }
  control.Report(total, total);
}

struct ArchiveMembers::Reader::Handle {
  ZipPtr za;
};

ArchiveMembers::Reader::Reader(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ArchiveMembers::Reader::Reader(Reader&&) noexcept = default;
ArchiveMembers::Reader& ArchiveMembers::Reader::operator=(Reader&&) noexcept = default;
ArchiveMembers::Reader::~Reader() = default;

ArchiveMembers::ArchiveMembers(const fs::path& archive, const fs::path& baseFolder, std::string password,
                               const ArchiveLimits& limits)
    : ArchiveMembers(ReadArchiveCatalogue(archive), baseFolder, std::move(password), limits) {}

ArchiveMembers::ArchiveMembers(std::shared_ptr<const ArchiveCatalogue> catalogue, const fs::path& baseFolder,
                               std::string password, const ArchiveLimits& limits)
    : archive_(catalogue->File()), password_(std::move(password)) {
  // The same checks as UnzipAll's, all before the first folder is made.
  std::uint64_t total = 0;
  const OpenedArchive opened{catalogue, OpenSameForReading(*catalogue)};
  CheckEntryCount(limits, PathToUtf8(archive_), catalogue->Entries().size());
  std::vector<ExtractItem> items = CheckedItems(opened, archive_, baseFolder, limits, {}, total);
  catalogue_ = std::move(catalogue);
  PreviousEntries copier(catalogue_);
  for (const ExtractItem& item : items) {
    if (item.folder) continue;
    const bool copyable = copier.Reusable(item.name, password_).has_value();
    members_.push_back({item.name, item.target, item.size, copyable});
    indexes_.push_back(item.index);
  }
  copier.Close();
  MakeFoldersFor(archive_, baseFolder, items, total);
}

ArchiveMembers::Reader ArchiveMembers::OpenReader() const {
  return Reader(std::make_unique<Reader::Handle>(Reader::Handle{OpenSameForReading(*catalogue_)}));
}

namespace {

ExtractItem MemberItem(const ArchiveMembers::Member& member, std::uint64_t archiveIndex, std::size_t index) {
  ExtractItem item;
  item.index = archiveIndex;
  item.name = member.name;
  item.target = member.target;
  item.size = member.size;
  item.tag = index;
  return item;
}

}  // namespace

void ArchiveMembers::ExtractSeveral(Reader& reader, const SeveralHooks& hooks,
                                    const std::function<void(std::uint64_t)>& consumed) const {
  ExtractionRun run(reader.handle_->za.get(), archive_, password_, consumed);
  run.ExtractSideBySide({[&](bool idle) -> std::optional<ExtractItem> {
                           const std::optional<std::size_t> index = hooks.take(idle);
                           if (!index) return std::nullopt;
                           return MemberItem(members_.at(*index), indexes_.at(*index), *index);
                         },
                         [&](const ExtractItem& item, std::exception_ptr failure) { hooks.done(item.tag, failure); },
                         [&](const ExtractItem& item) { hooks.abandoned(item.tag); }});
}

std::shared_ptr<const ArchiveCatalogue> ReadArchiveCatalogue(const std::filesystem::path& archive) {
  return DecideCatalogue(archive).catalogue;
}

namespace {

// The name an entry goes by: its one form, or as stored when it may not be written.
std::string ShownEntryName(const CatalogueEntry& entry) { return entry.name.empty() ? entry.storedName : entry.name; }

}  // namespace

std::vector<std::string> ListArchiveEntries(const std::filesystem::path& archive) {
  const std::shared_ptr<const ArchiveCatalogue> catalogue = ReadArchiveCatalogue(archive);
  std::vector<std::string> names;
  for (const CatalogueEntry& entry : catalogue->Entries()) names.push_back(ShownEntryName(entry));
  return names;
}

std::vector<ArchiveEntryInfo> ListArchiveCatalogue(const std::filesystem::path& archive) {
  const std::shared_ptr<const ArchiveCatalogue> catalogue = ReadArchiveCatalogue(archive);
  std::vector<ArchiveEntryInfo> entries;
  for (const CatalogueEntry& entry : catalogue->Entries())
    entries.push_back({ShownEntryName(entry), entry.size, entry.crc});
  return entries;
}

}  // namespace tbm
