#pragma once

#include "project/unitDataFolders.h"
#include "project/unitInstanceHandOver.h"

#include <memory>

#include <string>
#include <vector>

namespace wardlark
{

// The monitoring program as one object: it sets up the process-wide services in the fixed
// start-up order (crash trace, data folders, application log with its banner, keypoints,
// settings), runs the project on the core's own loop until SIGTERM or SIGINT, and takes
// everything down in reverse order.
class TApplication
{
public:
    explicit TApplication(std::vector<std::string> arguments);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Runs the program; returns the process exit code.
    int Run();

private:
    // Forms and creates the data folder, claims it for this process (or hands the command line
    // over to the instance that has it), points the log at it and starts keypoints and the
    // settings. Returns false, with the process's exit status in exitCode_, when the program
    // is to end: another user's service owns it, the data folder cannot be made (the user is
    // told why on stderr), or another instance took the hand-over.
    bool SetUp();
    // Claims the data folder for this process; false (exitCode_ set) when another instance
    // holds it, after passing it the arguments and "ShowMainForm".
    bool ClaimInstance();
    // A subcommand of the command line (unitCommandLine.h) on the data folder.
    int RunCommand();
    // The headless program: project, scheduler and workers until a termination signal.
    int RunHeadless();
    // --set-web-password: reads the password of remote viewing from standard input and stores
    // it (scrambled) with its user in the settings of a data folder no instance runs on.
    int SetWebPassword();
#ifdef WARDLARK_DESKTOP
    // The desktop program: the main window over the same project, on Qt's event loop, until
    // Exit or SIGTERM/SIGINT.
    int RunDesktop();
#endif

    std::vector<std::string> arguments_;
    TDataFolders folders_;
    bool setUp_ = false;
    int exitCode_ = 1;
    std::unique_ptr<TInstanceHandOver> handOver_;
};

} // namespace wardlark
