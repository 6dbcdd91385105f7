#pragma once
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace tbm {

// What went wrong. Each kind has one text for the person, which ErrorMessage fills from the
// other fields; the comment shows which fields it uses.
enum class ErrorKind {
  Other,      // a text put together where the failure happened: it is the cause, whole
  Cancelled,  // the person cancelled

  // Files and folders (file)
  FileUnreadable,       // file
  FileNotPackable,      // file: a file to be packed that cannot be read
  FileUnwritable,       // file, cause
  FolderUncreatable,    // file
  FolderBlockedByFile,  // file: a file stands where the folder is to be made
  BidFileUnreadable,    // file, cause: copying a bid document
  BidFileUnwritable,    // file, cause
  HashFileUnreadable,   // file
  HashFileReadFailed,   // file
  HashFailed,           // file, if any

  // Archives (file: the archive as the person knows it; entry: a member inside it)
  ArchiveMissing,               // file
  ArchiveNotZip,                // file, cause
  ArchiveUnopenable,            // file, cause
  ArchiveDamaged,               // file, entry and cause if any
  ArchiveNotStreamable,         // file: cannot be read front to back
  ArchiveRecordNotStreamable,   // file
  ArchiveEndRecordUnknown,      // file
  ArchiveNamesUnreadable,       // cause
  ArchiveNeedsPassword,         // file
  ArchiveWrongPassword,         // file
  ArchiveUnwritable,            // file, cause
  ArchiveFolderUncreatable,     // file, cause: the folder the archive goes into
  ExtractFolderUncreatable,     // file: the folder to unpack into
  ExtractLinkInPath,            // file: a link on the way to an unpacked file
  EntryDamaged,                 // file, entry, cause
  EntryDamagedOrWrongPassword,  // file, entry, cause: an encrypted entry that fails its checks
  EntryWrongLength,             // file, entry
  EntryUnreadable,              // file, entry, cause
  EntryNameInvalid,             // entry
  EntrySymlink,                 // entry
  EntryDuplicate,               // file, entry if known: a name the archive holds twice
  ArchiveTooManyEntries,        // file, cause (the limit)
  EntryTooCompressed,           // file, entry, cause (the limit): expands far more than content does
  ArchiveTooLarge,              // file, entry (the one that passed the limit), cause (the limit)
  ArchiveTooCompressed,         // file, cause (the limit): the whole archive expands far more than bids do
  ArchiveNoRoom,                // file, cause (what is needed and free): too little free space to extract it
  ArchiveCatalogueAmbiguous,    // file: more than one catalogue, or readers that disagree on it
  ArchiveChangedOutside,        // file: another file took its name, or it was written, since it was opened
  EntryOutsidePackFolder,       // file (the folder packed), entry (as listed)
  EntryNameUnencodable,         // file, entry (the file being packed)
  EntryChangedWhilePacking,     // file, entry (the file being packed)
  EntryGrewWhilePacking,        // file, entry (the file being packed)
  EntryNotCopyable,             // file (the previous archive), entry: neither its file nor a copyable entry is there
  ListedFileMissing,            // file (the folder packed), entry: a listed file that is not a file there
  CompressorFailed,             // cause
  CompressorInitFailed,         // cause
  DecompressorInitFailed,       // cause

  // XML documents (file)
  XmlMissing,     // file
  XmlUnreadable,  // file
  XmlUnwritable,  // file, cause

  // Formal bids (file)
  FormalBidUnwritable,   // file, cause
  SignRecordUnwritable,  // file
  FileLinkInvalid,       // entry: the file path the bid records
};

// The parts a failure is told from, in this order: {kind, file, entry, cause}. Texts are
// UTF-8, names as the person knows them.
struct ErrorFields {
  ErrorFields(ErrorKind kind = ErrorKind::Other, std::string file = {}, std::string entry = {}, std::string cause = {})
      : kind(kind), file(std::move(file)), entry(std::move(entry)), cause(std::move(cause)) {}

  ErrorKind kind;
  std::string file;   // the file, archive or folder concerned
  std::string entry;  // a member inside the archive, or the item inside the file
  std::string cause;  // the lower-level reason: the system's, libzip's or zlib's text
};

// The person's message for a failure: the one place where fields become text.
std::string ErrorMessage(const ErrorFields& fields);

// Failures that the flows do not handle themselves: the window catches them at the action
// boundary and shows the text, the command-line tool prints it and exits non-zero. what() is
// ErrorMessage of the fields.
class TbmError : public std::runtime_error {
 public:
  // A failure told in a text of its own (ErrorKind::Other).
  explicit TbmError(const std::string& message);
  explicit TbmError(ErrorFields fields);

  ErrorKind Kind() const { return fields_->kind; }
  const std::string& File() const { return fields_->file; }
  const std::string& Entry() const { return fields_->entry; }
  const std::string& Cause() const { return fields_->cause; }

 private:
  // Shared, so that copying an exception while it is thrown cannot fail.
  std::shared_ptr<const ErrorFields> fields_;
};

// Reading or writing an archive failed (missing, damaged, wrong password, unwritable target,
// an entry that would land outside its folder).
class ArchiveError : public TbmError {
 public:
  using TbmError::TbmError;
};

// Reading or writing an XML document failed.
class XmlError : public TbmError {
 public:
  using TbmError::TbmError;
};

// The person cancelled a long operation; nothing was completed.
class CancelledError : public TbmError {
 public:
  CancelledError() : TbmError(ErrorFields(ErrorKind::Cancelled)) {}
};

}  // namespace tbm
