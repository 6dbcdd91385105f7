#include "core/Archive.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/Errors.h"
#include "core/Gbk.h"
#include "core/Paths.h"

#if defined(_WIN32)
#include <stdio.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tbm {

namespace {

namespace fs = std::filesystem;

// Extraction copies entries through a buffer of this size, so memory stays the same however
// large the entries are.
constexpr std::size_t kCopyChunk = 256 * 1024;

// Files up to this size are judged exactly when choosing between store and deflate; larger
// ones by pieces of this size (see ShouldStoreEntry).
constexpr std::uint64_t kExactTrialLimit = 1024 * 1024;

// How often libzip calls back while writing: a thousandth of the whole is fine-grained
// enough for a progress bar and keeps the callback cheap.
constexpr double kProgressPrecision = 0.001;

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

// libzip takes file names as char strings: native bytes on POSIX, UTF-8 on Windows.
std::string LibzipPath(const fs::path& path) {
#if defined(_WIN32)
  return PathToUtf8(path);
#else
  return path.native();
#endif
}

std::string Quoted(const fs::path& path) { return "“" + PathToUtf8(path) + "”"; }

std::string ErrorText(int zipError) {
  zip_error_t error;
  zip_error_init_with_code(&error, zipError);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string SystemErrorText(int err) { return std::generic_category().message(err); }

// A file is written under a free name of its own beside the target and renamed when
// complete, so an interruption never leaves a truncated file under the real name.
fs::path UnusedNameBeside(const fs::path& target, const std::string& suffix) {
  for (int i = 0;; ++i) {
    fs::path candidate = target;
    candidate += i == 0 ? suffix : suffix + std::to_string(i);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

// ---------------------------------------------------------------------------------------------
// Entry names

// Bid archives are read by tools on Chinese Windows that take names without the UTF-8 flag
// as GBK, so names go out as GBK whenever GBK can hold them and as flagged UTF-8 otherwise.
struct EncodedName {
  std::string bytes;
  zip_flags_t flags;
};

EncodedName EncodeEntryName(const std::string& utf8) {
  if (CanEncodeGbk(utf8)) return {Utf8ToGbk(utf8), ZIP_FL_ENC_CP437};
  return {utf8, ZIP_FL_ENC_UTF_8};
}

// libzip hides the UTF-8 flag, but its strict reading returns the stored bytes unchanged
// only for ASCII or flagged names (others it converts from CP437). Any other name came from
// a GBK system.
std::string DecodeEntryName(zip_t* za, zip_uint64_t index) {
  const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
  if (!raw) throw ArchiveError("无法读取压缩包中的文件名：" + std::string(zip_strerror(za)));
  std::string rawName(raw);
  const char* strict = zip_get_name(za, index, ZIP_FL_ENC_STRICT);
  if (strict && rawName == strict) return rawName;
  return GbkToUtf8(rawName);
}

bool IsSymlinkEntry(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  constexpr zip_uint32_t kTypeMask = 0170000;
  constexpr zip_uint32_t kSymlink = 0120000;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kTypeMask) == kSymlink;
}

// Where an entry lands below base, or nothing when its name must not be written at all.
// ResolveInside already refuses drive letters, ".." past the top and network paths; an
// archive name must in addition be relative and use "/" only, because a backslash inside a
// name is a separator on Windows and an ordinary character here.
std::optional<fs::path> SafeEntryTarget(const fs::path& base, const std::string& name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  if (name.find('\\') != std::string::npos) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  std::string_view relative = name;
  if (relative.back() == '/') relative.remove_suffix(1);
  return ResolveInside(base, relative);
}

// ---------------------------------------------------------------------------------------------
// Store or deflate

// Counts what raw deflate (as inside a ZIP entry) makes of a stream of pieces, using a fixed
// output buffer: only the size is wanted.
class DeflateCounter {
 public:
  DeflateCounter() {
    if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw ArchiveError("无法初始化压缩：zlib 出错");
  }
  ~DeflateCounter() { deflateEnd(&stream_); }
  DeflateCounter(const DeflateCounter&) = delete;
  DeflateCounter& operator=(const DeflateCounter&) = delete;

  void Feed(const char* data, std::size_t size, bool last) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = static_cast<uInt>(size);
    int flush = last ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
      stream_.next_out = out_;
      stream_.avail_out = sizeof(out_);
      int rc = deflate(&stream_, flush);
      if (rc == Z_STREAM_ERROR) throw ArchiveError("压缩出错：zlib 出错");
      produced_ += sizeof(out_) - stream_.avail_out;
      if (last ? rc == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0) break;
    }
  }
  std::uint64_t Produced() const { return produced_; }

 private:
  z_stream stream_{};
  Bytef out_[64 * 1024];
  std::uint64_t produced_ = 0;
};

// Reads `length` bytes from `offset` through `buffer` and deflates them; returns the number
// of bytes read and adds the compressed size to *compressed.
std::uint64_t DeflatePiece(std::ifstream& in, const fs::path& file, std::uint64_t offset, std::uint64_t length,
                           std::vector<char>& buffer, std::uint64_t* compressed) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  DeflateCounter counter;
  std::uint64_t read = 0;
  while (read < length) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - read));
    in.read(buffer.data(), static_cast<std::streamsize>(want));
    std::size_t got = static_cast<std::size_t>(in.gcount());
    if (got == 0 && in.bad()) throw ArchiveError("无法读取文件" + Quoted(file));
    read += got;
    bool last = got < want || read == length;
    counter.Feed(buffer.data(), got, last);
    if (last) break;
  }
  *compressed += counter.Produced();
  return read;
}

