#pragma once

#include <QString>

#include <initializer_list>
#include <string>
#include <string_view>

class QCheckBox;
class QDialog;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;

namespace wardlark
{

// Small builders shared by the settings dialogs. Controls are named "<page>.<key>" (see
// ControlName) so that a person, and a test, can find each one.
namespace form
{
QString Q(std::string_view text);
std::string S(const QString& text);
QString ControlName(const QString& page, std::string_view key);

// The word-wrapped heading of a dialog or page.
QLabel* Heading(const QString& text, QWidget* parent = nullptr);
QLineEdit* AddLine(QFormLayout* form, const QString& caption, const QString& name, bool password = false,
                   int maxLength = 0);
QSpinBox* AddSpin(QFormLayout* form, const QString& caption, const QString& name, int minimum, int maximum, int value);
QCheckBox* AddCheck(QFormLayout* form, const QString& caption, const QString& name);
// A row of widgets, the first stretching.
QWidget* Row(std::initializer_list<QWidget*> widgets);
// A "..." button named `name`.
QPushButton* BrowseButton(const QString& name);
// The dialog's buttons (`okCaption` and "Cancel"), wired to accept() and reject(), with
// Ctrl+Enter as the confirming button (through accept(), so its checks run) and Escape as
// Cancel.
QDialogButtonBox* OkCancel(QDialog* dialog, const QString& okCaption = QStringLiteral("OK"));
// Keeps `widgets` enabled only while `toggle` is checked.
void EnableWhile(QCheckBox* toggle, std::initializer_list<QWidget*> widgets);
} // namespace form

} // namespace wardlark
