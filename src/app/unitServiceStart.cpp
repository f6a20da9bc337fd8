/*
 * Handles the command-line switches that start the program as a service or install and remove it.
 * NormaliseServiceSwitch rewrites "--service" to kServiceSwitch, so it must run before
 * IsServiceStart, which only compares the first argument with kServiceSwitch. RunServiceCommand
 * opens a service back end and records whether the service existed. It then calls SetRunAsService
 * and turns the result, together with that earlier existence, into a message and an exit status.
 */
#include "app/unitServiceStart.h"

#include "project/unitServiceControl.h"

#include <cstdio>

namespace wardlark
{

void NormaliseServiceSwitch(std::vector<std::string>& arguments)
{
    for (std::string& argument : arguments)
        if (argument == "--service")
            argument = kServiceSwitch;
}

bool IsServiceStart(const std::vector<std::string>& arguments)
{
    return !arguments.empty() && arguments[0] == kServiceSwitch;
}

int RunServiceCommand(const std::vector<std::string>& arguments)
{
    // Any other argument list, including one of the two switches with extra arguments, returns -1
    // so that the caller can handle it as something else.
    if (arguments.size() != 1 || (arguments[0] != "--install-service" && arguments[0] != "--remove-service"))
        return -1;
    const bool on = arguments[0] == "--install-service";
    auto backEnd = OpenServiceBackEnd();
    // Existence is read before the switch, so the messages can tell a fresh install from one
    // already present, and a real removal from nothing to remove.
    const bool existed = backEnd->Exists();
    const TServiceContext context = CurrentServiceContext();
    std::string why;
    const bool done = SetRunAsService(on, *backEnd, context, &why);
    const char* name = kServiceName;
    const std::string how = " (" + backEnd->Name() + ")";
    // An install that failed but still left the service present afterwards is reported as
    // installed but not running.
    if (on && done)
    {
        if (existed)
            std::printf("The service %s%s was installed already; it runs.\n", name, how.c_str());
        else
            std::printf("The service %s%s is installed and runs %s as %s; the data folder is in %s.\n", name,
                        how.c_str(), context.WatchdogPath.c_str(), context.UserName.c_str(),
                        context.UserDataFolder.c_str());
        if (!why.empty())
            std::printf("%s\n", why.c_str());
    }
    else if (on && !existed && backEnd->Exists())
        std::fprintf(stderr, "The service %s%s is installed but does not run: %s\n", name, how.c_str(),
                     why.empty() ? "unknown reason" : why.c_str());
    else if (on)
        std::fprintf(stderr, "The service %s%s could not be %s: %s\n", name, how.c_str(),
                     existed ? "started" : "installed", why.empty() ? "unknown reason" : why.c_str());
    else if (done && existed)
        std::printf("The service %s%s is stopped and removed.\n", name, how.c_str());
    else if (done)
        std::printf("The service %s%s is not installed; nothing to remove.\n", name, how.c_str());
    else
        std::fprintf(stderr, "The service %s%s could not be removed: %s\n", name, how.c_str(),
                     why.empty() ? "unknown reason" : why.c_str());
    std::fflush(stdout);
    // Removing a service that was never installed counts as done and returns 0.
    return done ? 0 : 1;
}

} // namespace wardlark
