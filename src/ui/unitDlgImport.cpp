/*
 * Builds a modal dialog that reads a source file into memory, parses it with a user-written
 * template through ParseMonitorImport and previews the monitors found. Loading a file and editing
 * the template both restart one single-shot timer, so a parse runs once, kImportParseDelayMs after
 * the latest change. The dialog's shared state is source_, fileMessage_ and result_: LoadFile
 * fills the first two, Parse replaces result_, and ShowPreview combines all three into the preview
 * text and the status line. accept runs any pending parse before judging the count, so OK never
 * hands over results older than the template, and ImportMonitors moves the parsed monitors out
 * after acceptance.
 */
#include "ui/unitDlgImport.h"

#include "ui/unitIcons.h"
#include "ui/unitInsertionMenus.h"
#include "ui/unitMessageBoxes.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace wardlark
{

TDlgImport::TDlgImport(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgImport"));
    setWindowTitle(QStringLiteral("Import Monitors"));
    setWindowIcon(AppIcon(QStringLiteral("add")));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(
        QStringLiteral("Choose a file that lists your servers (a host list, a web page, a CSV file) and write a "
                       "template: literal text in lower case around the placeholders of the \"+\" menu. The "
                       "preview shows the monitors that will be created."),
        this);
    heading->setWordWrap(true);
    layout->addWidget(heading);

    auto* form = new QFormLayout;
    auto* fileRow = new QHBoxLayout;
    file_ = new QLineEdit(this);
    file_->setObjectName(QStringLiteral("File"));
    file_->setReadOnly(true);
    browse_ = new QToolButton(this);
    browse_->setObjectName(QStringLiteral("Browse"));
    browse_->setText(QStringLiteral("..."));
    browse_->setToolTip(QStringLiteral("Choose the file to import"));
    connect(browse_, &QToolButton::clicked, this, &TDlgImport::ChooseFile);
    fileRow->addWidget(file_, 1);
    fileRow->addWidget(browse_);
    form->addRow(QStringLiteral("Source File:"), fileRow);

    auto* templateRow = new QHBoxLayout;
    template_ = new QPlainTextEdit(this);
    template_->setObjectName(QStringLiteral("Template"));
    template_->setToolTip(QStringLiteral("The parsing template, for example href=\"{{HTTP URL}}\""));
    template_->setMaximumHeight(90);
    placeholders_ = new QToolButton(this);
    placeholders_->setObjectName(QStringLiteral("Placeholders"));
    placeholders_->setIcon(AppIcon(QStringLiteral("add")));
    placeholders_->setText(QStringLiteral("+"));
    placeholders_->setToolTip(QStringLiteral("Insert a placeholder"));
    placeholders_->setPopupMode(QToolButton::InstantPopup);
    // Null entries in the placeholder table are dropped; each group becomes a title with its list
    // of strings, the form MakeInsertionMenu takes.
    std::vector<std::pair<QString, QStringList>> groups;
    for (const auto& [group, entries] : kImportPlaceholderGroups)
    {
        QStringList list;
        for (const char* entry : entries)
            if (entry != nullptr)
                list << QLatin1String(entry);
        groups.emplace_back(QLatin1String(group), list);
    }
    QMenu* menu = MakeInsertionMenu(placeholders_, template_, groups);
    menu->setObjectName(QStringLiteral("PlaceholderMenu"));
    placeholders_->setMenu(menu);
    templateRow->addWidget(template_, 1);
    templateRow->addWidget(placeholders_, 0, Qt::AlignTop);
    form->addRow(QStringLiteral("Template:"), templateRow);
    layout->addLayout(form);

    preview_ = new QPlainTextEdit(this);
    preview_->setObjectName(QStringLiteral("Preview"));
    preview_->setReadOnly(true);
    preview_->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(preview_, 1);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("Status"));
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TDlgImport::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TDlgImport::reject);
    layout->addWidget(buttons);
    // Both the main Return key and the keypad Enter key are bound, and both go through accept, so
    // they get the same pending-parse and confirmation steps as the OK button.
    for (QKeySequence keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &TDlgImport::accept);

    delay_ = new QTimer(this);
    delay_->setSingleShot(true);
    delay_->setInterval(kImportParseDelayMs);
    connect(delay_, &QTimer::timeout, this, &TDlgImport::Parse);
    // Every edit restarts the single-shot timer, so steady typing keeps postponing the parse until
    // a pause of kImportParseDelayMs.
    connect(template_, &QPlainTextEdit::textChanged, delay_, qOverload<>(&QTimer::start));
    resize(640, 520);
}

void TDlgImport::ChooseFile()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Import Monitors"), QString(),
                                                      QStringLiteral("All Files (*)"));
    if (!path.isEmpty())
        LoadFile(path);
}

