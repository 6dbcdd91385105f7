// The program's pictures: built-in SVG files, the desktop theme's icons first for the
// standard commands.
#include <QDirIterator>
#include <QSvgRenderer>

#include "GuiTestSupport.h"
#include "gui/Icons.h"

namespace tbm {

namespace fs = std::filesystem;
namespace {

using namespace test;

TEST(IconsTest, EveryPictureIsBuiltInAndDrawsAsSvg) {
  QStringList files;
  for (QDirIterator it(QStringLiteral(":/icons"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
    files << it.next();
  // The names the desktop entry and the MIME package refer to.
  for (const char* name :
       {"apps/tbm.svg", "mimetypes/application-x-tbm-tender.svg", "mimetypes/application-x-tbm-bid.svg",
        "mimetypes/application-x-tbm-sealing.svg", "mimetypes/application-x-tbm-formal.svg"})
    EXPECT_TRUE(files.contains(QStringLiteral(":/icons/") + QLatin1String(name))) << name;
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    QSvgRenderer renderer(file);
    EXPECT_TRUE(renderer.isValid());
    EXPECT_EQ(renderer.viewBox(), QRect(0, 0, 64, 64));
  }
}

TEST(IconsTest, StandardCommandsTakeTheThemesIconAndTheOthersKeepOurs) {
  // A desktop theme that has one of the standard icons, drawn as a red square.
  const fs::path themes = NewScratchFolder();
  WriteFile(themes / "plain" / "index.theme",
            "[Icon Theme]\nName=plain\nDirectories=scalable/actions\n\n"
            "[scalable/actions]\nSize=64\nMinSize=8\nMaxSize=512\nType=Scalable\n");
  WriteFile(themes / "plain" / "scalable" / "actions" / "document-open.svg",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\">"
            "<rect width=\"64\" height=\"64\" fill=\"#ff0000\"/></svg>");
  const QStringList searchPaths = QIcon::themeSearchPaths();
  const QString themeName = QIcon::themeName();
  QIcon::setThemeSearchPaths({QPath(themes)});
  QIcon::setThemeName(QStringLiteral("plain"));
  // The theme is looked up when an icon is drawn: the pictures are taken while it is the theme.
  const QImage open = Picture(ActionIcon(QStringLiteral("actOpen")));
  const QImage save = Picture(ActionIcon(QStringLiteral("actSave")));
  const QImage convert = Picture(ActionIcon(QStringLiteral("actConvert")));
  QIcon::setThemeSearchPaths(searchPaths);
  QIcon::setThemeName(themeName);

  EXPECT_EQ(open.pixelColor(16, 16), QColor(Qt::red));
  // Not in the theme, and not a standard command: our own pictures.
  EXPECT_EQ(save, Picture(QIcon(QStringLiteral(":/icons/actions/document-save.svg"))));
  EXPECT_EQ(convert, Picture(QIcon(QStringLiteral(":/icons/actions/tbm-convert.svg"))));
}

}  // namespace
}  // namespace tbm
