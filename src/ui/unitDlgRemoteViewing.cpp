/*
 * Builds a modal dialog that edits the remote-viewing options kept in a TOptionsList: an embedded
 * web server with its port, and periodically generated static pages with their folder and
 * interval. The constructor lays out every control, ties each option's fields to its checkbox and
 * only then fills the controls from the list. accept checks the folder first and writes the values
 * back only when that check passes. ShowRemoteViewing runs the dialog modally and reports whether
 * it was confirmed.
 */
#include "ui/unitDlgRemoteViewing.h"

#include "config/unitGlobalSettings.h"
#include "support/unitSystem.h"
#include "ui/unitFormParts.h"
#include "ui/unitMessageBoxes.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace wardlark
{

using form::ControlName;
using form::Q;
using form::S;

// All controls are created before the reads at the end of the constructor, because each stored
// value is put straight into its widget.
TDlgRemoteViewing::TDlgRemoteViewing(QWidget* parent, TOptionsList& globals) : QDialog(parent), globals_(globals)
{
    setObjectName(QStringLiteral("dlgRemoteViewing"));
    setMinimumWidth(480);
    setWindowTitle(QStringLiteral("Remote Viewing"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        form::Heading(QStringLiteral("This feature allows you to review the servers statuses and monitoring statistics "
                                     "from the remote computer using your favorite web-browser."),
                      this));
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->addLayout(form, 1);
    const QString page = QStringLiteral("Remote");

    webServer_ = form::AddCheck(form, QStringLiteral("Enable internal web server"), ControlName(page, gs::kWebServer));
    auto* webHint = form::Heading(
        QStringLiteral("Check this option, if you wish Wardlark to act as a normal web-server and generate the web "
                       "pages on the fly. Use the field below, to enter the port number on which the server should "
                       "listen for the incoming requests."),
        this);
    form->addRow(webHint);
    // The range 1 .. 65535 covers every TCP port; QSpinBox clamps any value set outside it, so a
    // stored number out of range shows as the nearest bound.
    port_ = form::AddSpin(form, QStringLiteral("Port:"), ControlName(page, gs::kWebServerPort), 1, 65535,
                          gs::kDefaultWebServerPort);
    // The port box is enabled only while the web server box is ticked; accept still writes its
    // value when it is disabled.
    form::EnableWhile(webServer_, {port_});

    statisReports_ =
        form::AddCheck(form, QStringLiteral("Generate static HTML pages"), ControlName(page, gs::kStatisReports));
    auto* staticHint = form::Heading(
        QStringLiteral("When this option is checked, Wardlark will periodically generate the static HTML pages and "
                       "place them to the specified folder. This allows you to access this information using any "
                       "external web server or via the shared network."),
        this);
    form->addRow(staticHint);
    folder_ = form::AddLine(form, QString(), ControlName(page, gs::kStatisReportsFolder), false, 255);
    auto* browse = form::BrowseButton(QStringLiteral("Remote.Browse"));
    connect(browse, &QPushButton::clicked, this,
            [this]
            {
                // The picker starts at the folder already typed; a cancelled picker returns an
                // empty string, so the field keeps its old text.
                const QString folder =
                    QFileDialog::getExistingDirectory(this, QStringLiteral("Destination folder"), folder_->text());
                if (!folder.isEmpty())
                    folder_->setText(folder);
            });
    form->addRow(QStringLiteral("Destination folder:"), form::Row({folder_, browse}));
    interval_ = form::AddSpin(form, QStringLiteral("Pages generation interval (in seconds):"),
                              ControlName(page, gs::kStatisReportsInterval), 1, 1000000, 600);
    // The browse button follows the static pages box together with the folder and interval, so no
    // folder can be picked while static pages are off.
    form::EnableWhile(statisReports_, {folder_, browse, interval_});
    layout->addWidget(form::OkCancel(this));

    webServer_->setChecked(globals_.ReadBool(gs::kWebServer));
    // A missing or broken port shows the port the server really uses, so that confirming the
    // dialog unchanged never moves the server (to a port below 1024 that an ordinary user
    // cannot listen on).
    port_->setValue(WebServerPort(globals_));
    statisReports_->setChecked(globals_.ReadBool(gs::kStatisReports));
    folder_->setText(Q(globals_.ReadString(gs::kStatisReportsFolder)));
    interval_->setValue(globals_.ReadInteger(gs::kStatisReportsInterval, 600));
}

// The folder is checked only when static pages are on. ForceDirectories creates the folder and its
// parents here, so the folder exists on disk before any setting is written. A blank or uncreatable
// path keeps the dialog open, with focus on the folder field, and writes nothing.
void TDlgRemoteViewing::accept()
{
    if (statisReports_->isChecked())
    {
        const std::string folder = S(folder_->text());
        if (folder.empty() || !ForceDirectories(folder))
        {
            ErrorBox(this, "Please specify a valid folder name");
            folder_->setFocus();
            return;
        }
    }
    // With static pages off, the folder text is still written exactly as typed, even when it is
    // empty.
    globals_.WriteBool(gs::kWebServer, webServer_->isChecked());
    globals_.WriteInteger(gs::kWebServerPort, port_->value());
    globals_.WriteBool(gs::kStatisReports, statisReports_->isChecked());
    globals_.WriteString(gs::kStatisReportsFolder, S(folder_->text()));
    globals_.WriteInteger(gs::kStatisReportsInterval, interval_->value());
    QDialog::accept();
}

bool ShowRemoteViewing(QWidget* parent, TOptionsList& globals)
{
    // The dialog lives on this stack frame, so the caller sees the edited values only through
    // globals.
    TDlgRemoteViewing dialog(parent, globals);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace wardlark