bool TDlgImport::LoadFile(const QString& path)
{
    file_->setText(path);
    // The source and message are cleared before anything can fail, so a failed load leaves an
    // empty source; the timer is started on every outcome, so the preview is rebuilt from whatever
    // the source now is.
    source_.clear();
    fileMessage_.clear();
    delay_->start();
    QFile file(path);
    const QFileInfo info(path);
    // The size is checked before opening, so an oversized file is refused without being read; with
    // the 64 MB limit, kImportFileLimit >> 20 puts 64 in the message.
    if (info.isFile() && info.size() > kImportFileLimit)
    {
        fileMessage_ = QStringLiteral("The file is larger than %1 MB and was not read.").arg(kImportFileLimit >> 20);
        status_->setText(fileMessage_);
        return false;
    }
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
    {
        fileMessage_ = QStringLiteral("The file cannot be read: %1").arg(file.errorString());
        status_->setText(fileMessage_);
        return false;
    }
    // One byte more than the limit is requested, so a file that grew past the limit after the size
    // check is caught: 64 MiB + 1 bytes read means too large. An empty read counts as a failure
    // only when the device reports an error, so an empty file is accepted as "0 bytes read.".
    const QByteArray bytes = file.read(kImportFileLimit + 1);
    if (bytes.size() > kImportFileLimit || (bytes.isEmpty() && file.error() != QFileDevice::NoError))
    {
        fileMessage_ = QStringLiteral("The file cannot be read: %1").arg(file.errorString());
        status_->setText(fileMessage_);
        return false;
    }
    // The bytes are kept as they are, with no decoding; the parser receives them unchanged.
    source_.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    fileMessage_ = QStringLiteral("%1 bytes read.").arg(bytes.size());
    status_->setText(fileMessage_);
    return true;
}

bool TDlgImport::ParsePending() const
{
    return delay_->isActive();
}

void TDlgImport::Parse()
{
    // Stopping the timer makes a direct call, as from accept, cancel the queued parse, so the same
    // input is not parsed twice.
    delay_->stop();
    result_ = ParseMonitorImport(source_, template_->toPlainText().toStdString());
    ShowPreview();
}

void TDlgImport::ShowPreview()
{
    preview_->clear();
    // A base colour with lightness below 128 counts as a dark theme, and lighter text colours are
    // chosen so the preview stays readable.
    const bool dark = preview_->palette().color(QPalette::Base).lightness() < 128;
    const QColor setting = dark ? QColor(0x88, 0xAA, 0xFF) : QColor(0x00, 0x00, 0x99);
    const QColor heading = dark ? QColor(0xAA, 0xAA, 0xAA) : QColor(0x4C, 0x4C, 0x4C);
    QTextCharFormat settingFormat;
    settingFormat.setForeground(setting);
    QTextCharFormat headingFormat;
    headingFormat.setForeground(heading);
    headingFormat.setFontWeight(QFont::Bold);
    QTextCursor cursor(preview_->document());
    cursor.beginEditBlock();
    size_t shown = 0;
    bool first = true;
    for (const TImportLine& line : result_.Preview)
    {
        // A heading starts a monitor's lines, so the loop stops at the heading after the first
        // kImportPreviewMonitors ones and shows exactly that many monitors; lines before the first
        // heading are always shown.
        if (line.Kind == kImportLineHeading && ++shown > kImportPreviewMonitors)
            break;
        // A new block is inserted only between lines, so the preview has no empty first line.
        if (!first)
            cursor.insertBlock();
        first = false;
        cursor.insertText(QString::fromStdString(line.Text),
                          line.Kind == kImportLineHeading ? headingFormat : settingFormat);
    }
    cursor.endEditBlock();
    const size_t count = result_.Monitors.size();
    // For example, 1500 monitors found with 3 entries skipped after reading a file gives "N bytes
    // read. 1500 monitor(s) found, the first 1000 shown, 3 entr(ies) skipped." followed by the
    // parser's message, if it has one.
    QString status = fileMessage_.isEmpty() ? QString() : fileMessage_ + QLatin1Char(' ');
    status += QStringLiteral("%1 monitor(s) found").arg(count);
    if (count > kImportPreviewMonitors)
        status += QStringLiteral(", the first %1 shown").arg(kImportPreviewMonitors);
    if (result_.Skipped > 0)
        status += QStringLiteral(", %1 entr(ies) skipped").arg(result_.Skipped);
    status += QLatin1Char('.');
    if (!result_.Message.empty())
        status += QLatin1Char(' ') + QString::fromStdString(result_.Message);
    status_->setText(status);
    // Clearing and refilling leave the cursor at the end; moving it to the start scrolls the
    // preview back to the top.
    preview_->moveCursor(QTextCursor::Start);
}

QString TDlgImport::StatusText() const
{
    return status_->text();
}

void TDlgImport::accept()
{
    // A change still waiting on the timer is parsed now, so the count and the monitors match the
    // current file and template.
    if (ParsePending())
        Parse();
    const size_t count = result_.Monitors.size();
    // From kImportQuestionCount monitors on, the user is asked; answering no returns without
    // accepting, and the dialog stays open.
    if (count >= kImportQuestionCount &&
        !Confirm(this, std::to_string(count) + " monitors will be added. Do you wish to continue?"))
        return;
    QDialog::accept();
}

bool ImportMonitors(QWidget* parent, std::vector<std::unique_ptr<TWardlark>>& monitors)
{
    // The dialog lives on the stack, so TakeMonitors must move the monitors out of result_ before
    // it is destroyed at the end of the function.
    TDlgImport dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    monitors = dialog.TakeMonitors();
    return true;
}

} // namespace wardlark
