#include "support/unitTrustedFile.h"

#include "support/unitErrors.h"
#include "support/unitFileStream.h"
#include "support/unitLog.h"

#include <cstdio>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace wardlark
{

namespace
{

// The login name of `uid`, or its number when the password database does not know it.
std::string UserText(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr)
        return found->pw_name;
    return std::to_string(uid);
}

} // namespace

std::string UntrustedFileReason(int fd)
{
    struct stat info
    {
    };
    if (fstat(fd, &info) != 0)
        return "its owner cannot be read";
    if (!S_ISREG(info.st_mode))
        return "it is not a regular file";
    if (info.st_uid != geteuid() && info.st_uid != 0)
        return "it belongs to user " + UserText(info.st_uid) + ", not to " + UserText(geteuid());
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        char text[80];
        std::snprintf(text, sizeof text, "other users may change it (permissions %04o)",
                      static_cast<unsigned>(info.st_mode & 07777));
        return text;
    }
    return {};
}

std::string UntrustedFileMessage(const std::string& path, const std::string& reason)
{
    return "Refusing to load \"" + path + "\": " + reason +
           ". Only a file of this user that no one else may change is loaded (chown it to this user, chmod go-w).";
}

void ReportUntrustedFile(const std::string& message)
{
    LogMessage(message);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
}

void LoadTrustedFile(TDirectMemoryStream& target, const std::string& path, int attempts, int delayMs)
{
    TFileStream file(path, TFileMode::ReadDenyWrite, attempts, delayMs);
    const std::string reason = UntrustedFileReason(file.Handle());
    if (!reason.empty())
        throw EUntrustedFileError(UntrustedFileMessage(path, reason));
    target.LoadFromStream(file);
}

} // namespace wardlark
