/*
 * Counts running processes by name through /proc and starts programs detached from this process.
 * ShellOpen resolves a program either to an executable on PATH (FindExecutable) or to xdg-open. It
 * builds the argument list, splitting the parameters with SplitArguments, and hands it to
 * SpawnDetached. SpawnDetached forks twice so that the program runs as a grandchild in a new
 * session, then learns from a close-on-exec pipe whether execv succeeded. No state is shared
 * between the functions.
 */
#include "support/unitProcesses.h"

#include "support/unitTextRoutines.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wardlark
{

int CountProgramProcesses(const std::string& name)
{
    // Lower-cased once; the comparison below then cuts it to the kernel's 15 characters, so a name
    // of 20 characters matches a process whose comm holds its first 15.
    const std::string wanted = LowerCase(name);
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    int count = 0;
    while (const dirent* entry = readdir(proc))
    {
        // Only entries starting with a digit are process folders; others such as /proc/self are
        // skipped.
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        // A process that exits between readdir and this open leaves the stream failed, so getline
        // fails and it is not counted.
        std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
        std::string processName;
        // The kernel cuts names at 15 characters; so is the comparison.
        if (std::getline(comm, processName) && LowerCase(processName) == wanted.substr(0, 15))
            ++count;
    }
    closedir(proc);
    return count;
}

namespace
{

bool IsExecutableFile(const std::string& path)
{
    struct stat info
    {
    };
    // A folder can carry the execute bit too, so S_ISREG is required besides access X_OK.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// `name` itself when it holds a "/", else the first executable of that name on PATH; "" when
// there is none.
std::string FindExecutable(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return IsExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    // Used only when PATH is not set at all; an empty PATH gives an empty list and nothing is
    // found.
    std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!folders.empty())
    {
        const size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        // With no colon left this was the last folder, and emptying `folders` ends the loop.
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        // An empty PATH element means the current folder: "/usr/bin::/bin" tries "/usr/bin", "."
        // and "/bin" in that order.
        std::string candidate(folder.empty() ? std::string_view(".") : folder);
        candidate.append(1, '/').append(name);
        if (IsExecutableFile(candidate))
            return candidate;
    }
    return {};
}

} // namespace

int SpawnDetached(const std::vector<std::string>& arguments, const std::string& folder)
{
    // The pointers refer to the strings in `arguments`; the forked child works on its own copy of
    // this memory until execv.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int report[2];
    // Close-on-exec makes the write end vanish when execv succeeds, so the parent then reads end
    // of file instead of an errno.
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    const pid_t child = fork();
    if (child < 0)
    {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    if (child == 0)
    {
        // Only async-signal-safe calls from here to the exec.
        setsid();
        // The middle child exits at once, so the parent's waitpid returns promptly and the
        // grandchild is reparented. Exit status 1 means this second fork failed, which the parent
        // reports as EAGAIN.
        const pid_t grandchild = fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        sigset_t none;
        sigemptyset(&none);
        // The signal mask survives fork and exec, so it is cleared explicitly.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal = 1; signal < NSIG; ++signal)
            if (signal != SIGKILL && signal != SIGSTOP)
                ::signal(signal, SIG_DFL);
        // The folder asked for is a courtesy; "/" always exists.
        if (!folder.empty() && chdir(folder.c_str()) != 0)
            (void)!chdir("/");
        // If /dev/null cannot be opened, descriptors 0 to 2 stay as inherited.
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0)
        {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        // No descriptor of this process survives the exec, whoever opened it without
        // O_CLOEXEC (a library, say); the report pipe is close-on-exec already.
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            for (int fd = 3; fd < 65536; ++fd)
                fcntl(fd, F_SETFD, FD_CLOEXEC);
        execv(argv[0], argv.data());
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    // Without closing its own write end the parent would never see end of file on the read below.
    close(report[1]);
    int status = 0;
    // This waits only for the middle child, retrying when a signal interrupts the wait.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    // The report pipe closes on a successful exec; otherwise it carries the exec's errno.
    int error = 0;
    ssize_t got;
    // The read returns only when the grandchild execs or exits, because it holds a copy of the
    // write end until then; a full int is the exec's errno, 0 bytes means success.
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR)
    {
    }
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error))
        return error;
    // No errno arrived but the middle child failed, so the second fork did not happen.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return EAGAIN;
    return 0;
}

// Quotes may occur anywhere in an argument: ab"c d"e gives "abc de", and a"" b gives "a" and "b".
// A bare "" between blanks yields an empty argument. An unclosed quote runs to the end of the
// text.
std::vector<std::string> SplitArguments(std::string_view text)
{
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (const char c : text)
    {
        if (c == '"')
        {
            // A quote marks an argument as started even when nothing follows it, so "" is kept as
            // an empty argument.
            quoted = !quoted;
            inArgument = true;
        }
        else if ((c == ' ' || c == '\t') && !quoted)
        {
            if (inArgument)
                arguments.push_back(std::move(current));
            current.clear();
            inArgument = false;
        }
        else
        {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments.push_back(std::move(current));
    return arguments;
}

bool ShellOpen(const std::string& program, const std::string& parameters, std::string& error)
{
    std::vector<std::string> arguments;
    // An executable found directly or on PATH takes priority over handing the name to the opener.
    const std::string executable = FindExecutable(program);
    if (!executable.empty())
    {
        arguments.push_back(executable);
        for (std::string& parameter : SplitArguments(parameters))
            arguments.push_back(std::move(parameter));
    }
    else
    {
        struct stat info
        {
        };
        // A document must exist; a URL is left to the opener.
        if (program.find("://") == std::string::npos && program.compare(0, 7, "mailto:") != 0 &&
            stat(program.c_str(), &info) != 0)
        {
            error = "Cannot launch \"" + program + "\": " + std::strerror(errno);
            return false;
        }
        const std::string opener = FindExecutable("xdg-open");
        if (opener.empty())
        {
            error = "Cannot open \"" + program + "\": it is not an executable program, and xdg-open is not installed";
            return false;
        }
        // The parameters are not passed when the opener is used.
        arguments = {opener, program};
    }
    const int result = SpawnDetached(arguments);
    if (result != 0)
    {
        error = "Cannot launch \"" + program + "\": " + std::strerror(result);
        return false;
    }
    return true;
}

} // namespace wardlark
