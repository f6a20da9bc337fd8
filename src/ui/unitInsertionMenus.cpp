/*
 * Builds the texts offered by the editor's insertion menus, and the menus that insert them.
 * AgentVariableGroups and LogPlaceholders return entries in which a "|" marks where the caret
 * goes. MakeInsertionMenu turns a flat list or a grouped list into QMenu actions, and each action
 * calls InsertAtCaret on the target edit when triggered. InsertAtCaret removes the "|", inserts
 * the rest and moves the caret back by the number of characters that followed the mark. Grouped
 * menus show captions without the "|"; flat menus show each entry unchanged.
 */
#include "ui/unitInsertionMenus.h"

#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCursor>

namespace wardlark
{

namespace
{

// Each use with the Kb, Mb and Gb variants after it.
void AddSized(QStringList& list, const QString& before, const QString& key, const QString& after)
{
    // The empty suffix comes first, so each key gives four entries. For example, key "Total"
    // between "Memory[" and "]|" gives "Memory[Total]|", "Memory[TotalKb]|", "Memory[TotalMb]|"
    // and "Memory[TotalGb]|".
    for (const char* suffix : {"", "Kb", "Mb", "Gb"})
        list << before + key + QLatin1String(suffix) + after;
}

} // namespace

std::vector<std::pair<QString, QStringList>> AgentVariableGroups()
{
    // Four CPU entries, each with its caret after the closing bracket.
    QStringList cpu;
    for (const char* key : {"NumberOfProcessors", "CurLoad", "AvgLoad", "MaxLoad"})
        cpu << QStringLiteral("CPU[%1]|").arg(QLatin1String(key));
    QStringList memory;
    // Six keys with four sizes each give 24 memory entries.
    for (const char* key : {"Total", "Avail", "TotalPageFile", "AvailPageFile", "TotalVirtual", "AvailVirtual"})
        AddSized(memory, QStringLiteral("Memory["), QLatin1String(key), QStringLiteral("]|"));
    // The caret goes inside the brackets, where the disk is typed. The two AddSized calls below
    // add eight more, for 11 disk entries.
    QStringList disk{QStringLiteral("Disk[|]"), QStringLiteral("Disk[|, Type]"), QStringLiteral("Disk[|, GUID]")};
    AddSized(disk, QStringLiteral("Disk[\"|\", "), QStringLiteral("Total"), QStringLiteral("]"));
    AddSized(disk, QStringLiteral("Disk[\"|\", "), QStringLiteral("Avail"), QStringLiteral("]"));
    QStringList os;
    for (const char* key : {"Platform", "MajorVersion", "MinorVersion", "BuildNumber", "CSD"})
        os << QStringLiteral("OS[%1]|").arg(QLatin1String(key));
    // The file group has 1 + 4 + 3 = 8 entries, and the process group below has 1 + 3 + 16 = 20.
    QStringList file{QStringLiteral("File[\"|\"]")};
    AddSized(file, QStringLiteral("File[\"|\", "), QStringLiteral("Size"), QStringLiteral("]"));
    for (const char* key : {"Date", "Time", "DateTime"})
        file << QStringLiteral("File[\"|\", %1]").arg(QLatin1String(key));
    QStringList process{QStringLiteral("Process[\"|\"]")};
    for (const char* key : {"CurLoad", "AvgLoad", "MaxLoad"})
        process << QStringLiteral("Process[\"|\", %1]").arg(QLatin1String(key));
    for (const char* key : {"Memory", "MemoryPeak", "PageFile", "PageFilePeak"})
        AddSized(process, QStringLiteral("Process[\"|\", "), QLatin1String(key), QStringLiteral("]"));
    // The groups appear as sub-menus in this order: 4 + 24 + 11 + 5 + 8 + 20 + 1 + 1 = 74 entries.
    return {{QStringLiteral("CPU"), cpu},
            {QStringLiteral("Memory"), memory},
            {QStringLiteral("Disk"), disk},
            {QStringLiteral("OS"), os},
            {QStringLiteral("File"), file},
            {QStringLiteral("Process"), process},
            {QStringLiteral("Registry"), {QStringLiteral("Registry[\"|\"]")}},
            {QStringLiteral("Service"), {QStringLiteral("Service[\"|\"]")}}};
}

QStringList LogPlaceholders()
{
    QStringList list;
    // Each name is wrapped in double braces, so "Date" becomes "{{Date}}". These entries have no
    // "|", so the caret ends after the inserted text.
    for (const char* name :
         {"DateTime", "Date", "Time", "Year", "Month", "Day", "Hour", "Minute", "Second", "DayOfYear", "WeekOfYear",
          "MonitorType", "MonitorName", "ResponseTime", "Status", "Verdict"})
        list << QStringLiteral("{{%1}}").arg(QLatin1String(name));
    return list;
}

void InsertAtCaret(QWidget* edit, const QString& entry)
{
    // For "Registry[\"|\"]", the mark is at index 10. The text without it has 12 characters, so
    // back is 2 and the caret lands between the quotes.
    const qsizetype mark = entry.indexOf(QLatin1Char('|'));
    QString text = entry;
    if (mark >= 0)
        text.remove(mark, 1);
    // With no mark, back is 0 and the caret stays at the end of the insertion.
    const int back = static_cast<int>(mark >= 0 ? text.size() - mark : 0);
    if (auto* line = qobject_cast<QLineEdit*>(edit))
    {
        line->insert(text); // replaces the selection
        // After insert() the caret sits just after the new text, so stepping back by `back` lands
        // where the "|" was.
        line->setCursorPosition(line->cursorPosition() - back);
        line->setFocus();
    }
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(edit))
    {
        // textCursor() returns a copy, so the moved cursor must be set back on the edit below.
        QTextCursor cursor = plain->textCursor();
        cursor.insertText(text);
        // setPosition without KeepAnchor leaves no selection, only a bare caret.
        cursor.setPosition(cursor.position() - back);
        plain->setTextCursor(cursor);
        plain->setFocus();
    }
}

QMenu* MakeInsertionMenu(QWidget* parent, QWidget* edit, const QStringList& entries)
{
    auto* menu = new QMenu(parent);
    // The edit is the connection's context, so the connection goes away when the edit is
    // destroyed. The lambda holds its own copy of the entry.
    for (const QString& entry : entries)
        QObject::connect(menu->addAction(entry), &QAction::triggered, edit,
                         [edit, entry] { InsertAtCaret(edit, entry); });
    return menu;
}

QMenu* MakeInsertionMenu(QWidget* parent, QWidget* edit, const std::vector<std::pair<QString, QStringList>>& groups)
{
    auto* menu = new QMenu(parent);
    for (const auto& [group, entries] : groups)
    {
        QMenu* sub = menu->addMenu(group);
        for (const QString& entry : entries)
        {
            // Only the caption loses the "|". The action still inserts the full entry, so the
            // caret mark still applies.
            QString caption = entry;
            caption.remove(QLatin1Char('|'));
            QObject::connect(sub->addAction(caption), &QAction::triggered, edit,
                             [edit, entry] { InsertAtCaret(edit, entry); });
        }
    }
    return menu;
}

} // namespace wardlark
