#include "viewers/OfficePreview.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "core/CommUtil.h"
#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "core/zip/Archive.h"
#include "viewers/ChildProcess.h"
#include "workspace/BidSession.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(20);

// LibreOffice starts with this profile: macros inside a previewed document never run, and
// nothing a document links to is loaded (Writer's and Calc's link updates off, linked
// pictures blocked). The sandbox keeps the network out already; this is the second layer,
// and the only one where no sandbox exists.
constexpr const char* kProfileSettings =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\">"
    "<prop oor:name=\"DisableMacrosExecution\" oor:op=\"fuse\"><value>true</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\">"
    "<prop oor:name=\"BlockUntrustedRefererLinks\" oor:op=\"fuse\"><value>true</value></prop></item>\n"
    // Writer: 0 never updates links; Calc: 1 never does.
    "<item oor:path=\"/org.openoffice.Office.Writer/Content/Update\">"
    "<prop oor:name=\"Link\" oor:op=\"fuse\"><value>0</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Calc/Content/Update\">"
    "<prop oor:name=\"Link\" oor:op=\"fuse\"><value>1</value></prop></item>\n"
    "</oor:items>\n";

// An OLE compound file, the container of Word 97 and Excel 97 documents.
constexpr std::string_view kCompoundFileMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr std::string_view kZipMagic("PK\x03\x04", 4);

struct OfficeFormat {
  const char* extension;
  const char* importFilter;
  bool openXml;  // an Office Open XML package; otherwise an OLE compound file
};
constexpr OfficeFormat kOfficeFormats[] = {
    {".docx", "MS Word 2007 XML", true},
    {".doc", "MS Word 97", false},
    {".xlsx", "Calc MS Excel 2007 XML", true},
    {".xls", "MS Excel 97", false},
};

const OfficeFormat* OfficeFormatOf(const fs::path& file) {
  const std::string ext = ToLowerAscii(PathToUtf8(file.extension()));
  for (const OfficeFormat& format : kOfficeFormats)
    if (ext == format.extension) return &format;
  return nullptr;
}

bool StartsWith(const fs::path& file, std::string_view magic) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(OpenStdioFile(file, "rb"), &std::fclose);
  std::string head(magic.size(), '\0');
  return in && std::fread(head.data(), 1, head.size(), in.get()) == head.size() && head == magic;
}

// Only the archive's catalogue is read, not its content.
bool IsOpenXmlPackage(const fs::path& file) {
  if (!StartsWith(file, kZipMagic)) return false;
  try {
    const auto names = ListArchiveEntries(file);
    return std::find(names.begin(), names.end(), "[Content_Types].xml") != names.end();
  } catch (const std::exception&) {
    return false;
  }
}

// What identifies one state of a file: a file written again gets another modification time
// (nanoseconds) or size.
struct FileStamp {
  std::uintmax_t size = 0;
  long long modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> StampOf(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  FileStamp stamp;
  stamp.size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  const auto modified = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  stamp.modifiedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
  return stamp;
}

std::string HexOf(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 0xF];
  }
  return hex;
}

// Cache entries of one file share the first part of their name, taken from the file's link.
std::string CachePrefixOf(const std::string& link) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  std::size_t length = 0;
  if (!EVP_Q_digest(nullptr, "SHA256", nullptr, link.data(), link.size(), digest, &length))
    throw TbmError("无法计算预览缓存的名称");
  return HexOf(digest, 16);
}

// The file's place in the working folder, as its link is written ("a/b.docx").
std::string LinkOf(const fs::path& workDir, const fs::path& file) {
  const fs::path relative = file.lexically_normal().lexically_relative(workDir.lexically_normal());
  const std::string link = ReplaceChar(PathToUtf8(relative), '\\', '/');
  if (relative.empty() || link == "." || link.rfind("..", 0) == 0)
    throw TbmError("文件不在工作目录中：" + PathToUtf8(file));
  return link;
}

