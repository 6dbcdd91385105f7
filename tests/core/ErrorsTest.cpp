/*
 * Pins the message shown to the person for each listed field combination of ErrorKind. A TbmError
 * built from the same fields must return the same text from what() and hand each field back
 * unchanged. The file also covers a TbmError made from its own text, CancelledError, and the
 * ArchiveError that ListArchiveEntries raises for a missing archive.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/Errors.h"
#include "core/Paths.h"
#include "core/zip/Archive.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;

// Every field combination the program throws with, and the text the person has always read.
TEST(ErrorMessage, BuildsTheKnownTextsFromTheFields) {
  // ErrorFields is filled in order kind, file, entry, cause, and {} leaves a field empty.
  struct Case {
    ErrorFields fields;
    std::string text;
  };
  // The cases show the rules each kind keeps. Other shows the cause alone. Plain file errors quote
  // the path with “”, while bid-file and XML errors wrap it in <>. Hash and archive errors append
  // the path after a colon. A cause follows either "：" or full-width brackets, and an entry is
  // added as " 中的 " plus its name. Some kinds drop the entry, such as ArchiveNeedsPassword.
  // HashFailed shows the path only when one is given. XmlUnwritable puts its cause on a new line
  // after \r\n.
  const Case cases[] = {
      {{ErrorKind::Other, {}, {}, "数据来源中断"}, "数据来源中断"},
      {{ErrorKind::Cancelled}, "操作已取消"},
      {{ErrorKind::FileUnreadable, "/w/a.pdf"}, "无法读取文件“/w/a.pdf”"},
      {{ErrorKind::FileNotPackable, "/w/a.pdf"}, "无法读取文件“/w/a.pdf”，未能写入压缩包"},
      {{ErrorKind::FileUnwritable, "/w/a.pdf", {}, "No space left on device"},
       "无法写入文件“/w/a.pdf”：No space left on device"},
      {{ErrorKind::FolderUncreatable, "/w/x"}, "无法创建文件夹“/w/x”"},
      {{ErrorKind::FolderBlockedByFile, "/w/x"}, "无法创建文件夹“/w/x”：同名文件已存在"},
      {{ErrorKind::BidFileUnreadable, "/w/b.tbs", {}, "Permission denied"},
       "无法读取文件</w/b.tbs>：Permission denied"},
      {{ErrorKind::BidFileUnwritable, "/w/b.tbs", {}, "Permission denied"},
       "无法写入文件</w/b.tbs>：Permission denied"},
      {{ErrorKind::HashFileUnreadable, "/w/a.pdf"}, "无法读取文件：/w/a.pdf"},
      {{ErrorKind::HashFileReadFailed, "/w/a.pdf"}, "读取文件出错：/w/a.pdf"},
      {{ErrorKind::HashFailed}, "摘要计算失败"},
      {{ErrorKind::HashFailed, "/w/a.pdf"}, "摘要计算失败：/w/a.pdf"},
      {{ErrorKind::ArchiveMissing, "/w/t.zip"}, "压缩包不存在：/w/t.zip"},
      {{ErrorKind::ArchiveNotZip, "/w/t.zip", {}, "Not a zip archive"},
       "压缩包已损坏或不是 ZIP 格式：/w/t.zip（Not a zip archive）"},
      {{ErrorKind::ArchiveUnopenable, "/w/t.zip", {}, "Permission denied"},
       "无法打开压缩包“/w/t.zip”：Permission denied"},
      {{ErrorKind::ArchiveDamaged, "/w/t.zip"}, "压缩包已损坏：/w/t.zip"},
      {{ErrorKind::ArchiveDamaged, "/w/t.zip", "a/b.pdf"}, "压缩包已损坏：/w/t.zip 中的 a/b.pdf"},
      {{ErrorKind::ArchiveDamaged, "t.zip", {}, "目录中的文件多于内容"}, "压缩包已损坏：t.zip（目录中的文件多于内容）"},
      {{ErrorKind::ArchiveNotStreamable, "t.zip"}, "压缩包无法顺序读取：t.zip"},
      {{ErrorKind::ArchiveRecordNotStreamable, "t.zip"}, "压缩包中有无法顺序读取的记录：t.zip"},
      {{ErrorKind::ArchiveEndRecordUnknown, "t.zip"}, "压缩包的结束记录无法识别：t.zip"},
      {{ErrorKind::ArchiveNamesUnreadable, {}, {}, "Invalid argument"}, "无法读取压缩包中的文件名：Invalid argument"},
      {{ErrorKind::ArchiveNeedsPassword, "t.zip", "a.pdf"}, "压缩包已加密，需要密码：t.zip"},
      {{ErrorKind::ArchiveWrongPassword, "t.zip", "a.pdf"}, "解压密码错误：t.zip"},
      {{ErrorKind::ArchiveUnwritable, "/w/t.zip", {}, "No space left on device"},
       "无法写入压缩包“/w/t.zip”：No space left on device"},
      {{ErrorKind::ArchiveFolderUncreatable, "/w/x/t.zip", {}, "路径被文件占用"},
       "无法创建压缩包“/w/x/t.zip”所在的文件夹：路径被文件占用"},
      {{ErrorKind::ExtractFolderUncreatable, "/w/out"}, "无法创建解压文件夹“/w/out”"},
      {{ErrorKind::ExtractLinkInPath, "/w/out/a"}, "解压目录中存在链接，已停止解压：/w/out/a"},
      {{ErrorKind::EntryDamaged, "t.zip", "a/b.pdf", "CRC 校验失败"},
       "压缩包已损坏，无法解压：t.zip 中的 a/b.pdf（CRC 校验失败）"},
      {{ErrorKind::EntryDamagedOrWrongPassword, "t.zip", "a/b.pdf", "压缩数据无效"},
       "解压失败，密码错误或压缩包已损坏：t.zip 中的 a/b.pdf（压缩数据无效）"},
      {{ErrorKind::EntryWrongLength, "t.zip", "a/b.pdf"}, "压缩包已损坏，文件长度不符：t.zip 中的 a/b.pdf"},
      {{ErrorKind::EntryUnreadable, "t.zip", "a/b.pdf", "Read error"},
       "无法读取压缩包：t.zip 中的 a/b.pdf（Read error）"},
      {{ErrorKind::EntryNameInvalid, "t.zip", "../a.pdf"}, "压缩包已损坏或包含非法的文件名：../a.pdf"},
      {{ErrorKind::EntrySymlink, "t.zip", "link"}, "压缩包包含不允许的符号链接：link"},
      {{ErrorKind::EntryOutsidePackFolder, "/w/base", "../a.pdf"}, "要打包的文件不在打包目录“/w/base”之内：../a.pdf"},
      {{ErrorKind::EntryNameUnencodable, "t.zip", "/w/a.pdf"}, "文件名无法写入压缩包“t.zip”：/w/a.pdf"},
      {{ErrorKind::EntryChangedWhilePacking, "t.zip", "/w/a.pdf"},
       "文件在打包时被修改，无法写入压缩包“t.zip”：/w/a.pdf"},
      {{ErrorKind::EntryGrewWhilePacking, "t.zip", "/w/a.pdf"}, "文件在打包时变大，无法写入压缩包“t.zip”：/w/a.pdf"},
      {{ErrorKind::EntryNotCopyable, "t.zip", "a/b.pdf"},
       "无法打包文件a/b.pdf：它不在打包目录中，也无法从压缩包“t.zip”中原样复制"},
      {{ErrorKind::ArchiveTooCompressed, "t.zip", {}, "解压后超过压缩包的 50 倍"},
       "压缩包的压缩比异常，可能是恶意构造的压缩包，已拒绝解压：t.zip（解压后超过压缩包的 50 倍）"},
      {{ErrorKind::ArchiveNoRoom, "t.zip", {}, "需要 20 MB，可用 3 MB"},
       "磁盘空间不足，已拒绝解压：t.zip（需要 20 MB，可用 3 MB）"},
      {{ErrorKind::ArchiveCatalogueAmbiguous, "t.zip"},
       "压缩包中的文件目录不止一种读法，可能是恶意构造的压缩包，已拒绝打开：t.zip"},
      {{ErrorKind::ArchiveChangedOutside, "t.zip"},
       "文件“t.zip”在本程序打开后已被其他程序修改或替换，为免混入另一版本的内容，已停止本次操作。"},
      {{ErrorKind::ListedFileMissing, "/w/base", "a/b.pdf"},
       "投标书中的文件a/b.pdf无法保存：打包目录“/w/base”中没有这个文件"},
      {{ErrorKind::CompressorFailed, {}, {}, "zlib 出错"}, "压缩出错：zlib 出错"},
      {{ErrorKind::CompressorInitFailed, {}, {}, "zlib 出错"}, "无法初始化压缩：zlib 出错"},
      {{ErrorKind::DecompressorInitFailed, {}, {}, "zlib 出错"}, "无法初始化解压：zlib 出错"},
      {{ErrorKind::XmlMissing, "/w/c.xml"}, "文件</w/c.xml>不存在，请确认!"},
      {{ErrorKind::XmlUnreadable, "/w/c.xml"}, "装载XML文件</w/c.xml>出错!"},
      {{ErrorKind::XmlUnwritable, "/w/c.xml", {}, "Is a directory"}, "保存XML文件</w/c.xml>出错!\r\nIs a directory"},
      {{ErrorKind::FormalBidUnwritable, "/w/b.tbswjm", {}, "No space left on device"},
       "无法写入正式投标书：/w/b.tbswjm（No space left on device）"},
      {{ErrorKind::SignRecordUnwritable, "/w/a.pdf.sign"}, "无法写入签名文件：/w/a.pdf.sign"},
      {{ErrorKind::FileLinkInvalid, {}, "/../a.pdf"}, "标书中的文件路径无效：/../a.pdf"},
  };
  // Both the free function and the exception are checked against one text, so their wording cannot
  // drift apart.
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorMessage(c.fields), c.text);
    const TbmError error(c.fields);
    EXPECT_EQ(error.what(), c.text);
    EXPECT_EQ(error.Kind(), c.fields.kind);
    EXPECT_EQ(error.File(), c.fields.file);
    EXPECT_EQ(error.Entry(), c.fields.entry);
    EXPECT_EQ(error.Cause(), c.fields.cause);
  }
}

// Text given directly is kept verbatim, with kind Other and no file.
TEST(ErrorMessage, ATextOfItsOwnIsKeptWholeAndCancellingSaysSo) {
  const TbmError own("令牌已存在：demo");
  EXPECT_STREQ(own.what(), "令牌已存在：demo");
  EXPECT_EQ(own.Kind(), ErrorKind::Other);
  EXPECT_TRUE(own.File().empty());
  EXPECT_STREQ(CancelledError().what(), "操作已取消");
  EXPECT_EQ(CancelledError().Kind(), ErrorKind::Cancelled);
}

// A missing archive names itself, in the text and in the fields a caller may look at.
TEST(ArchiveErrorFields, AMissingArchiveIsNamed) {
  // The Chinese file name makes the path go through PathToUtf8, which is what File() must return.
  const fs::path missing = test::NewScratchFolder() / "无此文件.zip";
  // An early return records a failure. An exception of another type escapes the catch and fails
  // the test through gtest.
  try {
    ListArchiveEntries(missing);
    ADD_FAILURE() << "no error";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.Kind(), ErrorKind::ArchiveMissing);
    EXPECT_EQ(e.File(), PathToUtf8(missing));
    EXPECT_EQ(e.what(), "压缩包不存在：" + PathToUtf8(missing));
  }
}

}  // namespace
}  // namespace tbm
