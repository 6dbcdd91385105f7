#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Progress.h"
#include "core/zip/ArchiveLimits.h"

namespace tbm {

class AtomicFile;
class WrittenBytes;

// Which entries (by UTF-8 name) an operation takes; an empty filter takes all.
using EntryFilter = std::function<bool(const std::string& name)>;

// Packs the listed files (paths relative to baseFolder, "/" or the native separator) into a
// new ZIP archive at target. Entry names are relative with "/"; GBK without the UTF-8 flag,
// or UTF-8 with the language-encoding flag when GBK cannot hold the name. A non-empty
// password encrypts every entry with traditional PKWARE encryption. Each entry is deflated,
// or stored when deflating does not make it smaller. A listed name that is not an existing
// regular file fails the packing with its name (ListedFileMissing); a name listed twice gives
// one entry. Names that would leave the base folder are refused.
//
// The archive takes the target's place only when complete (AtomicFile): a failure, a cancel or
// a killed process leaves an existing target unchanged and no lasting partial file beside it.
// Encrypted entries carry no data descriptor and end their encryption header with the CRC's
// high bytes; each file's CRC is read ahead of its encryption. Files are streamed. Throws
// ArchiveError on failure, CancelledError when cancelled.
bool ZipFiles(const std::vector<std::string>& files, const std::filesystem::path& baseFolder,
              const std::filesystem::path& target, const std::string& password, const OperationControl& control = {});

// The same into `out`, which is left to the caller to commit (after checking the written
// file, for example) or to discard; out's folder must exist. Throws as ZipFiles does.
void ZipFiles(const std::vector<std::string>& files, const std::filesystem::path& baseFolder, AtomicFile& out,
              const std::string& password, const OperationControl& control = {});
// CRC-32s of files that the caller has read already (with their digests, say), by entry name.
// An encrypted entry's header holds its file's CRC, which otherwise costs a read of the file
// ahead of its encryption; a file whose bytes do not give the CRC is refused as changed while
// packing, as when the read ahead and the packing disagree.
using KnownCrcs = std::map<std::string, std::uint32_t>;

// The same, telling `written` of every byte put into out, so that the file can be read back
// and compared with what was written before it is committed.
void ZipFiles(const std::vector<std::string>& files, const std::filesystem::path& baseFolder, AtomicFile& out,
              const std::string& password, const OperationControl& control, WrittenBytes& written,
              const KnownCrcs& known = {});

// What a watcher of an archive being written is told: `written`, every byte put into it with
// its offset (at the end, or earlier where a header field is filled in after an entry's
// data), in the order written; `settled`, now and then, an offset before which nothing will
// be written over any more. Both are called by one thread at a time.
struct OutputWatch {
  std::function<void(std::uint64_t offset, const char* data, std::size_t size)> written;
  std::function<void(std::uint64_t offset)> settled;
};
// The same, telling `watch` of what is put into out.
void ZipFiles(const std::vector<std::string>& files, const std::filesystem::path& baseFolder, AtomicFile& out,
              const std::string& password, const OperationControl& control, const OutputWatch& watch,
              const KnownCrcs& known = {});

// An archive's catalogue as decided when it was opened (core/zip/Catalogue.h).
class ArchiveCatalogue;

// The archive a new one is made in place of, whose entries may be taken over as they are.
struct PreviousArchive {
  std::filesystem::path file;
  // Whether the entry of this name (UTF-8) still holds exactly what the listed file holds,
  // so that it may be copied instead of packed; true may also be said of a listed file that
  // is not in the base folder (its content is only in the archive). None: nothing is copied,
  // and the archive is not read at all.
  EntryFilter unchanged;
  // The archive's catalogue as decided when it was opened: only its entries are copied, and
  // only from that very file (the packing fails with ArchiveChangedOutside when another has
  // taken its name). None: the catalogue is decided when the packing starts.
  std::shared_ptr<const ArchiveCatalogue> catalogue = nullptr;
  // When the target is this very archive and every listed file would be copied from it, in
  // its order and with nothing else: keep it as it is instead of writing it again.
  bool keepWhenSame = false;
};

// What ZipFiles made of the listed files, by entry name (UTF-8, "/"), in archive order.
struct PackedEntries {
  std::vector<std::string> copied;  // taken byte for byte from the previous archive
  std::vector<std::string> packed;  // packed from their files
};

// ZipFiles, taking each listed file that previous.unchanged accepts straight from the
// previous archive: its local header and data byte for byte, neither decrypted nor
// re-encrypted, with a new central directory (ZIP64 forms where the new places and sizes need
// them). Only entries in the form ZipFiles writes are copied: stored or deflated, no data
// descriptor, the local header agreeing with the central directory, and encrypted under this
// password (the encryption header's CRC bytes are checked; no data is read) or, without a
// password, not encrypted. Any other entry is packed from its file; when that is not there
// either, the whole packing fails with an ArchiveError naming it. previous.file may be target
// itself: it is opened before anything is written and let go before the new file takes its
// place. Copying streams, reports progress (copied bytes count by their stored size) and can
// be cancelled. With previous.keepWhenSame an archive that would be written exactly as it
// stands is not written at all. Throws as ZipFiles does.
PackedEntries ZipFiles(const std::vector<std::string>& files, const std::filesystem::path& baseFolder,
                       const std::filesystem::path& target, const std::string& password,
                       const PreviousArchive& previous, const OperationControl& control = {});

// Extracts every entry into baseFolder, creating folders and replacing existing files. Entry
// names that are absolute, carry a drive letter or a backslash, or lead outside the base
// folder, a name held twice, symbolic links, and an archive that passes `limits`, make the
// whole archive refused before anything is written; an entry that turns out longer than
// declared stops the extraction as soon as it does. Throws ArchiveError (missing or damaged
// archive, wrong password, unsafe entry, a limit passed), CancelledError when cancelled.
// mask: "*.*" or "*" takes every entry; `wanted`, when given, narrows the entries further.
bool UnzipAll(const std::filesystem::path& archive, const std::filesystem::path& baseFolder, const std::string& mask,
              const std::string& password, const OperationControl& control = {}, const EntryFilter& wanted = {},
              const ArchiveLimits& limits = {});

// Reads every file entry in archive order without writing anything: its bytes go to sink in
// chunks (name, data, size), then sink is called once more with nullptr and 0 when the entry
// is complete and its password, CRC and length checked. When `wanted` is given, only the
// entries it accepts are read. Names held twice and the limits are refused as by UnzipAll.
// Throws ArchiveError, CancelledError.
using EntrySink = std::function<void(const std::string& name, const char* data, std::size_t size)>;
void ReadArchiveEntries(const std::filesystem::path& archive, const std::string& password, const EntrySink& sink,
                        const OperationControl& control = {}, const EntryFilter& wanted = {},
                        const ArchiveLimits& limits = {});

// The archive's catalogue decided now (see ArchiveCatalogue): one end record, read alike by
// every reader, names in their one form (EntryKey), no two names for one file. Throws
// ArchiveError (missing, damaged, ArchiveCatalogueAmbiguous, EntryDuplicate).
std::shared_ptr<const ArchiveCatalogue> ReadArchiveCatalogue(const std::filesystem::path& archive);

// Names of the entries (UTF-8, "/" separators) in archive order, as the catalogue decides
// them (a name that may not be written as stored); throws ArchiveError.
std::vector<std::string> ListArchiveEntries(const std::filesystem::path& archive);

// The entries as the central directory describes them, in archive order; throws ArchiveError.
struct ArchiveEntryInfo {
  std::string name;  // UTF-8, "/" separators
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};
std::vector<ArchiveEntryInfo> ListArchiveCatalogue(const std::filesystem::path& archive);

}  // namespace tbm

