#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class QMenu;
class QWidget;

namespace wardlark
{

// The texts the editor's insertion menus offer. A "|" in an entry marks where the caret goes
// after the insertion and is itself removed.
//
// The agent variables, grouped "CPU", "Memory", "Disk", "OS", "File", "Process", "Registry",
// "Service" (74 entries in all).
std::vector<std::pair<QString, QStringList>> AgentVariableGroups();
// The placeholders of log file names and log templates.
QStringList LogPlaceholders();

// Inserts `entry` into `edit` (a QLineEdit or a QPlainTextEdit) at the caret, replacing the
// selection; the caret goes where the entry's "|" was (which is not inserted), or after the
// inserted text when it has none; the focus returns to the edit. Other widgets are left alone.
void InsertAtCaret(QWidget* edit, const QString& entry);

// A menu whose entries insert their text into `edit` (InsertAtCaret). Flat for `entries`,
// one sub-menu per group for `groups`. The menu belongs to `parent`.
QMenu* MakeInsertionMenu(QWidget* parent, QWidget* edit, const QStringList& entries);
QMenu* MakeInsertionMenu(QWidget* parent, QWidget* edit, const std::vector<std::pair<QString, QStringList>>& groups);

} // namespace wardlark
