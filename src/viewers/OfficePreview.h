#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Progress.h"
#include "viewers/ChildProcess.h"

namespace tbm {

class IniFile;

// Where a working folder keeps the PDFs made from its office documents. Only linked files
// are packed into a bid, so nothing below it ever reaches a bid document.
inline constexpr const char* kOfficeCacheFolder = ".cache/office";

// What a preview of an office document came to. Everything but Ready is an outcome the page
// shows as text (message), not an error.
enum class OfficePreviewStatus {
  Ready,             // pdf is the document as PDF
  OfficeMissing,     // the LibreOffice program was not found or could not be started
  ConversionFailed,  // LibreOffice ran but made no PDF of the file (or the file was unreadable)
  TimedOut,          // LibreOffice took longer than the time limit and was ended
  Cancelled,         // the caller's cancel flag ended the conversion
  Refused,           // LibreOffice was not started: the content is not what the extension says, or
                     // no sandbox without network could be made
};

struct OfficePreviewResult {
  OfficePreviewStatus status = OfficePreviewStatus::ConversionFailed;
  std::filesystem::path pdf;  // Ready: in the working folder's cache; read-only use
  std::string message;        // what to show when not Ready (UTF-8, "\n" between lines)
  bool fromCache = false;     // Ready without running LibreOffice
};

// How LibreOffice is cut off from the network while it converts: a document's linked pictures
// and stylesheets would otherwise be fetched, telling their owner who opened it and when.
enum class OfficeSandbox {
  Bubblewrap,  // bwrap: its own empty network namespace, the system read-only, writable only
               // the job and profile folders
  Unshare,     // unshare --net --map-root-user: its own empty network namespace
};

struct OfficePreviewSettings {
  // The LibreOffice program: a name looked up on PATH, or a path.
  std::filesystem::path program = "soffice";
  // The longest a conversion may take, LibreOffice's start included.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Tried in this order, the first that works here is used; when none does, LibreOffice is
  // never started (on Windows, which has none of them, the profile's settings are the guard).
  std::vector<OfficeSandbox> sandboxes = {OfficeSandbox::Bubblewrap, OfficeSandbox::Unshare};
};

// Section Office of the settings file: Program (default soffice; a name is looked up on PATH,
// a relative path is taken from appDir) and ConvertTimeoutSeconds (default 60; a value below
// 1 counts as the default).
OfficePreviewSettings ReadOfficePreviewSettings(const IniFile& settings, const std::filesystem::path& appDir);

inline constexpr const char* kOfficeMissingMessage =
    "未找到 LibreOffice，无法预览此文件。\n"
    "请安装 LibreOffice（Debian/Ubuntu：sudo apt install libreoffice-writer-nogui libreoffice-calc-nogui）。";
inline constexpr const char* kOfficeConversionFailedMessage = "无法转换此文件，LibreOffice 未能生成预览。";
inline constexpr const char* kOfficeContentMismatchMessage = "无法预览：文件内容与扩展名不符";
inline constexpr const char* kOfficeNoSandboxMessage =
    "无法预览：无法为 LibreOffice 建立断开网络的隔离环境，为防止文档访问网络，未启动 LibreOffice。\n"
    "请安装 bubblewrap（Debian/Ubuntu：sudo apt install bubblewrap）。";

// The LibreOffice import filter for a document's extension (".docx", ".doc", ".xlsx", ".xls",
// any case); nothing for every other extension.
std::optional<std::string> OfficeImportFilterFor(const std::filesystem::path& file);

// Whether the file's first bytes are those of the format its extension names: an Office Open
// XML package (a ZIP archive holding [Content_Types].xml) for .docx/.xlsx, an OLE compound
// file for .doc/.xls. False for every other extension and for a file that cannot be read.
bool OfficeContentMatchesExtension(const std::filesystem::path& file);

// Shows word-processor and spreadsheet files (.doc, .docx, .xls, .xlsx) read-only by having
// LibreOffice convert them to PDF, run headless as a child process of ours. One object
// serves the program's run: it keeps a LibreOffice profile of its own below the temporary
// folder (never the person's own profile, so a LibreOffice they have open is not disturbed),
// and removes it when destroyed.
//
// Conversions of one object run one at a time (LibreOffice cannot share a profile between
// two of its processes); a second call waits for the first, or for its own cancel flag.
// Every method may be called from any thread.
class OfficePreview {
 public:
  OfficePreview(std::filesystem::path tempDir, OfficePreviewSettings settings);
  // Ends a conversion still running (its LibreOffice processes included) and waits until the
  // call has returned, then removes the profile folder.
  ~OfficePreview();
  OfficePreview(const OfficePreview&) = delete;
  OfficePreview& operator=(const OfficePreview&) = delete;

  // The cached PDF of a file of workDir when it is still current (same link, size and
  // modification time); nothing otherwise. Quick: for showing a file without a worker.
  // Throws TbmError for a file outside workDir.
  std::optional<std::filesystem::path> CachedPdf(const std::filesystem::path& workDir,
                                                 const std::filesystem::path& file) const;

  // The file (inside workDir) as PDF: from the cache when current, else converted from a
  // private copy of the file and kept in workDir's cache. Progress is reported at the start
  // (total 0: not known) and the end; control's cancel flag ends LibreOffice within a few
  // hundredths of a second. Throws TbmError only for faults of the program's own folders
  // (the cache or the temporary folder cannot be written) or a file outside workDir.
  OfficePreviewResult Convert(const std::filesystem::path& workDir, const std::filesystem::path& file,
                              const OperationControl& control = {});

 private:
  OfficePreviewResult RunConversion(const std::filesystem::path& source, const std::filesystem::path& cacheFile,
                                    const OperationControl& control);
  std::filesystem::path ProfileFolder();
  void DiscardProfile();
  std::optional<ChildRun> Sandboxed(ChildRun run);

  std::optional<std::optional<OfficeSandbox>> sandbox_;  // the sandbox that works here, once tried

  const std::filesystem::path tempDir_;
  const OfficePreviewSettings settings_;

  std::mutex conversionMutex_;    // one conversion at a time
  std::filesystem::path folder_;  // ours below tempDir_: profile and job folders
  bool profileTrusted_ = false;   // false after LibreOffice was killed while using it

  std::mutex callsMutex_;
  std::condition_variable callsDone_;
  int activeCalls_ = 0;
  std::atomic<bool> closing_{false};
};

// A copy of a working file for opening with the desktop's own application ("用外部程序打开"):
// written to a fresh private folder below tempDir under displayName (folders and characters
// no file name may hold are dropped; the file's own name when nothing is left), made
// read-only, so the application never touches the working file. Returns the copy's path.
// Throws TbmError when the copy cannot be made.
std::filesystem::path CopyForExternalOpen(const std::filesystem::path& file, const std::string& displayName,
                                          const std::filesystem::path& tempDir);

}  // namespace tbm
