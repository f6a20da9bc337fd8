#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace wardlark
{

class TOptionsList;

// The remote viewing dialog: the embedded web server ("WebServer", "WebServer Port": a port that
// is missing or not a number shows as 50080, the port the server then uses) and the periodically written static pages
// ("StatisReports", "StatisReports Folder", "StatisReports Interval": 600 when missing or not a
// number). OK with "Generate static HTML pages" ticked needs a folder that can be created with
// its parents ("Please specify a valid folder name" otherwise); then all five settings are
// written, the numbers as decimal text. The caller applies them to the project.
//
// Controls are named "Remote.<key>", and "Remote.Browse".
// Thread safety: main thread only.
class TDlgRemoteViewing : public QDialog
{
    Q_OBJECT

public:
    TDlgRemoteViewing(QWidget* parent, TOptionsList& globals);
    void accept() override;

private:
    TOptionsList& globals_;
    QCheckBox* webServer_ = nullptr;
    QSpinBox* port_ = nullptr;
    QCheckBox* statisReports_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QSpinBox* interval_ = nullptr;
};

// Shows the dialog and answers true when its settings were written.
bool ShowRemoteViewing(QWidget* parent, TOptionsList& globals);

} // namespace wardlark