// Deflating data that is already compressed (PDF, images, signed packages) makes an entry a
// little larger and costs as much time as compressing text, so such files are stored.
// Small files are judged exactly. For large ones a full trial would double the packing time,
// so the first megabyte and one from the middle stand for the whole file: documents of one
// kind are alike throughout, and a mistake only costs a few percent of size or speed.
bool ShouldStoreEntry(const fs::path& file, std::uint64_t size) {
  if (size == 0) return true;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ArchiveError("无法读取文件" + Quoted(file));
  std::vector<char> buffer(64 * 1024);
  std::uint64_t raw = 0;
  std::uint64_t compressed = 0;
  if (size <= kExactTrialLimit) {
    raw = DeflatePiece(in, file, 0, size, buffer, &compressed);
  } else {
    raw = DeflatePiece(in, file, 0, kExactTrialLimit, buffer, &compressed);
    std::uint64_t middle = std::max(kExactTrialLimit, size / 2);
    if (middle < size) raw += DeflatePiece(in, file, middle, std::min(kExactTrialLimit, size - middle), buffer, &compressed);
  }
  return raw == 0 || compressed >= raw;
}

// ---------------------------------------------------------------------------------------------
// Packing

struct PackItem {
  std::string name;  // UTF-8, "/" separators
  fs::path path;
  std::uint64_t size = 0;
  bool store = false;
};

