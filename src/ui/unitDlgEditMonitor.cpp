// PLACEHOLDER until the monitor editor's branch is merged; replaced by the real unit then.
#include "ui/unitDlgEditMonitor.h"

#include "config/unitWardlark.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

namespace wardlark
{

bool EditMonitor(QWidget* parent, TProject&, TWardlark& monitor, bool, int, bool)
{
    QDialog dialog(parent);
    dialog.setObjectName("dlgEditMonitor");
    dialog.setWindowTitle("Monitor");
    auto* layout = new QFormLayout(&dialog);
    auto* name = new QLineEdit(QString::fromStdString(monitor.DisplayName), &dialog);
    name->setObjectName("edName");
    auto* host = new QLineEdit(QString::fromStdString(monitor.DisplayHost), &dialog);
    host->setObjectName("edHost");
    auto* interval = new QSpinBox(&dialog);
    interval->setObjectName("edInterval");
    interval->setRange(1, 86400);
    interval->setValue(monitor.Interval / 1000);
    layout->addRow("Name:", name);
    layout->addRow("Host:", host);
    layout->addRow("Interval (s):", interval);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    monitor.DisplayName = name->text().toStdString();
    monitor.DisplayHost = host->text().toStdString();
    monitor.Interval = interval->value() * 1000;
    return true;
}

} // namespace wardlark