fs::path CacheFileOf(const fs::path& workDir, const std::string& link, const FileStamp& stamp) {
  return workDir / PathFromUtf8(kOfficeCacheFolder) /
         (CachePrefixOf(link) + "-" + std::to_string(stamp.size) + "-" + std::to_string(stamp.modifiedNs) + ".pdf");
}

bool IsPdfFile(const fs::path& file) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(OpenStdioFile(file, "rb"), &std::fclose);
  char head[5] = {};
  return in && std::fread(head, 1, sizeof head, in.get()) == sizeof head && std::string_view(head, 5) == "%PDF-";
}

bool IsCurrentCacheFile(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec;
}

// A fresh private folder below parent; TbmError when it cannot be made.
fs::path NewPrivateFolder(const fs::path& parent, const std::string& prefix) {
  try {
    return MakeWorkingFolder(parent, prefix);
  } catch (const std::exception& e) {
    throw TbmError(std::string("无法创建临时文件夹：") + e.what());
  }
}

// "file:///..." for a folder, every byte outside the plain characters percent-encoded.
std::string FileUrlOf(const fs::path& folder) {
  std::string path = ReplaceChar(PathToUtf8(folder), '\\', '/');
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  std::string url = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("-._~/:").find(static_cast<char>(c)) != std::string_view::npos) {
      url += static_cast<char>(c);
    } else {
      static const char digits[] = "0123456789ABCDEF";
      url += '%';
      url += digits[c >> 4];
      url += digits[c & 0xF];
    }
  }
  return url;
}

// The extension the private copy keeps, so LibreOffice sees the kind of document: plain
// letters and digits only, otherwise none.
std::string SafeExtensionOf(const fs::path& file) {
  std::string ext = ToLowerAscii(PathToUtf8(file.extension()));
  if (ext.size() < 2 || ext.size() > 8) return {};
  for (std::size_t i = 1; i < ext.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(ext[i]))) return {};
  return ext;
}

// Copies the file and returns the state it was copied in; nothing when it cannot be read or
// kept changing while it was copied.
std::optional<FileStamp> CopyStable(const fs::path& source, const fs::path& target) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto before = StampOf(source);
    if (!before) return std::nullopt;
    std::error_code ec;
    if (!fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec)) return std::nullopt;
    if (StampOf(source) == before && FileSizeOf(target) == before->size) return before;
  }
  return std::nullopt;
}