// The relative name as it appears in the archive, taken from the resolved path so that
// "./a", "a//b" and "\a" all give the same entry.
std::string EntryNameFor(const fs::path& base, const fs::path& resolved) {
  fs::path relative = resolved.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return {};
  std::string name = PathToUtf8(relative);
#if defined(_WIN32)
  std::replace(name.begin(), name.end(), '\\', '/');
#endif
  return name;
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

std::vector<PackItem> CollectPackItems(const std::vector<std::string>& files, const fs::path& base) {
  std::vector<PackItem> items;
  std::unordered_map<std::string, std::size_t> positions;
  for (const std::string& listed : files) {
    std::optional<fs::path> resolved = ResolveInside(base, listed);
    if (!resolved) throw ArchiveError("要打包的文件不在打包目录" + Quoted(base) + "之内：" + listed);
    std::error_code ec;
    if (!fs::is_regular_file(*resolved, ec)) continue;
    std::uint64_t size = fs::file_size(*resolved, ec);
    if (ec) continue;
    PackItem item{EntryNameFor(base, *resolved), *resolved, size, false};
    if (item.name.empty()) throw ArchiveError("要打包的文件不在打包目录" + Quoted(base) + "之内：" + listed);
    auto [it, inserted] = positions.emplace(DuplicateKey(item.name), items.size());
    if (inserted)
      items.push_back(std::move(item));
    else
      items[it->second] = std::move(item);
  }
  return items;
}

// libzip reports progress as a fraction in which every entry has an equal share and, within
// an entry, the bytes written against the entry's size. The person waits on bytes, so the
// fraction is mapped back onto the input sizes.
struct PackCallbacks {
  const OperationControl* control = nullptr;
  std::vector<std::uint64_t> sizes;
  std::vector<std::uint64_t> before;  // input bytes of all earlier entries
  std::uint64_t total = 0;
  std::uint64_t reported = 0;
  bool anyReported = false;
  std::exception_ptr failure;  // thrown by the progress function; must not cross libzip

  std::uint64_t BytesAt(double fraction) const {
    if (sizes.empty()) return total;
    double position = std::clamp(fraction, 0.0, 1.0) * static_cast<double>(sizes.size());
    std::size_t index = std::min(sizes.size() - 1, static_cast<std::size_t>(std::floor(position)));
    double within = std::clamp(position - static_cast<double>(index), 0.0, 1.0);
    auto done = before[index] + static_cast<std::uint64_t>(within * static_cast<double>(sizes[index]));
    return std::min(done, total);
  }

  void Report(std::uint64_t done) {
    if (failure || (anyReported && done <= reported)) return;
    anyReported = true;
    reported = done;
    try {
      control->Report(done, total);
    } catch (...) {
      failure = std::current_exception();
    }
  }
};

void OnPackProgress(zip_t*, double fraction, void* state) {
  auto* callbacks = static_cast<PackCallbacks*>(state);
  callbacks->Report(callbacks->BytesAt(fraction));
}

int OnPackCancel(zip_t*, void* state) {
  auto* callbacks = static_cast<PackCallbacks*>(state);
  return callbacks->failure || callbacks->control->Cancelled() ? 1 : 0;
}

// Makes the finished archive survive a power cut right after packing; the bid is usually
// handed in soon after.
void FlushToDisk(const fs::path& file) {
#if !defined(_WIN32)
  int fd = ::open(file.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  fd = ::open(folder.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
#endif
}

// libzip removes the target instead of writing an archive without entries; callers expect a
// file, so the 22-byte end record of an empty archive is written the same careful way.
void WriteEmptyArchive(const fs::path& target) {
  static const unsigned char kEndRecord[22] = {0x50, 0x4b, 0x05, 0x06};
  fs::path temp = UnusedNameBeside(target, ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(kEndRecord), sizeof(kEndRecord));
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(temp, ec);
      throw ArchiveError("无法写入压缩包" + Quoted(target));
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw ArchiveError("无法写入压缩包" + Quoted(target) + "：" + ec.message());
  }
}

[[noreturn]] void ThrowPackError(zip_t* za, const fs::path& target, const std::string& what) {
  throw ArchiveError(what + Quoted(target) + "：" + zip_strerror(za));
}

// ---------------------------------------------------------------------------------------------
// Extraction

// Opened through a file source so that a failure carries the system's reason too
// ("Permission denied"), which zip_open's bare error code loses.
ZipPtr OpenForReading(const fs::path& archive) {
  zip_error_t error;
  zip_error_init(&error);
  zip_t* za = nullptr;
  if (zip_source_t* source = zip_source_file_create(LibzipPath(archive).c_str(), 0, 0, &error)) {
    za = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!za) zip_source_free(source);
  }
  if (za) {
    zip_error_fini(&error);
    return ZipPtr(za);
  }
  const int code = zip_error_code_zip(&error);
  const std::string why = zip_error_strerror(&error);
  zip_error_fini(&error);
  switch (code) {
    case ZIP_ER_NOENT:
      throw ArchiveError("压缩包不存在：" + PathToUtf8(archive));
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_EOF:
    case ZIP_ER_MULTIDISK:
      throw ArchiveError("压缩包已损坏或不是 ZIP 格式：" + PathToUtf8(archive) + "（" + why + "）");
    default:
      throw ArchiveError("无法打开压缩包" + Quoted(archive) + "：" + why);
  }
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

// The uncompressed size the archive records for an entry.
std::uint64_t EntrySize(zip_t* za, zip_uint64_t index, const fs::path& archive, const std::string& name) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    throw ArchiveError("压缩包已损坏：" + PathToUtf8(archive) + " 中的 " + name);
  return st.size;
}

struct ExtractItem {
  zip_uint64_t index = 0;
  std::string name;
  fs::path target;
  bool folder = false;
  std::uint64_t size = 0;
};

// Creates the folders from base down to folder, owner-only. An existing link on the way
// could lead outside base, so it stops the extraction.
void EnsureFoldersBelow(const fs::path& base, const fs::path& folder) {
  fs::path relative = folder.lexically_relative(base);
  fs::path current = base;
  for (const fs::path& segment : relative) {
    if (segment.empty() || segment == ".") continue;
    current /= segment;
    std::error_code ec;
    fs::file_status status = fs::symlink_status(current, ec);
    if (fs::is_symlink(status))
      throw ArchiveError("解压目录中存在链接，已停止解压：" + PathToUtf8(current));
    if (fs::is_directory(status)) continue;
    if (fs::exists(status))
      throw ArchiveError("无法创建文件夹" + Quoted(current) + "：同名文件已存在");
    if (!CreatePrivateFolder(current)) throw ArchiveError("无法创建文件夹" + Quoted(current));
  }
}

class OutputFile {
 public:
  explicit OutputFile(const fs::path& path) {
#if defined(_WIN32)
    file_ = _wfopen(path.c_str(), L"wb");
#else
    file_ = std::fopen(path.c_str(), "wb");
#endif
    if (!file_) error_ = errno;
  }
  ~OutputFile() {
    if (file_) std::fclose(file_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  int Error() const { return error_; }
  bool Write(const char* data, std::size_t size) {
    if (std::fwrite(data, 1, size, file_) == size) return true;
    error_ = errno;
    return false;
  }
  bool Close() {
    int rc = std::fclose(std::exchange(file_, nullptr));
    if (rc != 0) error_ = errno;
    return rc == 0;
  }

 private:
  std::FILE* file_ = nullptr;
  int error_ = 0;
};

class ExtractionRun {
 public:
  ExtractionRun(zip_t* za, const fs::path& archive, const std::string& password, const OperationControl& control,
                std::uint64_t total)
      : za_(za), archive_(archive), password_(password), control_(control), total_(total), buffer_(kCopyChunk) {}

  void Start() { control_.Report(0, total_); }

  void Extract(const ExtractItem& item) {
    control_.ThrowIfCancelled();
    fs::path partial = UnusedNameBeside(item.target, ".part");
    try {
      CopyEntry(item, partial);
    } catch (...) {
      std::error_code ec;
      fs::remove(partial, ec);
      throw;
    }
    std::error_code ec;
    fs::rename(partial, item.target, ec);
    if (ec) {
      fs::remove(partial, ec);
      throw ArchiveError("无法写入文件" + Quoted(item.target) + "：" + ec.message());
    }
  }

  void Finish() { control_.Report(total_, total_); }

 private:
  [[noreturn]] void ThrowReadError(const ExtractItem& item, int code) {
    if (code == ZIP_ER_WRONGPASSWD) throw ArchiveError("解压密码错误：" + PathToUtf8(archive_));
    if (code == ZIP_ER_NOPASSWD) throw ArchiveError("压缩包已加密，需要密码：" + PathToUtf8(archive_));
    std::string why = ErrorText(code);
    if ((code == ZIP_ER_CRC || code == ZIP_ER_ZLIB || code == ZIP_ER_COMPRESSED_DATA) && !password_.empty())
      throw ArchiveError("解压失败，密码错误或压缩包已损坏：" + PathToUtf8(archive_) + " 中的 " + item.name + "（" +
                         why + "）");
    throw ArchiveError("压缩包已损坏，无法解压：" + PathToUtf8(archive_) + " 中的 " + item.name + "（" + why + "）");
  }

  void CopyEntry(const ExtractItem& item, const fs::path& partial) {
    OutputFile out(partial);
    if (!out.IsOpen())
      throw ArchiveError("无法写入文件" + Quoted(item.target) + "：" + SystemErrorText(out.Error()));
    Stream(item, [&](const char* data, std::size_t size) {
      if (!out.Write(data, size))
        throw ArchiveError("无法写入文件" + Quoted(item.target) + "：" + SystemErrorText(out.Error()));
    });
    if (!out.Close())
      throw ArchiveError("无法写入文件" + Quoted(item.target) + "：" + SystemErrorText(out.Error()));
  }

 public:
  // Reads one entry in chunks, checking password, CRC and length, and hands each chunk on.
  void Stream(const ExtractItem& item, const std::function<void(const char*, std::size_t)>& consume) {
    ZipFilePtr in(password_.empty() ? zip_fopen_index(za_, item.index, 0)
                                    : zip_fopen_index_encrypted(za_, item.index, 0, password_.c_str()));
    if (!in) ThrowReadError(item, zip_error_code_zip(zip_get_error(za_)));
    std::uint64_t read = 0;
    for (;;) {
      zip_int64_t got = zip_fread(in.get(), buffer_.data(), buffer_.size());
      if (got < 0) ThrowReadError(item, zip_error_code_zip(zip_file_get_error(in.get())));
      if (got == 0) break;
      consume(buffer_.data(), static_cast<std::size_t>(got));
      read += static_cast<std::uint64_t>(got);
      done_ += static_cast<std::uint64_t>(got);
      control_.Report(std::min(done_, total_), total_);
      control_.ThrowIfCancelled();
    }
    int closeCode = zip_fclose(in.release());
    if (closeCode != 0) ThrowReadError(item, closeCode);
    if (read != item.size)
      throw ArchiveError("压缩包已损坏，文件长度不符：" + PathToUtf8(archive_) + " 中的 " + item.name);
  }

 private:
  zip_t* za_;
  const fs::path& archive_;
  const std::string& password_;
  const OperationControl& control_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::vector<char> buffer_;
};

}  // namespace

bool ZipFiles(const std::vector<std::string>& files, const std::filesystem::path& baseFolder,
              const std::filesystem::path& target, const std::string& password, const OperationControl& control) {
  control.ThrowIfCancelled();
  std::vector<PackItem> items = CollectPackItems(files, baseFolder);

  PackCallbacks callbacks;
  callbacks.control = &control;
  for (const PackItem& item : items) {
    callbacks.before.push_back(callbacks.total);
    callbacks.sizes.push_back(item.size);
    callbacks.total += item.size;
  }
  callbacks.Report(0);
  if (callbacks.failure) std::rethrow_exception(callbacks.failure);

  // Judging the files first also finds an unreadable one before the target is touched.
  for (PackItem& item : items) {
    control.ThrowIfCancelled();
    item.store = ShouldStoreEntry(item.path, item.size);
  }

  fs::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder))
      throw ArchiveError("无法创建压缩包" + Quoted(target) + "所在的文件夹：" +
                         (ec ? ec.message() : std::string("路径被文件占用")));
  }

  if (items.empty()) {
    WriteEmptyArchive(target);
    FlushToDisk(target);
    return true;
  }

  // ZIP_TRUNCATE leaves the old file alone until zip_close has written the new one beside it
  // and renamed it over the target.
  int openError = 0;
  ZipPtr za(zip_open(LibzipPath(target).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError));
  if (!za) throw ArchiveError("无法创建压缩包" + Quoted(target) + "：" + ErrorText(openError));

  for (const PackItem& item : items) {
    zip_source_t* source = zip_source_file(za.get(), LibzipPath(item.path).c_str(), 0, 0);
    if (!source) ThrowPackError(za.get(), target, "无法读取文件" + Quoted(item.path) + "，未能写入压缩包");
    EncodedName name = EncodeEntryName(item.name);
    zip_int64_t index = zip_file_add(za.get(), name.bytes.c_str(), source, name.flags);
    if (index < 0) {
      zip_source_free(source);
      ThrowPackError(za.get(), target, "无法把" + item.name + "加入压缩包");
    }
    auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za.get(), entry, item.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0)
      ThrowPackError(za.get(), target, "无法设置压缩方式，压缩包");
    if (!password.empty() && zip_file_set_encryption(za.get(), entry, ZIP_EM_TRAD_PKWARE, password.c_str()) != 0)
      ThrowPackError(za.get(), target, "无法设置加密，压缩包");
  }

  zip_register_progress_callback_with_state(za.get(), kProgressPrecision, OnPackProgress, nullptr, &callbacks);
  zip_register_cancel_callback_with_state(za.get(), OnPackCancel, nullptr, &callbacks);

  if (zip_close(za.get()) != 0) {
    int code = zip_error_code_zip(zip_get_error(za.get()));
    std::string why = zip_strerror(za.get());
    za.reset();  // zip_discard: libzip has already removed its unfinished file
    if (callbacks.failure) std::rethrow_exception(callbacks.failure);
    if (code == ZIP_ER_CANCELLED) throw CancelledError();
    throw ArchiveError("无法写入压缩包" + Quoted(target) + "：" + why);
  }
  (void)za.release();  // zip_close has freed the archive

  FlushToDisk(target);
  callbacks.Report(callbacks.total);
  if (callbacks.failure) std::rethrow_exception(callbacks.failure);
  return true;
}

