#include "viewers/OfficePreview.h"

#include <openssl/evp.h>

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
#include "viewers/ChildProcess.h"
#include "workspace/BidSession.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(20);

// LibreOffice starts with this profile: macros inside a previewed document never run.
constexpr const char* kProfileSettings =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\">"
    "<prop oor:name=\"DisableMacrosExecution\" oor:op=\"fuse\"><value>true</value></prop></item>\n"
    "</oor:items>\n";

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
  const ChildResult child = RunChild(run, [&] { return control.Cancelled() || closing_.load(); });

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