namespace tbm {

// An archive whose catalogue was read and checked once, as UnzipAll checks it before writing
// anything (names, links, names held twice, limits), and whose files are then extracted one
// at a time, in any order and by several threads at once: opening a large bid extracts what
// it needs first and the rest later. The folders of every entry are created at construction.
class ArchiveMembers {
 public:
  struct Member {
    std::string name;              // UTF-8, "/" separators, in its one form (the catalogue's)
    std::filesystem::path target;  // where it lands below the base folder
    std::uint64_t size = 0;        // as the archive declares it
    // Whether a packing with the archive's password can take it over from the archive byte
    // for byte (PreviousArchive): one that cannot must be extracted before it can be saved.
    bool copyable = false;
  };

  // A thread's own handle on the archive file.
  class Reader {
   public:
    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

   private:
    friend class ArchiveMembers;
    struct Handle;
    explicit Reader(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
  };

  // Throws ArchiveError when the archive is missing, damaged or refused (nothing written then
  // but the base folder and the entries' folders).
  ArchiveMembers(const std::filesystem::path& archive, const std::filesystem::path& baseFolder, std::string password,
                 const ArchiveLimits& limits = {});
  // The members of the archive whose catalogue was decided already; throws as above, and
  // ArchiveChangedOutside when the file is no longer the one the catalogue was read from.
  ArchiveMembers(std::shared_ptr<const ArchiveCatalogue> catalogue, const std::filesystem::path& baseFolder,
                 std::string password, const ArchiveLimits& limits = {});

  const std::filesystem::path& Archive() const { return archive_; }
  // The catalogue decided at construction; every reader is checked to read that very file.
  const std::shared_ptr<const ArchiveCatalogue>& Catalogue() const { return catalogue_; }
  // The file entries in archive order.
  const std::vector<Member>& Members() const { return members_; }

  // Throws ArchiveError when the archive can no longer be opened, or when another file has
  // taken its name or it was written since (ArchiveChangedOutside).
  Reader OpenReader() const;
  // Members are extracted into their targets through a reader, which one thread uses at a
  // time; each file takes its name only when complete and checked. consumed(n) is told of
  // every n bytes produced and may throw to stop (CancelledError). A member fails with an
  // ArchiveError (damaged entry, wrong password, an entry longer than declared, a file that
  // cannot be written).
  struct SeveralHooks {
    // The next member to extract, or nothing for now; idle: none is in progress.
    std::function<std::optional<std::size_t>(bool idle)> take;
    // A member taken is extracted (failure null) or failed (its error); may throw to stop.
    std::function<void(std::size_t index, std::exception_ptr failure)> done;
    // A member taken and not done when the extraction stopped; its partial file is gone.
    std::function<void(std::size_t index)> abandoned;
  };
  // Extracts on the calling thread the members hooks.take gives, several side by side:
  // traditional decryption waits on a chain through every byte, and the chains of a few
  // entries at once keep the core busy. A member that fails is told and the others go on;
  // when consumed or a hook throws, every member in progress is abandoned and that is thrown.
  void ExtractSeveral(Reader& reader, const SeveralHooks& hooks,
                      const std::function<void(std::uint64_t)>& consumed) const;

 private:
  std::filesystem::path archive_;
  std::string password_;
  std::shared_ptr<const ArchiveCatalogue> catalogue_;
  std::vector<Member> members_;
  std::vector<std::uint64_t> indexes_;  // each member's index in the archive
};

}  // namespace tbm
