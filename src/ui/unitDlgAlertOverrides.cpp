/*
 * Three modal dialogs let one monitor override the program's sound, e-mail and launch alert
 * settings, each working directly on a TOptionsList passed by reference. Each constructor builds a
 * heading, a form and OK/Cancel through Frame, names its controls "<page>.<key>", and only then
 * fills them from the list. accept() writes the keys back and closes, so Cancel leaves the list
 * untouched. The e-mail and launch dialogs keep few pointers and find their controls again by
 * object name in accept(), so each name must be unique in its dialog.
 */
#include "ui/unitDlgAlertOverrides.h"

#include "config/unitMonitorOptions.h"
#include "config/unitOptionsList.h"
#include "project/unitSoundFiles.h"
#include "ui/unitFormParts.h"
#include "ui/unitMessageBoxes.h"
#include "ui/unitSoundSettingsBox.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace wardlark
{

using form::AddCheck;
using form::AddLine;
using form::ControlName;
using form::Q;
using form::S;

namespace
{

// Length limits handed to AddLine: the first for the sender and recipient boxes, the second for
// the two launch-file boxes.
constexpr int kMaxAddressLength = 256;
constexpr int kMaxLaunchFileLength = 255;

// Heading, a form and the buttons; answers the form.
QFormLayout* Frame(QDialog* dialog, const char* title, const char* heading)
{
    dialog->setWindowTitle(QLatin1String(title));
    dialog->setMinimumWidth(460);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(form::Heading(QLatin1String(heading), dialog));
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // Stretch factor 1 gives the form all spare height, so the heading stays on top and the
    // buttons at the bottom as the dialog grows.
    layout->addLayout(form, 1);
    layout->addWidget(form::OkCancel(dialog));
    // The returned form already sits in the dialog's layout; callers only add rows to it.
    return form;
}

} // namespace

// --- sound ---------------------------------------------------------------------------------

TDlgSoundOverride::TDlgSoundOverride(QWidget* parent, TOptionsList& options, const std::string& dataFolder)
    : QDialog(parent), options_(options), sounds_(std::make_unique<TKnownSounds>(dataFolder))
{
    setObjectName(QStringLiteral("dlgSoundOverride"));
    // The known sounds are loaded before the settings box is built on them; the unique_ptr member
    // keeps them alive as long as the dialog, and so as long as the box.
    sounds_->Load();
    QFormLayout* form = Frame(this, "Override Sound Settings",
                              "This dialog allows you to override the sound notification settings for the current "
                              "monitor. The default settings can be specified in the program's preferences.");
    override_ = AddCheck(form, QStringLiteral("Override the sound settings"),
                         ControlName(QStringLiteral("Sound"), mo::kOverrideSound));
    // The "Sound." prefix gives the box's own controls names such as "Sound.File", in the same
    // "<page>.<key>" scheme.
    box_ = new TSoundSettingsBox(*sounds_, QStringLiteral("Sound."), this);
    form->addRow(box_);
    form::EnableWhile(override_, {box_});
    override_->setChecked(options_.ReadBool(mo::kOverrideSound));
    // The stored text is parsed into a TSoundSetting for the box; accept() turns the box's result
    // back into the same text with Format().
    box_->Load(TSoundSetting::Parse(options_.ReadString(mo::kSound)));
}

// Defined here rather than in the header because the unique_ptr's deleter needs TKnownSounds to be
// a complete type, which only this file includes.
TDlgSoundOverride::~TDlgSoundOverride() = default;

void TDlgSoundOverride::accept()
{
    // Both keys are written whether or not the override is ticked, so values under an unticked box
    // survive until it is ticked again.
    options_.WriteBool(mo::kOverrideSound, override_->isChecked());
    options_.WriteString(mo::kSound, box_->Save().Format());
    QDialog::accept();
}

// --- e-mail --------------------------------------------------------------------------------

TDlgEmailOverride::TDlgEmailOverride(QWidget* parent, TOptionsList& options) : QDialog(parent), options_(options)
{
    setObjectName(QStringLiteral("dlgEmailOverride"));
    QFormLayout* form = Frame(this, "Override E-Mail Settings",
                              "This dialog allows you to override some of the e-mail settings for the current "
                              "monitor. The default settings can be specified in the program's preferences.");
    const QString page = QStringLiteral("Mail");
    auto* server =
        AddCheck(form, QStringLiteral("Override the SMTP server settings"), ControlName(page, mo::kOverrideSMTPServer));
    server->setToolTip(QStringLiteral("Specify the SMTP server settings you wish to use to send the e-mail alerts."));
    auto* host = AddLine(form, QStringLiteral("Host:"), ControlName(page, mo::kSMTPHost));
    auto* port = form::AddSpin(form, QStringLiteral("Port:"), ControlName(page, mo::kSMTPPort), 1, 65535, 25);
    auto* user = AddLine(form, QStringLiteral("Username:"), ControlName(page, mo::kSMTPUser));
    auto* password = AddLine(form, QStringLiteral("Password:"), ControlName(page, mo::kSMTPPass), true);
    auto* ssl = AddCheck(form, QStringLiteral("Use SSL/TLS"), ControlName(page, mo::kSMTPSSL));
    auto* shortMessage = AddCheck(form, QStringLiteral("Short Message"), ControlName(page, mo::kShortMessage));
    // One tick enables all six server controls together; the sender and recipient each get their
    // own tick below.
    form::EnableWhile(server, {host, port, user, password, ssl, shortMessage});
    overrideSender_ =
        AddCheck(form, QStringLiteral("Override the sender's e-mail address"), ControlName(page, mo::kOverrideSender));
    sender_ = AddLine(form, QString(), ControlName(page, mo::kSender), false, kMaxAddressLength);
    form->addRow(sender_);
    overrideRecipient_ = AddCheck(form, QStringLiteral("Override the recipient's e-mail address"),
                                  ControlName(page, mo::kOverrideRecipient));
    recipient_ = AddLine(form, QString(), ControlName(page, mo::kRecipient), false, kMaxAddressLength);
    form->addRow(recipient_);
    form::EnableWhile(overrideSender_, {sender_});
    form::EnableWhile(overrideRecipient_, {recipient_});

    // Controls are filled only after every row exists, each key read with the reader that matches
    // how accept() writes it.
    server->setChecked(options_.ReadBool(mo::kOverrideSMTPServer));
    host->setText(Q(options_.ReadString(mo::kSMTPHost)));
    // A missing or unreadable port comes back as 25, the same value the spin box starts with.
    port->setValue(options_.ReadInteger(mo::kSMTPPort, 25));
    user->setText(Q(options_.ReadString(mo::kSMTPUser)));
    // ReadPassword undoes the scrambling that WritePassword applies in accept().
    password->setText(Q(options_.ReadPassword(mo::kSMTPPass)));
    ssl->setChecked(options_.ReadBool(mo::kSMTPSSL));
    shortMessage->setChecked(options_.ReadBool(mo::kShortMessage));
    overrideSender_->setChecked(options_.ReadBool(mo::kOverrideSender));
    sender_->setText(Q(options_.ReadString(mo::kSender)));
    overrideRecipient_->setChecked(options_.ReadBool(mo::kOverrideRecipient));
    recipient_->setText(Q(options_.ReadString(mo::kRecipient)));
}

// Validation runs first; nothing is written unless both checks pass.
void TDlgEmailOverride::accept()
{
    // The boxes are not trimmed: a blank is an address the user typed.
    for (auto [check, box, message] :
         {std::tuple{overrideSender_, sender_, "Please specify the sender's e-mail address"},
          std::tuple{overrideRecipient_, recipient_, "Please specify the recipient's e-mail address"}})
        if (check->isChecked() && box->text().isEmpty())
        {
            // On failure the message shows, the offending box gets focus with its text selected,
            // and returning without QDialog::accept keeps the dialog open. A failing sender stops
            // the loop before the recipient is checked.
            ErrorBox(this, message);
            box->setFocus();
            box->selectAll();
            return;
        }
    const QString page = QStringLiteral("Mail");
    // The server controls are constructor locals, so they are found again among the dialog's
    // children by their "Mail.<key>" object names.
    auto check = [&](std::string_view key) { return findChild<QCheckBox*>(ControlName(page, key))->isChecked(); };
    auto text = [&](std::string_view key) { return S(findChild<QLineEdit*>(ControlName(page, key))->text()); };
    options_.WriteBool(mo::kOverrideSMTPServer, check(mo::kOverrideSMTPServer));
    options_.WriteString(mo::kSMTPHost, text(mo::kSMTPHost));
    // The port is looked up as a QSpinBox and stored as an integer, unlike the text fields.
    options_.WriteInteger(mo::kSMTPPort, findChild<QSpinBox*>(ControlName(page, mo::kSMTPPort))->value());
    options_.WriteString(mo::kSMTPUser, text(mo::kSMTPUser));
    options_.WritePassword(mo::kSMTPPass, text(mo::kSMTPPass));
    options_.WriteBool(mo::kSMTPSSL, check(mo::kSMTPSSL));
    options_.WriteBool(mo::kShortMessage, check(mo::kShortMessage));
    // The sender and recipient controls are members and are read directly.
    options_.WriteBool(mo::kOverrideSender, overrideSender_->isChecked());
    options_.WriteString(mo::kSender, S(sender_->text()));
    options_.WriteBool(mo::kOverrideRecipient, overrideRecipient_->isChecked());
    options_.WriteString(mo::kRecipient, S(recipient_->text()));
    QDialog::accept();
}

// --- launch --------------------------------------------------------------------------------

TDlgLaunchOverride::TDlgLaunchOverride(QWidget* parent, TOptionsList& options) : QDialog(parent), options_(options)
{
    setObjectName(QStringLiteral("dlgLaunchOverride"));
    QFormLayout* form = Frame(this, "Override Launch Settings",
                              "Specify the applications, files or URLs you wish to be launched on monitor failure and "
                              "restore. The default settings can be specified in the program's preferences.");
    const QString page = QStringLiteral("Launch");
    auto* launch =
        AddCheck(form, QStringLiteral("Override the launch settings"), ControlName(page, mo::kOverrideLaunch));
    auto* onFailure =
        AddCheck(form, QStringLiteral("Launch an application on failure"), ControlName(page, mo::kLaunchOnFailure));
    auto* failureFile =
        AddLine(form, QString(), ControlName(page, mo::kLaunchOnFailureFilename), false, kMaxLaunchFileLength);
    failureFile->setToolTip(QStringLiteral("Specify an application, file or URL to launch on monitor failure."));
    form->addRow(failureFile);
    auto* onRestore =
        AddCheck(form, QStringLiteral("Launch an application on restore"), ControlName(page, mo::kLaunchOnRestore));
    auto* restoreFile =
        AddLine(form, QString(), ControlName(page, mo::kLaunchOnRestoreFilename), false, kMaxLaunchFileLength);
    restoreFile->setToolTip(QStringLiteral("Specify an application, file or URL to launch on monitor restore."));
    form->addRow(restoreFile);
    form::EnableWhile(launch, {onFailure, failureFile, onRestore, restoreFile});

    launch->setChecked(options_.ReadBool(mo::kOverrideLaunch));
    onFailure->setChecked(options_.ReadBool(mo::kLaunchOnFailure));
    failureFile->setText(Q(options_.ReadString(mo::kLaunchOnFailureFilename)));
    onRestore->setChecked(options_.ReadBool(mo::kLaunchOnRestore));
    restoreFile->setText(Q(options_.ReadString(mo::kLaunchOnRestoreFilename)));
}

void TDlgLaunchOverride::accept()
{
    const QString page = QStringLiteral("Launch");
    // All launch controls are constructor locals: the three ticks, then the two file boxes, are
    // found again by "Launch.<key>" and written whatever the ticks say.
    for (std::string_view key : {mo::kOverrideLaunch, mo::kLaunchOnFailure, mo::kLaunchOnRestore})
        options_.WriteBool(key, findChild<QCheckBox*>(ControlName(page, key))->isChecked());
    for (std::string_view key : {mo::kLaunchOnFailureFilename, mo::kLaunchOnRestoreFilename})
        options_.WriteString(key, S(findChild<QLineEdit*>(ControlName(page, key))->text()));
    QDialog::accept();
}

bool ShowSoundOverride(QWidget* parent, TOptionsList& options, const std::string& dataFolder)
{
    // Each Show function builds its dialog on the stack, so it is destroyed when exec() returns;
    // `options` must outlive the call, and the result is true only for OK.
    TDlgSoundOverride dialog(parent, options, dataFolder);
    return dialog.exec() == QDialog::Accepted;
}

bool ShowEmailOverride(QWidget* parent, TOptionsList& options)
{
    TDlgEmailOverride dialog(parent, options);
    return dialog.exec() == QDialog::Accepted;
}

bool ShowLaunchOverride(QWidget* parent, TOptionsList& options)
{
    TDlgLaunchOverride dialog(parent, options);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace wardlark
