#pragma once

#include <string>

namespace wardlark
{

class TInstanceHandOver;

// What the desktop program needs to start.
struct TDesktopStart
{
    std::string DataFolder;   // with "/"; set up (log, keypoints, settings) by the caller
    std::string SharedFolder; // with "/"
    std::string ProgramPath;  // for the autostart entry
    bool Service = false;     // started by the service: window and tray icon hidden
    // The claimed instance, whose messages from later starts the window takes; may be null.
    TInstanceHandOver* HandOver = nullptr;
};

// The desktop program: the main window over the project on Qt's event loop, until Exit or
// SIGTERM/SIGINT (taken by a thread of its own, after which the window saves its layouts and
// the project shuts down as in the headless program). Returns the process exit code.
//
// Declared here so that the application can start the desktop without depending on it; it is
// defined by the desktop interface (ui/) and exists only in builds with the desktop
// (WARDLARK_DESKTOP). Call it on the process's main thread, once.
int RunDesktopProgram(const TDesktopStart& start);

} // namespace wardlark
