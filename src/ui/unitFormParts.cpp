/*
 * Builds the common pieces of the dialogs' forms and converts text between UTF-8 std::string and
 * QString. Every control gets an object name so it can be found by name. The OK/Cancel box and its
 * shortcuts send each confirm through the dialog's accept, so a dialog's override and its checks
 * run for the OK button and for Ctrl+Enter alike.
 */
#include "ui/unitFormParts.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>

#include <vector>

namespace wardlark::form
{

QString Q(std::string_view text)
{
    // Takes the length from the view, so the text needs no terminating null.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string S(const QString& text)
{
    return text.toStdString();
}

QString ControlName(const QString& page, std::string_view key)
{
    // For example, page "General" and key "Name" give "General.Name".
    return page + QLatin1Char('.') + Q(key);
}

QLabel* Heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("Heading"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLineEdit* AddLine(QFormLayout* form, const QString& caption, const QString& name, bool password, int maxLength)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    // With an empty caption the control is only created, and the caller places it; a maxLength of
    // 0 or less keeps QLineEdit's default limit.
    if (!caption.isEmpty())
        form->addRow(caption, edit);
    return edit;
}

QSpinBox* AddSpin(QFormLayout* form, const QString& caption, const QString& name, int minimum, int maximum, int value)
{
    auto* spin = new QSpinBox;
    spin->setObjectName(name);
    // The range is set before the value because setting the value first would clamp it to
    // QSpinBox's default range of 0 .. 99.
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    if (!caption.isEmpty())
        form->addRow(caption, spin);
    return spin;
}

QCheckBox* AddCheck(QFormLayout* form, const QString& caption, const QString& name)
{
    auto* check = new QCheckBox(caption);
    check->setObjectName(name);
    if (form != nullptr)
        form->addRow(check);
    return check;
}

QWidget* Row(std::initializer_list<QWidget*> widgets)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The first widget takes all spare width (stretch 1) and the others keep their size. Zero
    // margins let the row line up with the other fields of the form.
    for (QWidget* widget : widgets)
        layout->addWidget(widget, widget == *widgets.begin() ? 1 : 0);
    return row;
}

QPushButton* BrowseButton(const QString& name)
{
    auto* button = new QPushButton(QStringLiteral("..."));
    button->setObjectName(name);
    // Not auto-default, so focusing this button does not take Enter away from the OK button.
    button->setAutoDefault(false);
    button->setMaximumWidth(32);
    return button;
}

QDialogButtonBox* OkCancel(QDialog* dialog, const QString& okCaption)
{
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->setObjectName(QStringLiteral("Buttons"));
    QPushButton* ok = buttons->addButton(okCaption, QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OK"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("Cancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Ctrl with either the main Return key or the keypad Enter calls accept, just as OK does.
    for (QKeySequence keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)})
        QObject::connect(new QShortcut(keys, dialog), &QShortcut::activated, dialog, &QDialog::accept);
    return buttons;
}

void EnableWhile(QCheckBox* toggle, std::initializer_list<QWidget*> widgets)
{
    // Copied into a vector because the initializer_list's elements end with the call, while the
    // lambda lives on.
    std::vector<QWidget*> list(widgets);
    auto update = [toggle, list]
    {
        for (QWidget* widget : list)
            widget->setEnabled(toggle->isChecked());
    };
    QObject::connect(toggle, &QCheckBox::toggled, toggle, update);
    // Runs once so the widgets start in the state of the check box.
    update();
}

} // namespace wardlark::form
