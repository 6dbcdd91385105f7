/*
 * Builds the program's icons from SVGs compiled into the :/icons resource tree, preferring the
 * desktop theme's icon for standard commands and known file types. Action pictures come from a
 * fixed name table, tree pictures from a switch on the position constants, and file-type pictures
 * from the MIME database. Where the theme has no icon for a type, an SVG template is filled with a
 * family colour and an extension label, then rendered at several sizes. Tree and file-type icons
 * are kept in function-local hashes for the program's run, so each picture is built once.
 */
#include "gui/Icons.h"

#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include "workspace/ContentTree.h"

namespace tbm {

namespace {

QIcon Own(const char* file) { return QIcon(QStringLiteral(":/icons/") + QLatin1String(file)); }

// A standard command's picture: the theme's where it has one, so the toolbar looks like the
// rest of the desktop.
QIcon Themed(const char* themeName, const char* file) { return QIcon::fromTheme(QLatin1String(themeName), Own(file)); }

// MIME names are matched by substring in a fixed order, and the first rule wins. For example, the
// OOXML word-processing type contains both "xml" and "word" and goes blue, not amber. Types that
// match no rule, including the default type, fall through to grey.
QColor FamilyColour(const QMimeType& type) {
  const QString name = type.name();
  if (name == QLatin1String("application/pdf")) return QColor(0xd3, 0x2f, 0x2f);
  if (name.contains(QLatin1String("word")) || name.contains(QLatin1String("opendocument.text")) ||
      name.contains(QLatin1String("rtf")))
    return QColor(0x1d, 0x4e, 0xd8);
  if (name.contains(QLatin1String("spreadsheet")) || name.contains(QLatin1String("excel")) ||
      name == QLatin1String("text/csv"))
    return QColor(0x15, 0x80, 0x3d);
  if (name.contains(QLatin1String("presentation")) || name.contains(QLatin1String("powerpoint")))
    return QColor(0xc2, 0x41, 0x0c);
  if (name.contains(QLatin1String("xml"))) return QColor(0xd9, 0x77, 0x06);
  if (name.startsWith(QLatin1String("image/"))) return QColor(0x7e, 0x22, 0xce);
  if (name.contains(QLatin1String("zip")) || name.contains(QLatin1String("compressed")) ||
      name.contains(QLatin1String("archive")) || name.contains(QLatin1String("rar")))
    return QColor(0x92, 0x40, 0x0e);
  if (name.startsWith(QLatin1String("text/"))) return QColor(0x47, 0x55, 0x69);
  return QColor(0x6b, 0x72, 0x80);
}

// The file picture for an extension no theme knows: the template's band takes the family's
// colour and the extension's first letters.
QIcon LabelledFileIcon(const QColor& colour, const QString& label) {
  QFile file(QStringLiteral(":/icons/files/tbm-file.svg"));
  // An empty icon results when the template resource cannot be read.
  if (!file.open(QIODevice::ReadOnly)) return {};
  QString svg = QString::fromUtf8(file.readAll());
  // A label longer than three characters gets size 14 instead of 17, so "DOCX" takes 14 and "PDF"
  // 17. The label is HTML-escaped because it is placed inside SVG markup.
  svg.replace(QLatin1String("@COLOUR@"), colour.name())
      .replace(QLatin1String("@SIZE@"), QString::number(label.size() > 3 ? 14 : 17))
      .replace(QLatin1String("@LABEL@"), label.toHtmlEscaped());
  QSvgRenderer renderer(svg.toUtf8());
  QIcon icon;
  // The same SVG is rendered to fill each square pixmap, and QIcon later picks the closest size
  // when it draws.
  for (int side : {16, 18, 20, 24, 32, 48, 64}) {
    QPixmap picture(side, side);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(picture);
  }
  return icon;
}

}  // namespace

QIcon AppIcon() {
  // Built once on the first call, and every later call returns the same icon.
  static const QIcon icon = Themed("tbm", "apps/tbm.svg");
  return icon;
}

QIcon ActionIcon(const QString& actionName) {
  struct Picture {
    const char* themeName;  // null: our own picture only
    const char* file;
  };
  static const QHash<QString, Picture> pictures{
      {QStringLiteral("actNewTBS"), {"document-new", "actions/document-new.svg"}},
      {QStringLiteral("actOpen"), {"document-open", "actions/document-open.svg"}},
      {QStringLiteral("actSave"), {"document-save", "actions/document-save.svg"}},
      {QStringLiteral("actSaveAs"), {"document-save-as", "actions/document-save-as.svg"}},
      {QStringLiteral("actConvert"), {nullptr, "actions/tbm-convert.svg"}},
      {QStringLiteral("actGenerateTBS"), {nullptr, "actions/tbm-generate.svg"}},
      {QStringLiteral("actOpenDataDir"), {nullptr, "actions/tbm-open-data-folder.svg"}},
      {QStringLiteral("actExit"), {"application-exit", "actions/application-exit.svg"}},
      {QStringLiteral("actAddFile"), {"list-add", "actions/list-add.svg"}},
      {QStringLiteral("actRenameFile"), {"edit-rename", "actions/edit-rename.svg"}},
      {QStringLiteral("actDeleteFile"), {"edit-delete", "actions/edit-delete.svg"}},
      {QStringLiteral("actExportFile"), {"document-export", "actions/document-export.svg"}},
      {QStringLiteral("actJsbXy"), {nullptr, "actions/tbm-response.svg"}},
      {QStringLiteral("actCertInfo"), {nullptr, "actions/tbm-certificate.svg"}},
  };
  const auto found = pictures.constFind(actionName);
  if (found == pictures.constEnd()) return {};
  // A null theme name skips the theme lookup, so these entries always use the program's own
  // picture.
  return found->themeName ? Themed(found->themeName, found->file) : Own(found->file);
}

QIcon TreeNodeIcon(int position) {
  // Any position without a case of its own, including the category constant, gets the category
  // picture.
  const char* file = "tree/tbm-category.svg";
  switch (position) {
    case kIconProject: file = "tree/tbm-project.svg"; break;
    case kIconTenderBranch: file = "tree/tbm-tender-branch.svg"; break;
    case kIconBidBranch: file = "tree/tbm-bid-branch.svg"; break;
    case kIconTenderCategoryWithChildren: file = "tree/tbm-tender-category.svg"; break;
    case kIconSectionZXBF: file = "tree/tbm-section-credentials.svg"; break;
    case kIconSectionSWBBF: file = "tree/tbm-section-commercial.svg"; break;
    case kIconSectionJSBBF: file = "tree/tbm-section-technical.svg"; break;
    default: break;
  }
  // One icon per picture for every tree shown: an icon draws its picture at each size once and
  // keeps it, while a new icon per node would draw it again on every rebuild of the tree and
  // fill the pixmap cache with copies.
  static QHash<QString, QIcon> icons;
  const QString key = QLatin1String(file);
  if (auto found = icons.constFind(key); found != icons.constEnd()) return *found;
  // insert returns an iterator to the stored icon, so the first request for a picture both caches
  // it and returns it.
  return *icons.insert(key, Own(file));
}

QIcon FileTypeIcon(const std::string& extension) {
  static QHash<QString, QIcon> cache;
  QString ext = QString::fromStdString(extension).toLower();
  // Lower case plus a leading dot make "PDF", "pdf" and ".pdf" share one cache entry. An empty
  // extension stays empty.
  if (!ext.isEmpty() && !ext.startsWith(QLatin1Char('.'))) ext.prepend(QLatin1Char('.'));
  // The mapping runs before the cache lookup, so both extensions share the ".xml" entry.
  if (ext == QLatin1String(".swz") || ext == QLatin1String(".swt")) ext = QStringLiteral(".xml");
  if (auto found = cache.constFind(ext); found != cache.constEnd()) return *found;

  // The made-up name "file" plus the extension is matched by extension only, so no file has to
  // exist.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file") + ext, QMimeDatabase::MatchExtension);
  // The default type is skipped, so an unknown extension gets a labelled picture rather than the
  // theme's generic one. The label is up to four letters after the dot, so ".docx" gives "DOCX",
  // and an empty extension gives an empty label.
  const QIcon icon = type.isValid() && !type.isDefault() && QIcon::hasThemeIcon(type.iconName())
                         ? QIcon::fromTheme(type.iconName())
                         : LabelledFileIcon(FamilyColour(type), ext.mid(1, 4).toUpper());
  cache.insert(ext, icon);
  return icon;
}

}  // namespace tbm
