/*
 * Shows modal Qt message boxes with captions split from one "|"-separated text, and answers the
 * index of the pressed button. ErrorBox, InformationBox and Confirm all go through ShowBox,
 * differing only in title, icon and escape index.
 */
#include "ui/unitMessageBoxes.h"

#include "support/unitTextRoutines.h"

#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace wardlark
{

namespace
{

// Shows the box and answers the index of the button pressed (the escape button's index for
// Escape and the close box).
int ShowBox(QWidget* parent, const char* title, QMessageBox::Icon icon, const std::string& text,
            const std::string& buttons, int escapeIndex)
{
    QMessageBox box(icon, title, QString::fromStdString(text), QMessageBox::NoButton, parent);
    box.setObjectName("MessageBox");
    // Plain text format, so markup-like characters in the message are shown as typed.
    box.setTextFormat(Qt::PlainText);
    std::vector<QPushButton*> added;
    const int count = FieldCount(buttons, '|');
    for (int i = 0; i < count; ++i)
        added.push_back(box.addButton(QString::fromStdString(Field(buttons, i, '|')), QMessageBox::ActionRole));
    // Falls back to one "OK" button when the caption text yielded none, so front() and the escape
    // lookup below always have a button.
    if (added.empty())
        added.push_back(box.addButton("OK", QMessageBox::ActionRole));
    box.setDefaultButton(added.front());
    // The escape index is clamped to the last button, so Confirm given a single caption maps
    // Escape to that button.
    box.setEscapeButton(added[static_cast<size_t>(std::min<int>(escapeIndex, static_cast<int>(added.size()) - 1))]);
    box.exec();
    for (size_t i = 0; i < added.size(); ++i)
        if (box.clickedButton() == added[i])
            return static_cast<int>(i);
    // Reached only when the pressed button is none of those added; the escape index is then
    // answered as given, unclamped.
    return escapeIndex;
}

} // namespace

void ErrorBox(QWidget* parent, const std::string& text, const std::string& button)
{
    ShowBox(parent, "Error", QMessageBox::Critical, text, button, 0);
}

void InformationBox(QWidget* parent, const std::string& text, const std::string& button)
{
    ShowBox(parent, "Information", QMessageBox::Information, text, button, 0);
}

bool Confirm(QWidget* parent, const std::string& text, const std::string& buttons)
{
    // Escape index 1 makes Escape and the close box answer false with the default "Yes|No".
    return ShowBox(parent, "Confirm", QMessageBox::Question, text, buttons, 1) == 0;
}

} // namespace wardlark