bool UnzipAll(const std::filesystem::path& archive, const std::filesystem::path& baseFolder, const std::string& mask,
              const std::string& password, const OperationControl& control) {
  control.ThrowIfCancelled();
  ZipPtr za = OpenForReading(archive);
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) throw ArchiveError("压缩包已损坏：" + PathToUtf8(archive));

  // Every name is checked before the first byte is written: a refused archive leaves no trace.
  std::vector<ExtractItem> items;
  std::uint64_t total = 0;
  const bool everything = TakesEverything(mask);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    ExtractItem item;
    item.index = i;
    item.name = DecodeEntryName(za.get(), i);
    std::optional<fs::path> target = SafeEntryTarget(baseFolder, item.name);
    if (!target) throw ArchiveError("压缩包已损坏或包含非法的文件名：" + item.name);
    if (IsSymlinkEntry(za.get(), i)) throw ArchiveError("压缩包包含不允许的符号链接：" + item.name);
    item.target = *target;
    item.folder = item.name.back() == '/';
    if (!item.folder) item.size = EntrySize(za.get(), i, archive, item.name);
    if (!everything && (item.folder || !MaskMatches(mask, item.name.substr(item.name.rfind('/') + 1)))) continue;
    total += item.size;
    items.push_back(std::move(item));
  }

  if (!CreatePrivateFolder(baseFolder)) throw ArchiveError("无法创建解压文件夹" + Quoted(baseFolder));

  ExtractionRun run(za.get(), archive, password, control, total);
  run.Start();
  for (const ExtractItem& item : items) {
    if (item.folder) {
      EnsureFoldersBelow(baseFolder, item.target);
      continue;
    }
    EnsureFoldersBelow(baseFolder, item.target.parent_path());
    run.Extract(item);
  }
  run.Finish();
  return true;
}

void ReadArchiveEntries(const std::filesystem::path& archive, const std::string& password, const EntrySink& sink,
                        const OperationControl& control) {
  control.ThrowIfCancelled();
  ZipPtr za = OpenForReading(archive);
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) throw ArchiveError("压缩包已损坏：" + PathToUtf8(archive));
  std::vector<ExtractItem> items;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    ExtractItem item;
    item.index = i;
    item.name = DecodeEntryName(za.get(), i);
    if (item.name.empty() || item.name.back() == '/') continue;
    item.size = EntrySize(za.get(), i, archive, item.name);
    total += item.size;
    items.push_back(std::move(item));
  }
  ExtractionRun run(za.get(), archive, password, control, total);
  run.Start();
  for (const ExtractItem& item : items) {
    run.Stream(item, [&](const char* data, std::size_t size) { sink(item.name, data, size); });
    sink(item.name, nullptr, 0);
  }
  run.Finish();
}

std::vector<std::string> ListArchiveEntries(const std::filesystem::path& archive) {
  ZipPtr za = OpenForReading(archive);
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) throw ArchiveError("压缩包已损坏：" + PathToUtf8(archive));
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) names.push_back(DecodeEntryName(za.get(), i));
  return names;
}

}  // namespace tbm
