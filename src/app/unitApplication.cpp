#include "unitApplication.h"

#include "app/unitServiceStart.h"
#include "config/unitGlobalSettings.h"
#include "project/unitControlServer.h"
#include "project/unitDesktopEntry.h"
#include "project/unitExampleMonitors.h"
#include "project/unitManagement.h"
#include "project/unitManagementJson.h"
#include "project/unitProject.h"
#include "project/unitRegistry.h"
#include "project/unitServiceControl.h"
#include "project/unitServiceMode.h"
#include "support/unitDateRoutines.h"
#include "support/unitExceptions.h"
#include "support/unitKeypoint.h"
#include "support/unitLog.h"
#include "support/unitMainThread.h"
#include "support/unitSystem.h"
#include "support/unitSystemInfo.h"
#include "support/unitTextRoutines.h"
#include "unitCommandLine.h"
#include "unitUsage.h"
#include "unitVersion.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace wardlark
{

namespace
{

constexpr int32_t kLogKeepBytes = 262144;
constexpr int32_t kKeypointCapacity = 1000;
constexpr uint32_t kKeypointFlushMs = 300000;

// The longest password --set-web-password takes.
constexpr size_t kMaxWebPasswordBytes = 1024;
constexpr const char* kDefaultWebUser = "admin";

// True for addresses that only this computer can reach.
bool IsLoopbackAddress(const std::string& address)
{
    return address.starts_with("127.") || address == "::1" || SameText(address, "localhost");
}

// Reads one line from standard input without echo when it is a terminal; false at the end of
// input or past kMaxWebPasswordBytes.
bool ReadSecretLine(std::string& line)
{
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal)
    {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fprintf(stderr, "Password for remote viewing: ");
        std::fflush(stderr);
    }
    line.clear();
    bool ended = false;
    int c = 0;
    while ((c = std::getchar()) != EOF)
    {
        if (c == '\n')
        {
            ended = true;
            break;
        }
        if (line.size() >= kMaxWebPasswordBytes)
            break;
        line += static_cast<char>(c);
    }
    if (terminal)
    {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line.size() <= kMaxWebPasswordBytes && (ended || c == EOF);
}

// One line per finished check: time, monitor name, status text, reason, response time.
void PrintCheckLine(const TWardlark& monitor)
{
    std::printf("%s  %s  %s  %s  %d ms\n", FormatDateTime("yyyy-mm-dd hh:nn:ss", Now()).c_str(),
                monitor.DisplayName.c_str(), MonitorStatusText(monitor.Status).c_str(), monitor.Reason.c_str(),
                monitor.ResponseTime);
    std::fflush(stdout);
}

// The address of the pages for the user to open: the bound address, or the loopback one when
// the server listens on every interface.
std::string ViewingHost(const std::string& bindAddress)
{
    if (bindAddress.empty() || bindAddress == "0.0.0.0" || bindAddress == "::")
        return "127.0.0.1";
    if (bindAddress.find(':') != std::string::npos)
        return "[" + bindAddress + "]";
    return bindAddress;
}

#ifdef WARDLARK_DESKTOP
// True when a Unix socket at `path` (an abstract one when it starts with NUL) accepts a
// connection.
bool CanConnectUnix(const std::string& path)
{
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    close(fd);
    return connected;
}

// Whether a desktop can be reached: an X server of DISPLAY (local displays ":N" are probed on
// their socket; remote ones are trusted) or a Wayland compositor of WAYLAND_DISPLAY. Probing
// first keeps Qt from aborting the process when the display named does not answer. A platform
// chosen through QT_QPA_PLATFORM (offscreen, vnc, ...) is taken as it is.
bool DisplayAvailable()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && platform[0] != '\0' && std::string(platform).find("xcb") == std::string::npos &&
        std::string(platform).find("wayland") == std::string::npos)
        return true;
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland != nullptr && wayland[0] != '\0')
    {
        std::string path = wayland;
        if (path[0] != '/')
        {
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            path = runtime != nullptr ? std::string(runtime) + "/" + path : std::string();
        }
        if (CanConnectUnix(path))
            return true;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0')
        return false;
    const std::string name = display;
    if (name[0] != ':')
        return true;
    const std::string number =
        name.substr(1, name.find('.') == std::string::npos ? std::string::npos : name.find('.') - 1);
    return CanConnectUnix("/tmp/.X11-unix/X" + number) ||
           CanConnectUnix(std::string(1, '\0') + "/tmp/.X11-unix/X" + number);
}
#endif

} // namespace

