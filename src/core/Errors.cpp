/*
 * Turns a failure's fields into the one message shown to the person, and builds the exceptions
 * that carry both. ErrorMessage first makes a few fragments from file, entry and cause, then picks
 * the wording by kind. TbmError computes that text once, when it is constructed, and keeps the
 * fields behind a shared pointer for its accessors.
 */
#include "core/Errors.h"

namespace tbm {

std::string ErrorMessage(const ErrorFields& f) {
  // The file name in curly quotes, used by kinds that name a file or archive inside the sentence;
  // the angle-bracket form below marks bid and XML documents.
  const std::string quoted = "“" + f.file + "”";
  const std::string angled = "<" + f.file + ">";
  // File and entry joined, for kinds about a member of an archive; ArchiveDamaged and
  // EntryDuplicate fall back to the file alone when entry is empty.
  const std::string where = f.file + " 中的 " + f.entry;
  // Empty when there is no cause, so kinds that append it add nothing; otherwise the cause sits in
  // full-width parentheses, e.g. a cause of "crc" gives "（crc）".
  const std::string because = f.cause.empty() ? "" : "（" + f.cause + "）";
  switch (f.kind) {
    // The cause is the whole message here, which is how the string constructor below passes its
    // text through unchanged.
    case ErrorKind::Other: return f.cause;
    case ErrorKind::Cancelled: return "操作已取消";

    case ErrorKind::FileUnreadable: return "无法读取文件" + quoted;
    case ErrorKind::FileNotPackable: return "无法读取文件" + quoted + "，未能写入压缩包";
    // Kinds like this one append cause right after the colon rather than through because, so they
    // expect a cause to be given.
    case ErrorKind::FileUnwritable: return "无法写入文件" + quoted + "：" + f.cause;
    case ErrorKind::FolderUncreatable: return "无法创建文件夹" + quoted;
    case ErrorKind::FolderBlockedByFile: return "无法创建文件夹" + quoted + "：同名文件已存在";
    case ErrorKind::BidFileUnreadable: return "无法读取文件" + angled + "：" + f.cause;
    case ErrorKind::BidFileUnwritable: return "无法写入文件" + angled + "：" + f.cause;
    case ErrorKind::HashFileUnreadable: return "无法读取文件：" + f.file;
    case ErrorKind::HashFileReadFailed: return "读取文件出错：" + f.file;
    // Without a file, the colon and name are dropped.
    case ErrorKind::HashFailed: return f.file.empty() ? "摘要计算失败" : "摘要计算失败：" + f.file;

    case ErrorKind::ArchiveMissing: return "压缩包不存在：" + f.file;
    case ErrorKind::ArchiveNotZip: return "压缩包已损坏或不是 ZIP 格式：" + f.file + because;
    case ErrorKind::ArchiveUnopenable: return "无法打开压缩包" + quoted + "：" + f.cause;
    case ErrorKind::ArchiveDamaged: return "压缩包已损坏：" + (f.entry.empty() ? f.file : where) + because;
    case ErrorKind::ArchiveNotStreamable: return "压缩包无法顺序读取：" + f.file;
    case ErrorKind::ArchiveRecordNotStreamable: return "压缩包中有无法顺序读取的记录：" + f.file;
    case ErrorKind::ArchiveEndRecordUnknown: return "压缩包的结束记录无法识别：" + f.file;
    case ErrorKind::ArchiveNamesUnreadable: return "无法读取压缩包中的文件名：" + f.cause;
    case ErrorKind::ArchiveNeedsPassword: return "压缩包已加密，需要密码：" + f.file;
    case ErrorKind::ArchiveWrongPassword: return "解压密码错误：" + f.file;
    case ErrorKind::ArchiveUnwritable: return "无法写入压缩包" + quoted + "：" + f.cause;
    case ErrorKind::ArchiveFolderUncreatable: return "无法创建压缩包" + quoted + "所在的文件夹：" + f.cause;
    case ErrorKind::ExtractFolderUncreatable: return "无法创建解压文件夹" + quoted;
    case ErrorKind::ExtractLinkInPath: return "解压目录中存在链接，已停止解压：" + f.file;
    case ErrorKind::EntryDamaged: return "压缩包已损坏，无法解压：" + where + because;
    // Traditional encryption checks the password by one byte only: one of 256 wrong
    // passwords passes that check and then fails like damaged data.
    case ErrorKind::EntryDamagedOrWrongPassword: return "解压失败，密码错误或压缩包已损坏：" + where + because;
    case ErrorKind::EntryWrongLength: return "压缩包已损坏，文件长度不符：" + where;
    case ErrorKind::EntryUnreadable: return "无法读取压缩包：" + where + because;
    case ErrorKind::EntryNameInvalid: return "压缩包已损坏或包含非法的文件名：" + f.entry;
    case ErrorKind::EntrySymlink: return "压缩包包含不允许的符号链接：" + f.entry;
    case ErrorKind::EntryDuplicate:
      return "压缩包中有重名的文件，无法确定使用哪一个：" + (f.entry.empty() ? f.file : where);
    case ErrorKind::ArchiveTooManyEntries: return "压缩包中的文件个数超过限制，已拒绝解压：" + f.file + because;
    case ErrorKind::EntryTooCompressed:
      return "压缩包中的文件压缩比异常，可能是恶意构造的压缩包，已拒绝解压：" + where + because;
    case ErrorKind::ArchiveTooLarge: return "压缩包解压后的总大小超过限制，已拒绝解压：" + where + because;
    case ErrorKind::ArchiveTooCompressed:
      return "压缩包的压缩比异常，可能是恶意构造的压缩包，已拒绝解压：" + f.file + because;
    case ErrorKind::ArchiveNoRoom: return "磁盘空间不足，已拒绝解压：" + f.file + because;
    case ErrorKind::ArchiveCatalogueAmbiguous:
      return "压缩包中的文件目录不止一种读法，可能是恶意构造的压缩包，已拒绝打开：" + f.file;
    case ErrorKind::ArchiveChangedOutside:
      return "文件" + quoted + "在本程序打开后已被其他程序修改或替换，为免混入另一版本的内容，已停止本次操作。";
    case ErrorKind::EntryOutsidePackFolder: return "要打包的文件不在打包目录" + quoted + "之内：" + f.entry;
    case ErrorKind::EntryNameUnencodable: return "文件名无法写入压缩包" + quoted + "：" + f.entry;
    case ErrorKind::EntryChangedWhilePacking: return "文件在打包时被修改，无法写入压缩包" + quoted + "：" + f.entry;
    case ErrorKind::EntryGrewWhilePacking: return "文件在打包时变大，无法写入压缩包" + quoted + "：" + f.entry;
    case ErrorKind::EntryNotCopyable:
      return "无法打包文件" + f.entry + "：它不在打包目录中，也无法从压缩包" + quoted + "中原样复制";
    case ErrorKind::ListedFileMissing:
      return "投标书中的文件" + f.entry + "无法保存：打包目录" + quoted + "中没有这个文件";
    case ErrorKind::CompressorFailed: return "压缩出错：" + f.cause;
    case ErrorKind::CompressorInitFailed: return "无法初始化压缩：" + f.cause;
    case ErrorKind::DecompressorInitFailed: return "无法初始化解压：" + f.cause;

    case ErrorKind::XmlMissing: return "文件" + angled + "不存在，请确认!";
    case ErrorKind::XmlUnreadable: return "装载XML文件" + angled + "出错!";
    case ErrorKind::XmlUnwritable: return "保存XML文件" + angled + "出错!\r\n" + f.cause;

    case ErrorKind::FormalBidUnwritable: return "无法写入正式投标书：" + f.file + because;
    case ErrorKind::SignRecordUnwritable: return "无法写入签名文件：" + f.file;
    case ErrorKind::FileLinkInvalid: return "标书中的文件路径无效：" + f.entry;
  }
  // Every enumerator has a case above, so this is reached only for a kind value outside the named
  // ones; the cause is then the only text left.
  return f.cause;
}

// Delegates with only cause set, so what() is exactly message.
TbmError::TbmError(const std::string& message) : TbmError(ErrorFields{ErrorKind::Other, {}, {}, message}) {}

// The base is initialised before fields_, so ErrorMessage reads the fields before they are moved
// into the shared copy.
TbmError::TbmError(ErrorFields fields)
    : std::runtime_error(ErrorMessage(fields)), fields_(std::make_shared<const ErrorFields>(std::move(fields))) {}

}  // namespace tbm
