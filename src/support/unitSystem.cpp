/*
 * Wraps the Linux calls the program needs for clocks, thread identity, error texts, sleeping, the
 * executable's and the user's locations, and folder creation, plus plain string helpers for
 * '/'-separated paths. The thread identifier and the main-thread answer are cached in thread_local
 * variables, so each thread asks the kernel only once. The user lookups go through the reentrant
 * getpwuid_r with a buffer of their own.
 */
#include "support/unitSystem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace wardlark
{

uint32_t TickCount()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    // CLOCK_BOOTTIME keeps counting while the machine is suspended. The millisecond count is cut
    // to 32 bits, so it wraps after about 49.7 days, which the unsigned subtraction of two ticks
    // absorbs.
    const auto ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

uint32_t CurrentThreadId()
{
    // The kernel is asked once per thread; later calls return the cached value.
    thread_local const auto id = static_cast<uint32_t>(syscall(SYS_gettid));
    return id;
}

// On Linux the main thread's kernel identifier equals the process identifier, and this comparison
// relies on that.
bool IsMainThread()
{
    // Cached per thread: getpid() is a system call and keypoints ask on every record.
    thread_local const bool isMain = CurrentThreadId() == static_cast<uint32_t>(getpid());
    return isMain;
}

uint32_t DiagnosticThreadId()
{
    return IsMainThread() ? 0 : CurrentThreadId();
}

std::string SystemErrorText(int error)
{
    char buffer[256];
    // The GNU variant returns the text, which may or may not live in `buffer`.
    return strerror_r(error, buffer, sizeof(buffer));
}

void SleepMs(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    // Splits the delay into seconds and nanoseconds, so 1500 ms gives {1, 500000000}. On EINTR
    // nanosleep writes the time still left back into `delay`, so the loop sleeps only the
    // remainder.
    timespec delay{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR)
    {
    }
}

std::string ProgramPath()
{
    std::vector<char> buffer(4096);
    // readlink appends no terminating zero, so the returned length bounds the string; one byte of
    // the buffer is left spare.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0)
        return {};
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string ProgramFolder()
{
    const std::string folder = ExtractFilePath(ProgramPath());
    return folder.empty() ? std::string("./") : folder;
}

std::string CurrentUserName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the limit is undetermined, and 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384u);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr)
        return {};
    return found->pw_name;
}

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    // A relative or empty $HOME is ignored, and the password database is asked instead.
    if (home != nullptr && home[0] == '/')
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384u);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return {};
    return found->pw_dir;
}

bool ForceDirectories(const std::string& folder, mode_t mode)
{
    if (folder.empty())
        return false;
    std::string path;
    size_t start = 0;
    // Creates each prefix that ends before a '/', then the whole path, so "/a/b" tries ""
    // (skipped), "/a" and "/a/b". mkdir also reports EEXIST when the name is a file, so the
    // closing stat checks that a folder stands there.
    while (start <= folder.size())
    {
        size_t slash = folder.find('/', start);
        if (slash == std::string::npos)
            slash = folder.size();
        path = folder.substr(0, slash);
        if (!path.empty() && mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
            return false;
        start = slash + 1;
    }
    struct stat info
    {
    };
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ExtractFilePath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& path)
{
    const std::string name = ExtractFileName(path);
    const size_t dot = name.rfind('.');
    // "archive.tar.gz" gives ".gz"; a name that starts with its only dot, such as ".profile", is
    // all extension.
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool DirectoryExists(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileExists(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string WithTrailingDelimiter(const std::string& path)
{
    if (path.empty() || path.back() == '/')
        return path;
    return path + '/';
}

} // namespace wardlark