TApplication::TApplication(std::vector<std::string> arguments) : arguments_(std::move(arguments))
{
    InitializeLog();
    InstallExceptionTrace();
}

TApplication::~TApplication()
{
    handOver_.reset();
    if (setUp_)
        FinishKeypoints();
    FinishLog();
    UninstallExceptionTrace();
}

bool TApplication::SetUp()
{
    folders_ = FormDataFolders(arguments_, [] { return IsServiceRunning(); });
    // Another user's service owns this program: the start ends without a word.
    if (folders_.endAtOnce)
    {
        exitCode_ = 0;
        return false;
    }
    if (folders_.data.empty())
    {
        std::fprintf(stderr, "%s: no data folder: neither HOME nor the password database names a home folder\n",
                     kProgramName);
        return false;
    }
    std::string folderNote;
    errno = 0;
    if (!PrepareDataFolder(folders_.data, folderNote))
    {
        const int error = errno;
        std::fprintf(stderr, "%s: cannot create the data folder %s%s%s\n", kProgramName, folders_.data.c_str(),
                     error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
        exitCode_ = 1;
        return false;
    }
    if (!ClaimInstance())
        return false;
    ConfigureDefaultLog(folders_.data + "assertions.dat", false, true);
    TrimLogFile(kLogKeepBytes);
    LogStartupBanner();
    if (!folderNote.empty())
        LogMessage(folderNote);
    // The registry was read before the log had a file: its refusals are logged now.
    for (const TRegistryHive hive : {TRegistryHive::CurrentUser, TRegistryHive::LocalMachine})
        if (const std::string refusal = RegistryFileRefusal(hive); !refusal.empty())
            LogMessage(refusal);
    // Keypoints first, so that a damaged settings file leaves its trace.
    InitKeypoints(folders_.data + "keypoints.dat", kKeypointCapacity, kKeypointFlushMs);
    LoadGlobalSettings(folders_.data);
    setUp_ = true;
    return true;
}

int TApplication::Run()
{
    if (!arguments_.empty() && arguments_[0] == "--version")
    {
        std::printf("%s %s\n", kProgramName, kFullVersionText);
        return 0;
    }
    if (!arguments_.empty() && (arguments_[0] == "--help" || arguments_[0] == "-h"))
    {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    // Not listed in --help: the build writes the manual page with it.
    if (!arguments_.empty() && arguments_[0] == "--man")
    {
        std::fputs(ManualPage().c_str(), stdout);
        return 0;
    }
    // A command works on the data folder or talks to its instance; it is never handed over.
    if (!arguments_.empty() && IsCommandLineCommand(arguments_[0]))
        return RunCommand();
    NormaliseServiceSwitch(arguments_);
    if (const int status = RunServiceCommand(arguments_); status >= 0)
        return status;
    if (!SetUp())
        return exitCode_;
    for (const std::string& argument : arguments_)
        if (argument == "--set-web-password")
            return SetWebPassword();
    bool headless = false;
    for (const std::string& argument : arguments_)
        headless = headless || argument == "--headless";
#ifdef WARDLARK_DESKTOP
    if (!headless && DisplayAvailable())
        return RunDesktop();
#else
    (void)headless;
#endif
    return RunHeadless();
}

#ifdef WARDLARK_DESKTOP
int TApplication::RunDesktop()
{
    TDesktopStart start;
    start.DataFolder = folders_.data;
    start.SharedFolder = folders_.shared;
    start.ProgramPath = ProgramFolder() + kProgramName;
    start.Service = IsServiceStart(arguments_);
    start.HandOver = handOver_.get();
    return RunDesktopProgram(start);
}
#endif

int TApplication::RunCommand()
{
    folders_ = FormDataFolders(arguments_, [] { return false; });
    std::string note;
    if (folders_.data.empty() || !PrepareDataFolder(folders_.data, note))
    {
        std::fprintf(stderr, "%s: no data folder\n", kProgramName);
        return kExitFailed;
    }
    TCommandContext context;
    context.DataFolder = folders_.data;
    // Only the lock: a command that finds an instance talks to it through the control socket
    // and hands nothing over.
    context.ClaimInstance = [this]
    {
        handOver_ = std::make_unique<TInstanceHandOver>(folders_.data);
        return handOver_->Claim() == TInstanceHandOver::TClaim::First;
    };
    context.RunOffline = [this](const TJson& request) -> TJson
    {
        // No monitoring runs: a project without scheduler, server or monitoring events works on
        // the files while this process holds the instance lock.
        ConfigureDefaultLog(folders_.data + "assertions.dat", false, true);
        LoadGlobalSettings(folders_.data);
        THeadlessLoop loop;
        TProject project(loop, folders_.data, GlobalOptions(), folders_.shared, "", true);
        if (!project.LoadMonitors())
            return {{"status", "failed"},
                    {"message",
                     "The monitor list " + folders_.data + "wardlarks.dat cannot be read; nothing was changed."}};
        TManagement management(project);
        TJson answer = ExecuteControlRequest(management, request, folders_.data, true);
        loop.Shutdown();
        return answer;
    };
    return RunCommandLine(arguments_, context);
}

bool TApplication::ClaimInstance()
{
    handOver_ = std::make_unique<TInstanceHandOver>(folders_.data);
    std::string why;
    switch (handOver_->Claim(&why))
    {
    case TInstanceHandOver::TClaim::First:
        return true;
    case TInstanceHandOver::TClaim::Other:
    {
        // A start by the service finds the user's own instance running: that one serves.
        if (IsServiceStart(arguments_))
        {
            exitCode_ = 0;
            return false;
        }
        // The settings are not changed under a running instance, and a password is never
        // handed over: the command ends here.
        if (std::find(arguments_.begin(), arguments_.end(), "--set-web-password") != arguments_.end())
        {
            why = "stop it before setting the password of remote viewing";
            break;
        }
        std::vector<std::string> messages = arguments_;
        messages.emplace_back(TInstanceHandOver::kShowMainForm);
        if (handOver_->Send(messages, &why))
        {
            exitCode_ = 0;
            return false;
        }
        break;
    }
    case TInstanceHandOver::TClaim::Failed:
        // No lock could be taken at all (a read-only data folder, for one): nothing runs there.
        std::fprintf(stderr, "%s cannot use the data folder %s: %s\n", kProgramName, folders_.data.c_str(),
                     why.c_str());
        exitCode_ = 1;
        return false;
    }
    std::fprintf(stderr, "%s is already running on the data folder %s: %s\n", kProgramName, folders_.data.c_str(),
                 why.c_str());
    exitCode_ = 1;
    return false;
}

int TApplication::SetWebPassword()
{
    std::string user = GlobalOptions().ReadString(gs::kWebServerUser);
    for (size_t i = 0; i + 1 < arguments_.size(); ++i)
        if (arguments_[i] == "--web-user")
            user = arguments_[i + 1];
    if (user.empty())
        user = kDefaultWebUser;
    if (user.find(':') != std::string::npos || user.find_first_of("\r\n") != std::string::npos)
    {
        std::fprintf(stderr, "%s: a user name of remote viewing cannot hold a colon or a line break\n", kProgramName);
        return 2;
    }
    std::string password;
    if (!ReadSecretLine(password))
    {
        std::fprintf(stderr, "%s: the password is longer than %zu bytes\n", kProgramName, kMaxWebPasswordBytes);
        return 2;
    }
    if (password.empty())
    {
        std::fprintf(stderr, "%s: no password given on standard input; nothing changed\n", kProgramName);
        return 2;
    }
    GlobalOptions().WriteString(gs::kWebServerUser, user);
    GlobalOptions().WritePassword(gs::kWebServerPassword, password);
    password.assign(password.size(), '\0');
    if (!SaveGlobalSettings(folders_.data))
    {
        std::fprintf(stderr, "%s: cannot write %sconfig.dat\n", kProgramName, folders_.data.c_str());
        return 1;
    }
    LogMessage("The password of remote viewing was set for the user " + user);
    std::printf("Remote viewing now asks for the user \"%s\" and the password given (stored scrambled in\n"
                "%sconfig.dat). It applies from the next start.\n",
                user.c_str(), folders_.data.c_str());
    return 0;
}

int TApplication::RunHeadless()
{
    // Termination signals are taken by one thread of their own; every other thread, the
    // workers included, inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    THeadlessLoop loop;
    std::thread signalThread(
        [&loop, signals]
        {
            int received = 0;
            sigwait(&signals, &received);
            loop.Queue([&loop] { loop.Quit(); });
        });

    std::printf("%s %s\n", kProgramName, kFullVersionText);
    std::printf("Data folder:   %s\n", folders_.data.c_str());
    std::printf("Shared folder: %s\n", folders_.shared.c_str());
    // The command line's switches of remote viewing; the settings' own switch listens on
    // "WebServer Bind" (every interface when it is empty).
    bool webServerArgument = false;
    std::string bindAddress;
    for (size_t i = 0; i < arguments_.size(); ++i)
    {
        const std::string& argument = arguments_[i];
        if (argument == "--web-server" || argument.starts_with("--web-server="))
        {
            webServerArgument = true;
            GlobalOptions().WriteBool(gs::kWebServer, true);
            if (argument.size() > 13)
                GlobalOptions().WriteString(gs::kWebServerPort, argument.substr(13));
        }
        else if (argument.starts_with("--web-bind="))
            bindAddress = argument.substr(11);
        else if (argument == "--web-bind" && i + 1 < arguments_.size())
            bindAddress = arguments_[++i];
    }
    // Remote viewing turned on from the command line stays on this computer unless an address
    // is given (here or in the settings).
    if (bindAddress.empty() && webServerArgument && Trim(GlobalOptions().ReadString(gs::kWebServerBind)).empty())
        bindAddress = "127.0.0.1";
    bool exampleMonitors = false;
    for (const std::string& argument : arguments_)
        exampleMonitors = exampleMonitors || argument == "--example-monitors";
    {
        TProject project(loop, folders_.data, GlobalOptions(), folders_.shared, bindAddress);
        const std::string& bound = project.WebServerBindAddress();
        const bool loopback = IsLoopbackAddress(bound);
        std::string viewingURL;
        if (project.WebServerListeningPort() != 0)
        {
            viewingURL = std::string(project.WebServerUsesTls() ? "https" : "http") + "://" + ViewingHost(bound) + ":" +
                         std::to_string(project.WebServerListeningPort()) + "/";
            std::printf("Remote viewing: %s (%s%s)\n", viewingURL.c_str(),
                        loopback ? "this computer only; --web-bind ADDRESS opens it to others"
                                 : ("listening on " + bound).c_str(),
                        project.WebServerAsksPassword() ? "; asks for a password" : "");
            if (!loopback && !project.WebServerAsksPassword())
            {
                std::printf("WARNING: remote viewing is open to the network without a password: anyone who can\n"
                            "reach port %d sees every monitor's name, host and check log, and /metrics. Set a\n"
                            "password with \"%s --set-web-password\", or listen on this computer only with\n"
                            "--web-bind 127.0.0.1.\n",
                            project.WebServerListeningPort(), kProgramName);
                LogMessage("Remote viewing is open to the network without a password");
            }
            else if (!loopback && !project.WebServerUsesTls())
                std::printf("Note: the password of remote viewing crosses the network unencrypted; turn on\n"
                            "\"WebServer TLS\" with a certificate and key to protect it.\n");
        }
        else if (!project.WebServerError().empty() && project.WebServerError().starts_with("TLS"))
            std::printf("Remote viewing is on, but its %s (see %sassertions.dat).\n", project.WebServerError().c_str(),
                        folders_.data.c_str());
        else if (GlobalOptions().ReadBool(gs::kWebServer))
            std::printf("Remote viewing is on, but port %d cannot be listened on (see %sassertions.dat).\n",
                        WebServerPort(GlobalOptions()), folders_.data.c_str());
        if (project.StaticReports().StaticPagesEnabled())
            std::printf("Static pages: %s every %u s\n", project.StaticReports().StaticFolder().c_str(),
                        project.StaticReports().StaticPeriodMs() / 1000);
        project.OnCheckResult = PrintCheckLine;
        project.ApplyConnectionSettings();
        const bool neverHadMonitors = NeverHadMonitorList(folders_.data);
        project.LoadMonitors();
        if (exampleMonitors && neverHadMonitors && project.Monitors().Count() == 0)
        {
            // The program's own page is left out when it asks for a password: the check would
            // need the password among its options.
            const std::string pageURL = project.WebServerAsksPassword() ? std::string() : viewingURL;
            for (auto& monitor : MakeExampleMonitors(pageURL))
                project.AddMonitor(std::move(monitor));
            std::printf("Added %d example monitors of this computer. Add your own in the desktop window, or\n"
                        "see \"%s --help\" for the command line; remove the examples the same way.\n",
                        project.Monitors().Count(), kProgramName);
        }
        else if (exampleMonitors && !neverHadMonitors)
            std::printf("--example-monitors: the data folder has had a monitor list already; nothing added.\n");
        project.LoadMaintenances();
        project.LoadReports();
        int enabled = 0;
        for (int i = 0; i < project.Monitors().Count(); ++i)
            enabled += project.Monitors().Monitor(i)->Enabled != 0 ? 1 : 0;
        std::printf("Monitoring %d of %d monitors (%d maintenance windows); stop with SIGTERM or Ctrl+C.\n", enabled,
                    project.Monitors().Count(), project.Maintenances().Count());
        if (project.Monitors().Count() == 0)
            std::printf("The monitor list %swardlarks.dat is empty or missing; add monitors with\n"
                        "\"%s add TYPE TARGET --name NAME\" (see --help)%s.\n",
                        folders_.data.c_str(), kProgramName,
                        neverHadMonitors && !exampleMonitors
                            ? ", or start with --example-monitors to watch this computer"
                            : "");
        std::fflush(stdout);
        // The command line reaches the running program through its control socket.
        TControlServer control(loop, project);
        if (std::string error; !control.Start(ControlSocketPath(folders_.data), error))
            LogMessage("Control socket: " + error);
        LogMessage("Headless monitoring started");
        // Another start's messages are logged; its "ShowMainForm" takes a hidden service
        // instance over, which then no longer ends with the service.
        bool hidden = IsServiceStart(arguments_);
        TInstanceChores::TCallbacks callbacks;
        callbacks.OnMessage = [&hidden](const std::string& message)
        {
            LogMessage(HandOverLogLine(message));
            if (message == TInstanceHandOver::kShowMainForm && hidden)
            {
                hidden = false;
                LogMessage("A user's start took this instance over from the service");
            }
        };
        callbacks.IsHidden = [&hidden] { return hidden; };
        callbacks.EndProgram = [&loop] { loop.Quit(); };
        TInstanceChores chores(loop, handOver_.get(), IsServiceStart(arguments_), std::move(callbacks));
        loop.Run();
        control.Stop();
        std::printf("Stopping.\n");
        std::fflush(stdout);
    }
    LogMessage("Headless monitoring stopped");
    loop.Shutdown();
    // Wake the signal thread if no signal ended the run.
    pthread_kill(signalThread.native_handle(), SIGTERM);
    signalThread.join();
    return 0;
}

} // namespace wardlark
