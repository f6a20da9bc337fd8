/*
 * Carries out the watchdog service's operations over two back ends, picks one of them, and
 * switches the service on or off. The built-in back end keeps a Name=Value registration file, a
 * pid file that the watchdog holds locked while it runs, and a lock file that serialises Create,
 * Start, Stop and Delete. The systemd back end writes a unit file and drives systemctl through
 * RunCaptured, keeping only the first line of its output. OpenServiceBackEnd chooses the back end
 * from the environment and the init system. SetRunAsService maps the asked state onto State,
 * Create, Start, Stop and Delete, and FindProgramProcesses scans /proc for instances of this
 * installation.
 */
#include "project/unitServiceControl.h"

#include "project/unitDataFolders.h"
#include "support/unitAtomicFile.h"
#include "support/unitKeypoint.h"
#include "support/unitProcesses.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "text/unitMasks.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pwd.h>
#include <stdexcept>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wardlark
{

namespace
{

// Keypoint tags recorded with kKeypointException when a query, a switch or the writing of the
// hand-over files fails; each operation has its own value.
constexpr uint32_t kKeypointServiceQuery = 0x5E4BA001;
constexpr uint32_t kKeypointServiceSet = 0x5E4BA002;
constexpr uint32_t kKeypointServiceHandOver = 0x5E4BA003;

// How long a start waits for the watchdog to hold its pid file, and a stop for it to end.
constexpr int kStartWaitMs = 10000;
// Stop waits this long after SIGTERM, then kKillWaitMs more after SIGKILL, so a stuck watchdog
// costs at most 20 s.
constexpr int kStopWaitMs = 15000;
constexpr int kKillWaitMs = 5000;
// How long systemctl may take, and how much of its output is read.
constexpr int kSystemctlWaitMs = 60000;
// Output beyond this many bytes is still read from the pipe but dropped, so a talkative child
// never blocks on a full pipe.
constexpr size_t kSystemctlOutputCap = 65536;

// Holds an exclusive lock on a file for one scope; `Locked()` tells whether it was had.
class TFileLock
{
public:
    // With `wait` false the lock is only tried (LOCK_NB). A failed open or flock leaves fd_ at -1,
    // so Locked() is false and the destructor closes nothing. O_NOFOLLOW refuses a lock path that
    // is a symbolic link.
    TFileLock(const std::string& path, bool wait)
    {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
        if (fd_ >= 0 && flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0)
        {
            close(fd_);
            fd_ = -1;
        }
    }
    // Closing the descriptor releases the flock, so the lock lasts exactly as long as the object's
    // scope.
    ~TFileLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;
    bool Locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Reads at most `cap` bytes and gives back what was read. A missing file or a symbolic link
// (O_NOFOLLOW) gives the empty text, and a read error ends the read early with the bytes read so
// far. EINTR is retried.
std::string ReadSmallFile(const std::string& path, size_t cap = 4096)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    std::string text(cap, '\0');
    size_t got = 0;
    while (got < cap)
    {
        const ssize_t n = read(fd, text.data() + got, cap - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    text.resize(got);
    return text;
}

// Replaces `path` with `text`, flushed to disk, with `mode`.
void WriteWholeFile(const std::string& path, const std::string& text, mode_t mode)
{
    // Callers catch std::exception around this, so a failed write reaches them as an exception and
    // never as a result.
    TAtomicFile file(path, mode, TFileModeRule::Exactly);
    file.Write(text);
    file.Commit(true);
}

// The name the kernel keeps for process `pid` ("" when it is gone).
std::string ProcessName(pid_t pid)
{
    // The kernel ends comm with a line feed. Stripping it lets the name be compared directly, e.g.
    // "WardlarkSvc\n" becomes "WardlarkSvc".
    std::string name = ReadSmallFile("/proc/" + std::to_string(pid) + "/comm", 64);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return name;
}

// The state letter of /proc/<pid>/stat (R, S, D, Z, ...), or 0 when the process is gone.
char ProcessState(pid_t pid)
{
    const std::string stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat", 1024);
    // The name in parentheses may itself hold ')' or blanks, so the last ')' is searched. In "42
    // (a) b) S 1 ...", the state is the character two places after it, 'S'.
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

bool ProcessAlive(pid_t pid)
{
    const char state = ProcessState(pid);
    // A zombie (Z) or a dead (X) process has ended, even though its /proc entry is still there.
    return state != '\0' && state != 'Z' && state != 'X';
}

// Closes every descriptor from 3 up; only async-signal-safe calls (for a forked child).
void CloseInheritedDescriptors()
{
    // close_range closes the whole range in one call. When it fails, the loop closes each
    // descriptor up to the limit, capped at 65536 so that a huge or unknown limit cannot make it
    // endless.
    if (close_range(3, ~0U, 0) == 0)
        return;
    const long last = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (last > 0 && last < 65536 ? last : 65536); ++fd)
        close(static_cast<int>(fd));
}

// Polls `done` every 20 ms. After the deadline `done` is asked once more, so a condition that came
// true during the last sleep still counts as success.
bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        SleepMs(20);
    }
    return true;
}

// Runs `arguments` (the first found on PATH when it has no "/") with output captured; returns
// its exit status, or -1 with `why` set when it could not run or did not end in time.
int RunCaptured(const std::vector<std::string>& arguments, std::string& output, std::string& why)
{
    output.clear();
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        why = "Cannot run " + arguments[0] + ": " + SystemErrorText(errno);
        return -1;
    }
    // The program is looked up before the fork: between fork and exec only async-signal-safe
    // calls are made, and a PATH search may allocate.
    std::string program = arguments[0];
    // Only names without "/" are searched. PATH entries that do not give an absolute candidate are
    // skipped, e.g. "bin:/usr/bin" tries only /usr/bin/systemctl.
    if (program.find('/') == std::string::npos)
    {
        const char* path = std::getenv("PATH");
        std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
        std::string found;
        while (found.empty() && !folders.empty())
        {
            const size_t colon = folders.find(':');
            const std::string candidate = std::string(folders.substr(0, colon)) + "/" + program;
            folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
            if (candidate[0] == '/' && access(candidate.c_str(), X_OK) == 0)
                found = candidate;
        }
        program = found;
    }
    if (program.empty())
    {
        close(pipeFds[0]);
        close(pipeFds[1]);
        why = "Cannot run " + arguments[0] + ": not found";
        return -1;
    }
    // The pointers refer into `arguments`, which outlives the exec in the child, so execv sees
    // valid strings.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0)
    {
        why = "Cannot run " + arguments[0] + ": " + SystemErrorText(errno);
        close(pipeFds[0]);
        close(pipeFds[1]);
        return -1;
    }
    if (child == 0)
    {
        // Standard input comes from /dev/null so that the child cannot wait for terminal input.
        // The extra descriptor goes with the others at CloseInheritedDescriptors.
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        // Standard error joins standard output in the one pipe, so systemctl's error messages
        // reach `output`.
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        CloseInheritedDescriptors();
        execv(program.c_str(), argv.data());
        // _exit skips the atexit handlers and stdio flushing copied from the parent. Status 127
        // with no output is read below as "could not run".
        _exit(127);
    }
    // The parent must drop its write end: read then returns 0 once the child and any inheritors
    // close theirs, which ends the loop.
    close(pipeFds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSystemctlWaitMs);
    char buffer[4096];
    bool timedOut = false;
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
        {
            timedOut = true;
            break;
        }
        pollfd poller{pipeFds[0], POLLIN, 0};
        // A timeout or EINTR goes round again, and the next pass sees `left` at 0 or below and
        // ends with timedOut set.
        const int ready = poll(&poller, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (output.size() < kSystemctlOutputCap)
            output.append(buffer, std::min(static_cast<size_t>(n), kSystemctlOutputCap - output.size()));
    }
    close(pipeFds[0]);
    // The child is killed before it is reaped, so waitpid cannot hang on a child that does not
    // end.
    if (timedOut)
        kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (timedOut)
    {
        why = arguments[0] + " did not answer within " + std::to_string(kSystemctlWaitMs / 1000) + " s";
        return -1;
    }
    // Ended by a signal, the child gives -1 with `why` left as it was.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && output.empty())
    {
        why = "Cannot run " + arguments[0];
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FirstLine(const std::string& text)
{
    // Keeps text up to the first line feed, with trailing carriage returns and blanks removed.
    // "active\n" gives "active", and an empty text gives "".
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool HasControlCharacter(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            return true;
    return false;
}

// A value for a unit's command line: quoted, with the characters systemd gives a meaning to
// escaped ("\\", "\"", "%" specifiers and "$" variables).
std::string QuoteForUnit(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text)
    {
        if (c == '\\' || c == '"')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        if (c == '$')
            quoted += '$';
        quoted += c;
    }
    return quoted + "\"";
}

// A user name as the password database spells them: no blanks, no control characters.
bool ValidUserName(const std::string& name)
{
    if (name.empty() || name.size() > 64 || name[0] == '-')
        return false;
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '$'))
            return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Built-in back end

TBuiltInServiceBackEnd::TBuiltInServiceBackEnd(std::string folder) : folder_(WithTrailingDelimiter(folder))
{
}

std::string TBuiltInServiceBackEnd::RegistrationFile() const
{
    return folder_ + kServiceName + ".service";
}

std::string TBuiltInServiceBackEnd::PidFile() const
{
    return folder_ + kServiceName + ".pid";
}

// The shared lock is tried without waiting. Only EWOULDBLOCK, meaning another process holds it
// exclusively, counts as a running watchdog.
pid_t TBuiltInServiceBackEnd::RunningPid() const
{
    const int fd = open(PidFile().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    // The watchdog holds the file locked while it runs: a lock that can be had means no
    // watchdog, whatever number the file still holds.
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    if (!held)
        return 0;
    const std::string text = ReadSmallFile(PidFile(), 32);
    const long pid = std::strtol(text.c_str(), nullptr, 10);
    // A number outside 2 to 0x3FFFFFFF, or text that does not parse (strtol gives 0), reads as no
    // watchdog, so Stop never signals process 0 or 1.
    if (pid <= 1 || pid > 0x3FFFFFFF)
        return 0;
    return ProcessAlive(static_cast<pid_t>(pid)) ? static_cast<pid_t>(pid) : 0;
}

// Unknown names and lines without "=" are skipped. The value is everything after the first "=", so
// it may itself contain "=". Without ExecStart the result is false, even if other fields were
// read.
bool TBuiltInServiceBackEnd::ReadRegistration(TServiceRegistration& registration) const
{
    if (!FileExists(RegistrationFile()))
        return false;
    const std::string text = ReadSmallFile(RegistrationFile(), 65536);
    registration = TServiceRegistration();
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (name == "Name")
            registration.Name = value;
        else if (name == "DisplayName")
            registration.DisplayName = value;
        else if (name == "ExecStart")
            registration.ExecStart = value;
        else if (name == "User")
            registration.User = value;
    }
    return !registration.ExecStart.empty();
}

TServiceState TBuiltInServiceBackEnd::State()
{
    // The file's existence alone decides Missing: an unreadable or empty registration still counts
    // as Stopped or Running.
    if (!FileExists(RegistrationFile()))
        return TServiceState::Missing;
    return RunningPid() != 0 ? TServiceState::Running : TServiceState::Stopped;
}

bool TBuiltInServiceBackEnd::Create(const TServiceRegistration& registration, std::string& why)
{
    // Control characters are refused because a line feed in a value would add a line to the
    // Name=Value file. An ExecStart that is not absolute is refused too.
    if (registration.ExecStart.empty() || registration.ExecStart[0] != '/' ||
        HasControlCharacter(registration.ExecStart) || HasControlCharacter(registration.User) ||
        HasControlCharacter(registration.DisplayName))
    {
        why = "The service registration is not valid.";
        return false;
    }
    if (!ForceDirectories(folder_, kPrivateFolderMode))
    {
        why = "Cannot create the folder " + folder_ + ": " + SystemErrorText(errno);
        return false;
    }
    // The existence check runs under the lock, so two callers creating at once cannot both write;
    // the second gets "exists already".
    const TFileLock lock(folder_ + kServiceName + ".lock", true);
    if (FileExists(RegistrationFile()))
    {
        why = std::string("The service ") + kServiceName + " exists already.";
        return false;
    }
    try
    {
        WriteWholeFile(RegistrationFile(),
                       "Name=" + registration.Name + "\nDisplayName=" + registration.DisplayName +
                           "\nExecStart=" + registration.ExecStart + "\nUser=" + registration.User + "\n",
                       kPrivateFileMode);
    }
    catch (const std::exception& error)
    {
        why = error.what();
        return false;
    }
    return true;
}

bool TBuiltInServiceBackEnd::Start(std::string& why)
{
    // The lock is held through the spawn and the wait, so two callers starting at once cannot
    // launch two watchdogs.
    const TFileLock lock(folder_ + kServiceName + ".lock", true);
    TServiceRegistration registration;
    if (!ReadRegistration(registration))
    {
        why = std::string("The service ") + kServiceName + " is not installed.";
        return false;
    }
    // A running watchdog counts as started whatever the User field says; the user check below
    // applies only to a new start.
    if (RunningPid() != 0)
        return true;
    if (!registration.User.empty() && registration.User != CurrentUserName())
    {
        why = "The service runs as " + registration.User + "; only that user can start it.";
        return false;
    }
    if (access(registration.ExecStart.c_str(), X_OK) != 0)
    {
        why = "Cannot start " + registration.ExecStart + ": " + SystemErrorText(errno);
        return false;
    }
    // The watchdog gets its pid file's path and is started in its own folder. Its lock on that
    // file is what RunningPid, and so the wait below, looks for.
    const int error =
        SpawnDetached({registration.ExecStart, "--pid-file", PidFile()}, ExtractFilePath(registration.ExecStart));
    if (error != 0)
    {
        why = "Cannot start " + registration.ExecStart + ": " + SystemErrorText(error);
        return false;
    }
    if (!WaitFor([this] { return RunningPid() != 0; }, kStartWaitMs))
    {
        why = "The watchdog " + registration.ExecStart + " did not come up.";
        return false;
    }
    return true;
}

bool TBuiltInServiceBackEnd::Stop(std::string& why)
{
    const TFileLock lock(folder_ + kServiceName + ".lock", true);
    const pid_t pid = RunningPid();
    if (pid == 0)
        return true;
    // A live pid in a locked file could still belong to another program, so the kernel's name is
    // checked before any signal is sent.
    if (ProcessName(pid) != kServiceProgramName)
    {
        why = "The process " + std::to_string(pid) + " of the pid file is not the watchdog.";
        return false;
    }
    if (kill(pid, SIGTERM) != 0)
    {
        why = "Cannot stop the watchdog (process " + std::to_string(pid) + "): " + SystemErrorText(errno);
        return false;
    }
    // Stopped means the process has ended, not only let go of its pid file.
    const auto ended = [this, pid] { return RunningPid() == 0 && !ProcessAlive(pid); };
    if (WaitFor(ended, kStopWaitMs))
        return true;
    // A watchdog that does not end on SIGTERM is ended the hard way.
    kill(pid, SIGKILL);
    if (WaitFor(ended, kKillWaitMs))
        return true;
    why = "The watchdog (process " + std::to_string(pid) + ") did not stop.";
    return false;
}

bool TBuiltInServiceBackEnd::Delete(std::string& why)
{
    // Only the registration goes. A running watchdog and its pid file are left alone, and a
    // missing registration counts as deleted.
    const TFileLock lock(folder_ + kServiceName + ".lock", true);
    if (!FileExists(RegistrationFile()))
        return true;
    if (std::remove(RegistrationFile().c_str()) != 0)
    {
        why = "Cannot remove " + RegistrationFile() + ": " + SystemErrorText(errno);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// systemd back end

std::string SystemdUnitText(const TServiceRegistration& registration)
{
    // DisplayName and User are written unquoted, so a line break in them would add directives.
    // DisplayName is therefore refused on any control character, and User must pass ValidUserName.
    if (registration.ExecStart.empty() || registration.ExecStart[0] != '/' ||
        HasControlCharacter(registration.ExecStart) || HasControlCharacter(registration.DisplayName))
        throw std::invalid_argument("The service registration cannot be written into a unit.");
    if (!registration.User.empty() && !ValidUserName(registration.User))
        throw std::invalid_argument("The user name \"" + registration.User + "\" cannot be written into a unit.");
    std::string text = "[Unit]\n";
    text += "Description=" + registration.DisplayName + "\n";
    text += "After=network-online.target\nWants=network-online.target\n\n";
    text += "[Service]\nType=simple\n";
    text += "ExecStart=" + QuoteForUnit(registration.ExecStart) + "\n";
    if (!registration.User.empty())
        text += "User=" + registration.User + "\n";
    text += "Restart=on-failure\n";
    // Stopping the service signals the watchdog alone: the program it started ends by itself
    // once it sees the service stopped, unless a user has taken it over meanwhile.
    text += "KillMode=process\n\n";
    text += "[Install]\nWantedBy=multi-user.target\n";
    return text;
}

bool SystemdIsInit()
{
    // The folder exists only when systemd booted the system, whichever process asks.
    return DirectoryExists("/run/systemd/system/");
}

TSystemdServiceBackEnd::TSystemdServiceBackEnd(std::string unitFolder, std::string systemctl)
    : unitFolder_(WithTrailingDelimiter(unitFolder)), systemctl_(std::move(systemctl))
{
}

std::string TSystemdServiceBackEnd::UnitFile() const
{
    return unitFolder_ + kServiceName + ".service";
}

// Example: a status of 1 with output "unknown unit" gives why = "systemctl start failed: unknown
// unit". With -1, `why` keeps RunCaptured's reason.
bool TSystemdServiceBackEnd::Systemctl(const std::vector<std::string>& arguments, std::string& output, std::string& why)
{
    std::vector<std::string> command{systemctl_};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string text;
    const int status = RunCaptured(command, text, why);
    output = FirstLine(text);
    if (status == 0)
        return true;
    if (status > 0)
        why = "systemctl " + arguments[0] + " failed" + (output.empty() ? std::string() : ": " + output);
    return false;
}

TServiceState TSystemdServiceBackEnd::State()
{
    if (!FileExists(UnitFile()))
        return TServiceState::Missing;
    // The result is ignored: if systemctl cannot run, output stays empty and the unit reads as
    // Stopped.
    std::string output;
    std::string why;
    // "is-active" ends with a status other than 0 for every state but active; its answer is
    // the state's name all the same.
    Systemctl({"is-active", std::string(kServiceName) + ".service"}, output, why);
    if (output == "active" || output == "reloading")
        return TServiceState::Running;
    if (output == "activating")
        return TServiceState::Starting;
    if (output == "deactivating")
        return TServiceState::Stopping;
    return TServiceState::Stopped;
}

// The unit is written with mode 0644, readable by all. The exists check stops a second Create from
// overwriting a unit that is in use.
bool TSystemdServiceBackEnd::Create(const TServiceRegistration& registration, std::string& why)
{
    if (FileExists(UnitFile()))
    {
        why = "The unit " + UnitFile() + " exists already.";
        return false;
    }
    try
    {
        WriteWholeFile(UnitFile(), SystemdUnitText(registration), 0644);
    }
    catch (const std::exception& error)
    {
        why = error.what();
        return false;
    }
    std::string output;
    // `why` keeps the first failure's reason; the clean-up reload reports into `ignored` so that
    // reason is not overwritten.
    if (!Systemctl({"daemon-reload"}, output, why) ||
        !Systemctl({"enable", std::string(kServiceName) + ".service"}, output, why))
    {
        // Half a service is none: the unit goes again.
        std::remove(UnitFile().c_str());
        std::string ignored;
        Systemctl({"daemon-reload"}, output, ignored);
        return false;
    }
    return true;
}

bool TSystemdServiceBackEnd::Start(std::string& why)
{
    std::string output;
    return Systemctl({"start", std::string(kServiceName) + ".service"}, output, why);
}

bool TSystemdServiceBackEnd::Stop(std::string& why)
{
    std::string output;
    return Systemctl({"stop", std::string(kServiceName) + ".service"}, output, why);
}

bool TSystemdServiceBackEnd::Delete(std::string& why)
{
    std::string output;
    // Disable comes first; if it fails, the unit file stays, so State still finds the service. A
    // file that is already gone (ENOENT) does not stop the reload.
    if (!Systemctl({"disable", std::string(kServiceName) + ".service"}, output, why))
        return false;
    if (std::remove(UnitFile().c_str()) != 0 && errno != ENOENT)
    {
        why = "Cannot remove " + UnitFile() + ": " + SystemErrorText(errno);
        return false;
    }
    return Systemctl({"daemon-reload"}, output, why);
}

// ---------------------------------------------------------------------------------------------
// Choosing a back end, and the program's operations

std::string BuiltInServiceFolder()
{
    // Only absolute values count; a relative or empty setting falls through to the next source.
    const char* overridden = std::getenv("WARDLARK_SERVICE_DIR");
    if (overridden != nullptr && overridden[0] == '/')
        return WithTrailingDelimiter(overridden);
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return WithTrailingDelimiter(config) + "corvex/service/";
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : WithTrailingDelimiter(home) + ".config/corvex/service/";
}

std::unique_ptr<IServiceBackEnd> OpenServiceBackEnd()
{
    const char* forced = std::getenv("WARDLARK_SERVICE_BACKEND");
    const std::string choice = forced != nullptr ? forced : "";
    // "systemd" forces the systemd back end even when systemd is not the init system or the caller
    // is not root.
    if (choice == "systemd")
        return std::make_unique<TSystemdServiceBackEnd>();
    if (choice != "builtin" && SystemdIsInit())
    {
        auto systemd = std::make_unique<TSystemdServiceBackEnd>();
        // A non-root caller gets systemd only when the unit exists already, since it can read the
        // unit's state but could not create it; otherwise the built-in back end is used.
        if (geteuid() == 0 || FileExists(systemd->UnitFile()))
            return systemd;
    }
    return std::make_unique<TBuiltInServiceBackEnd>(BuiltInServiceFolder());
}

bool IsServiceRunning()
{
    try
    {
        // A back end that cannot be opened or queried, or that throws, reads as not running.
        return OpenServiceBackEnd()->State() == TServiceState::Running;
    }
    catch (...)
    {
        AddKeypoint(kKeypointServiceQuery, kKeypointException);
        return false;
    }
}

TServiceContext CurrentServiceContext()
{
    TServiceContext context;
    context.ProgramPath = ProgramPath();
    context.WatchdogPath = ExtractFilePath(context.ProgramPath) + kServiceProgramName;
    context.UserName = CurrentUserName();
    context.UserDataFolder = UserApplicationDataFolder();
    const char* sudoUser = std::getenv("SUDO_USER");
    // Only a root process started through sudo by someone other than root switches to the caller's
    // account. A missing entry or a home folder that is not absolute keeps the current user.
    if (geteuid() == 0 && sudoUser != nullptr && sudoUser[0] != '\0' && std::string(sudoUser) != "root")
    {
        passwd entry{};
        passwd* found = nullptr;
        // getpwnam_r writes the entry's strings into this buffer, which must outlive the use of
        // `found` below.
        std::vector<char> buffer(16384);
        if (getpwnam_r(sudoUser, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr && found->pw_dir[0] == '/')
        {
            context.UserName = found->pw_name;
            context.UserDataFolder = WithTrailingDelimiter(found->pw_dir) + ".local/share/";
        }
    }
    return context;
}

bool SetRunAsService(bool on, IServiceBackEnd& backEnd, const TServiceContext& context, std::string* why)
{
    std::string reason;
    bool done = false;
    try
    {
        const TServiceState state = backEnd.State();
        if (!on)
        {
            // Stop and Delete are short-circuited: a failed Stop leaves the registration in place
            // and its reason in `reason`.
            done = state == TServiceState::Missing || (backEnd.Stop(reason) && backEnd.Delete(reason));
        }
        else if (state != TServiceState::Missing)
        {
            // A service in Stopping state goes through Start, which for systemd queues a start
            // after the stop.
            done = state == TServiceState::Running || state == TServiceState::Starting || backEnd.Start(reason);
        }
        else if (access(context.WatchdogPath.c_str(), X_OK) != 0)
        {
            reason = "The watchdog program " + context.WatchdogPath + " is missing or cannot be run.";
        }
        else
        {
            TServiceRegistration registration;
            registration.ExecStart = context.WatchdogPath;
            registration.User = context.UserName;
            // The watchdog's User is the installing user, which for a sudo caller is SUDO_USER
            // rather than root.
            if (backEnd.Create(registration, reason))
            {
                // A created service that does not start stays created, as the user asked for
                // it; the reason tells why it does not run.
                done = backEnd.Start(reason);
                // The hand-over files are written whether Start succeeded or not. A write failure
                // replaces the reason but leaves `done` as Start set it.
                try
                {
                    WriteWholeFile(context.ProgramPath + ".usr", context.UserName, 0644);
                    WriteWholeFile(context.ProgramPath + ".dir", WithTrailingDelimiter(context.UserDataFolder), 0644);
                }
                catch (const std::exception& error)
                {
                    AddKeypoint(kKeypointServiceHandOver, kKeypointException);
                    reason = std::string("The service runs, but the hand-over files were not written: ") + error.what();
                }
            }
        }
    }
    catch (const std::exception& error)
    {
        reason = error.what();
        done = false;
    }
    catch (...)
    {
        reason = "Unknown error";
        done = false;
    }
    // A single keypoint covers every failure path, including Start failing after a successful
    // Create.
    if (!done)
        AddKeypoint(kKeypointServiceSet, kKeypointException);
    if (why != nullptr)
        *why = reason;
    return done;
}

bool SetRunAsService(bool on, std::string* why)
{
    try
    {
        auto backEnd = OpenServiceBackEnd();
        // The outer catch covers throws from OpenServiceBackEnd and CurrentServiceContext, which
        // the inner overload does not see.
        return SetRunAsService(on, *backEnd, CurrentServiceContext(), why);
    }
    catch (...)
    {
        AddKeypoint(kKeypointServiceSet, kKeypointException);
        if (why != nullptr)
            *why = "Unknown error";
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Processes

std::vector<pid_t> FindProgramProcesses(const std::string& folder, const std::string& name)
{
    std::vector<pid_t> found;
    // The kernel keeps 15 characters of a name in comm. "Wardlark" gives the mask "wardlark", and
    // a longer name is cut to its first 15 lowercase characters.
    const std::string mask = LowerCase(name).substr(0, 15);
    const std::string wantedFolder = WithTrailingDelimiter(folder);
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    const uid_t user = geteuid();
    while (const dirent* entry = readdir(proc))
    {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        const std::string base = std::string("/proc/") + entry->d_name;
        struct stat info
        {
        };
        // The /proc/<pid> folder belongs to the process's effective user. Only this process's
        // effective user is accepted, so exe links that could not be read are not tried.
        if (stat(base.c_str(), &info) != 0 || info.st_uid != user)
            continue;
        if (!MatchesMask(LowerCase(ProcessName(pid)), mask) || !ProcessAlive(pid))
            continue;
        char target[4096];
        const ssize_t length = readlink((base + "/exe").c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        std::string executable(target, static_cast<size_t>(length));
        // A program replaced while it runs is still the same installation's.
        if (executable.ends_with(" (deleted)"))
            executable.resize(executable.size() - 10);
        if (ExtractFilePath(executable) == wantedFolder)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

int CountProgramProcesses()
{
    // The calling process counts too when it is the monitoring program of this folder and user.
    return static_cast<int>(FindProgramProcesses(ProgramFolder(), kMonitoringProgramName).size());
}

} // namespace wardlark