// Moves the made PDF into the cache and drops the entries of the file's earlier states.
void StoreInCache(const fs::path& pdf, const fs::path& cacheFile) {
  const fs::path cacheDir = cacheFile.parent_path();
  if (!CreatePrivateFolder(cacheDir)) throw TbmError("无法创建预览缓存文件夹：" + PathToUtf8(cacheDir));
  std::error_code ec;
  fs::rename(pdf, cacheFile, ec);
  if (ec) CopyBidDocument(pdf, cacheFile);  // another file system: copied, then moved into place
  const std::string name = PathToUtf8(cacheFile.filename());
  const std::string prefix = name.substr(0, name.find('-') + 1);
  for (fs::directory_iterator it(cacheDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string other = PathToUtf8(it->path().filename());
    if (other != name && other.rfind(prefix, 0) == 0) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

#ifndef _WIN32
// The command line that starts program inside the sandbox, the sandbox's own program first
// (program and its arguments follow); nothing when that is not installed. In bubblewrap's
// sandbox only writable may be written to, and /tmp is a fresh empty one (LibreOffice keeps
// its pipe there); the program's own folder stays visible even when it is below /tmp.
std::optional<std::vector<std::string>> SandboxCommand(OfficeSandbox kind, const fs::path& writable,
                                                       const fs::path& program) {
  switch (kind) {
    case OfficeSandbox::Bubblewrap: {
      const auto bwrap = FindProgram("bwrap");
      if (!bwrap) return std::nullopt;
      const std::string folder = writable.string(), programFolder = program.parent_path().string();
      return std::vector<std::string>{bwrap->string(),
                                      "--unshare-net",
                                      "--die-with-parent",
                                      "--ro-bind",
                                      "/",
                                      "/",
                                      "--dev",
                                      "/dev",
                                      "--proc",
                                      "/proc",
                                      "--tmpfs",
                                      "/tmp",
                                      "--ro-bind",
                                      programFolder,
                                      programFolder,
                                      "--bind",
                                      folder,
                                      folder,
                                      "--"};
    }
    case OfficeSandbox::Unshare: {
      const auto unshare = FindProgram("unshare");
      if (!unshare) return std::nullopt;
      return std::vector<std::string>{unshare->string(), "--net", "--map-root-user", "--"};
    }
  }
  return std::nullopt;
}

ChildRun InSandbox(const std::vector<std::string>& sandbox, ChildRun run) {
  std::vector<std::string> args(sandbox.begin() + 1, sandbox.end());
  args.push_back(run.program.string());
  args.insert(args.end(), run.args.begin(), run.args.end());
  run.program = sandbox.front();
  run.args = std::move(args);
  return run;
}

// Whether the sandbox can be made here at all: a container or a kernel setting may forbid
// new namespaces.
bool SandboxWorks(const std::vector<std::string>& sandbox) {
  const auto probe = FindProgram("true");
  if (!probe) return false;
  ChildRun run;
  run.program = *probe;
  run.timeout = std::chrono::seconds(10);
  const ChildResult result = RunChild(InSandbox(sandbox, run), [] { return false; });
  return result.outcome == ChildResult::Outcome::Exited && result.exitCode == 0;
}

#endif

OfficePreviewResult Outcome(OfficePreviewStatus status, std::string message) {
  OfficePreviewResult result;
  result.status = status;
  result.message = std::move(message);
  return result;
}

}  // namespace

OfficePreviewSettings ReadOfficePreviewSettings(const IniFile& ini, const fs::path& appDir) {
  OfficePreviewSettings settings;
  const fs::path program = PathFromUtf8(ReadSetting(ini, Setting::OfficeProgram));
  if (!program.empty())
    settings.program = program.has_parent_path() && program.is_relative() ? appDir / program : program;
  const long long seconds = ReadIntegerSetting(ini, Setting::OfficeConvertTimeout);
  if (seconds > 0) settings.timeout = std::chrono::seconds(seconds);
  return settings;
}

std::optional<std::string> OfficeImportFilterFor(const fs::path& file) {
  const OfficeFormat* format = OfficeFormatOf(file);
  if (!format) return std::nullopt;
  return format->importFilter;
}

bool OfficeContentMatchesExtension(const fs::path& file) {
  const OfficeFormat* format = OfficeFormatOf(file);
  if (!format) return false;
  return format->openXml ? IsOpenXmlPackage(file) : StartsWith(file, kCompoundFileMagic);
}

OfficePreview::OfficePreview(fs::path tempDir, OfficePreviewSettings settings)
    : tempDir_(std::move(tempDir)), settings_(std::move(settings)) {}

OfficePreview::~OfficePreview() {
  closing_ = true;
  std::unique_lock lock(callsMutex_);
  callsDone_.wait(lock, [this] { return activeCalls_ == 0; });
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

std::optional<fs::path> OfficePreview::CachedPdf(const fs::path& workDir, const fs::path& file) const {
  const auto stamp = StampOf(file);
  if (!stamp) return std::nullopt;
  const fs::path cached = CacheFileOf(workDir, LinkOf(workDir, file), *stamp);
  if (!IsCurrentCacheFile(cached)) return std::nullopt;
  return cached;
}

OfficePreviewResult OfficePreview::Convert(const fs::path& workDir, const fs::path& file,
                                           const OperationControl& control) {
  {
    std::lock_guard lock(callsMutex_);
    ++activeCalls_;
  }
  struct CallEnd {
    OfficePreview& self;
    ~CallEnd() {
      std::lock_guard lock(self.callsMutex_);
      --self.activeCalls_;
      self.callsDone_.notify_all();
    }
  } callEnd{*this};

  const std::string link = LinkOf(workDir, file);
  auto readyFromCache = [&]() -> std::optional<OfficePreviewResult> {
    auto cached = CachedPdf(workDir, file);
    if (!cached) return std::nullopt;
    OfficePreviewResult result{OfficePreviewStatus::Ready, *cached, {}, true};
    return result;
  };
  if (auto ready = readyFromCache()) return *ready;
  control.Report(0, 0);

  auto stopAsked = [&] { return control.Cancelled() || closing_.load(); };
  std::unique_lock conversion(conversionMutex_, std::defer_lock);
  while (!conversion.try_lock()) {
    if (stopAsked()) return Outcome(OfficePreviewStatus::Cancelled, "已取消预览。");
    std::this_thread::sleep_for(kLockPoll);
  }
  if (stopAsked()) return Outcome(OfficePreviewStatus::Cancelled, "已取消预览。");
  // The call that held the lock may have made this very PDF.
  if (auto ready = readyFromCache()) return *ready;

  const fs::path job = ProfileFolder().parent_path() / "job";
  struct JobCleanup {
    fs::path folder;
    ~JobCleanup() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } cleanup{job};
  std::error_code ec;
  fs::remove_all(job, ec);
  if (!CreatePrivateFolder(job / "in") || !CreatePrivateFolder(job / "out"))
    throw TbmError("无法创建临时文件夹：" + PathToUtf8(job));

  // LibreOffice reads a private copy under a plain name: the file's own name is never
  // interpreted, and a file changing meanwhile cannot mix two states.
  const fs::path input = job / "in" / ("document" + SafeExtensionOf(file));
  const auto stamp = CopyStable(file, input);
  if (!stamp) return Outcome(OfficePreviewStatus::ConversionFailed, "无法读取此文件，无法预览。");
  // The copy is what LibreOffice would read; told which filter to use, it never guesses one
  // (HTML, for one, would fetch, and others run scripts or read other files).
  if (!OfficeContentMatchesExtension(input))
    return Outcome(OfficePreviewStatus::Refused, kOfficeContentMismatchMessage);

  OfficePreviewResult result = RunConversion(input, CacheFileOf(workDir, link, *stamp), control);
  if (result.status == OfficePreviewStatus::Ready) control.Report(1, 1);
  return result;
}

OfficePreviewResult OfficePreview::RunConversion(const fs::path& input, const fs::path& cacheFile,
                                                 const OperationControl& control) {
  const auto program = FindProgram(settings_.program);
  if (!program) return Outcome(OfficePreviewStatus::OfficeMissing, kOfficeMissingMessage);

  const fs::path job = input.parent_path().parent_path();
  const fs::path outDir = job / "out";
  ChildRun run;
  run.program = *program;
  run.args = {"-env:UserInstallation=" + FileUrlOf(ProfileFolder()),
              "--infilter=" + OfficeImportFilterFor(input).value_or(""),
              "--headless",
              "--invisible",
              "--nologo",
              "--nodefault",
              "--norestore",
              "--nolockcheck",
              "--convert-to",
              "pdf",
              "--outdir",
              outDir.string(),
              input.string()};
  run.outputFile = job / "soffice.log";
  run.timeout = settings_.timeout;
  const auto sandboxed = Sandboxed(std::move(run));
  if (!sandboxed) return Outcome(OfficePreviewStatus::Refused, kOfficeNoSandboxMessage);
  const ChildResult child = RunChild(*sandboxed, [&] { return control.Cancelled() || closing_.load(); });

  switch (child.outcome) {
    case ChildResult::Outcome::StartFailed: return Outcome(OfficePreviewStatus::OfficeMissing, kOfficeMissingMessage);
    case ChildResult::Outcome::TimedOut: {
      DiscardProfile();
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings_.timeout).count();
      return Outcome(OfficePreviewStatus::TimedOut,
                     "LibreOffice 在 " + std::to_string(seconds) + " 秒内未能完成转换，已停止。无法预览此文件。");
    }
    case ChildResult::Outcome::Stopped:
      DiscardProfile();
      return Outcome(OfficePreviewStatus::Cancelled, "已取消预览。");
    case ChildResult::Outcome::Exited: break;
  }
  // LibreOffice ends with status 0 also when it could not load the file: the PDF tells.
  const fs::path pdf = outDir / (input.stem().string() + ".pdf");
  if (!IsPdfFile(pdf)) return Outcome(OfficePreviewStatus::ConversionFailed, kOfficeConversionFailedMessage);
  StoreInCache(pdf, cacheFile);
  return {OfficePreviewStatus::Ready, cacheFile, {}, false};
}

fs::path OfficePreview::ProfileFolder() {
  if (folder_.empty()) folder_ = NewPrivateFolder(tempDir_, "OFFICE");
  const fs::path profile = folder_ / "profile";
  if (!profileTrusted_) {
    std::error_code ec;
    fs::remove_all(profile, ec);
    if (!CreatePrivateFolder(profile / "user")) throw TbmError("无法创建临时文件夹：" + PathToUtf8(profile));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(
        OpenStdioFile(profile / "user" / "registrymodifications.xcu", "wb"), &std::fclose);
    const std::string_view settings = kProfileSettings;
    if (!out || std::fwrite(settings.data(), 1, settings.size(), out.get()) != settings.size())
      throw TbmError("无法写入 LibreOffice 配置：" + PathToUtf8(profile));
    profileTrusted_ = true;
  }
  return profile;
}

std::optional<ChildRun> OfficePreview::Sandboxed(ChildRun run) {
#ifdef _WIN32
  return run;
#else
  if (!sandbox_) {
    sandbox_.emplace();
    for (OfficeSandbox kind : settings_.sandboxes) {
      const auto command = SandboxCommand(kind, folder_, run.program);
      if (command && SandboxWorks(*command)) {
        sandbox_->emplace(kind);
        break;
      }
    }
  }
  if (!*sandbox_) return std::nullopt;
  const auto command = SandboxCommand(**sandbox_, folder_, run.program);
  if (!command) return std::nullopt;
  return InSandbox(*command, std::move(run));
#endif
}

// A LibreOffice killed in the middle may leave its profile half written: the next conversion
// starts from a fresh one.
void OfficePreview::DiscardProfile() { profileTrusted_ = false; }

fs::path CopyForExternalOpen(const fs::path& file, const std::string& displayName, const fs::path& tempDir) {
  std::string name = displayName.substr(
      displayName.find_last_of("/\\") == std::string::npos ? 0 : displayName.find_last_of("/\\") + 1);
  std::string clean;
  for (unsigned char c : name)
    if (c >= 0x20 && c != 0x7F && std::string_view("<>:\"|?*").find(static_cast<char>(c)) == std::string_view::npos)
      clean += static_cast<char>(c);
  const auto first = clean.find_first_not_of(" .");
  clean = first == std::string::npos ? std::string() : clean.substr(first, clean.find_last_not_of(" .") - first + 1);
  const fs::path target = NewPrivateFolder(tempDir, "OPEN") / (clean.empty() ? file.filename() : PathFromUtf8(clean));

  std::error_code ec;
  if (!fs::copy_file(file, target, ec)) throw TbmError("无法复制文件<" + PathToUtf8(file) + ">：" + ec.message());
  fs::permissions(target, fs::perms::owner_read, fs::perm_options::replace, ec);
  return target;
}

}  // namespace tbm
