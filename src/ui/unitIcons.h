#pragma once

#include <QIcon>
#include <QString>

namespace wardlark
{

// The program's icon set (resources/icons, compiled into the program): `name` is the file name
// without ".svg" ("status-normal", "add", ...). Icons are SVG and render sharply at 16 and 32
// pixels. A missing name gives a null icon.
QIcon AppIcon(const QString& name);

} // namespace wardlark
