#pragma once
// The program's pictures. They are SVG files (resources/icons) built into the program, so
// they stay sharp at every size and the build tree runs without installing anything. The
// standard commands (open, save, exit ...) take the desktop theme's icon of the same name
// and fall back to ours.
#include <QIcon>
#include <QString>

#include <string>

namespace tbm {

// The application's own icon: a bid document with a red seal (theme name "tbm").
QIcon AppIcon();

// The picture of an action, by the action's objectName ("actSave"); an empty icon for an
// unknown name.
QIcon ActionIcon(const QString& actionName);

// The content tree's fixed pictures by their position (kIconProject, kIconCategory ...).
QIcon TreeNodeIcon(int position);

// The picture of a file by its extension (".pdf"): the desktop theme's icon of the file's
// MIME type when the theme has one, else a page with a coloured band naming the extension.
// ".swz" and ".swt" are bill-of-quantities XML files and look like ".xml".
QIcon FileTypeIcon(const std::string& extension);

}  // namespace tbm
