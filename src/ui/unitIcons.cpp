#include "ui/unitIcons.h"

#include <QFile>

// The resource lives in this static library; it must be registered explicitly.
static void InitIconResource()
{
    Q_INIT_RESOURCE(icons);
}

namespace wardlark
{

QIcon AppIcon(const QString& name)
{
    static const bool registered = []
    {
        InitIconResource();
        return true;
    }();
    (void)registered;
    const QString path = ":/icons/" + name + ".svg";
    if (!QFile::exists(path))
        return QIcon();
    QIcon icon;
    icon.addFile(path, QSize(16, 16));
    icon.addFile(path, QSize(32, 32));
    return icon;
}

} // namespace wardlark
