#pragma once

#include <string>

class QWidget;

namespace wardlark
{

// The three message boxes of the desktop interface, all modal, their text not word-wrapped.
// Buttons are given as one text of captions separated by "|"; the first has the focus, and
// Escape or the close box answer with the default answer (the single button, or the second
// of a confirmation).

// Title "Error", one button (as a rule "OK"). Also the validation messages of the dialogs.
void ErrorBox(QWidget* parent, const std::string& text, const std::string& button = "OK");
// Title "Information", one button.
void InformationBox(QWidget* parent, const std::string& text, const std::string& button = "OK");
// Title "Confirm", two buttons; true only when the first was pressed.
bool Confirm(QWidget* parent, const std::string& text, const std::string& buttons = "Yes|No");

} // namespace wardlark
