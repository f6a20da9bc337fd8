// PLACEHOLDER until the monitor editor's branch is merged; replaced by the real unit then.
#pragma once

class QWidget;

namespace wardlark
{

class TProject;
class TWardlark;

// Opens the monitor editor on `monitor` (a copy the caller applies after OK). `editing`: an
// existing monitor; `bulk`: 0 single, 1 bulk of one type, 2 bulk of mixed types; `cloning`: a
// clone. True when the user pressed OK.
bool EditMonitor(QWidget* parent, TProject& project, TWardlark& monitor, bool editing, int bulk, bool cloning);

} // namespace wardlark
