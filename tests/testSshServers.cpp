#include "testSshServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "testWait.h"

extern char** environ;

namespace wardlark::test
{
namespace
{

constexpr const char* kAccountName = "wardlarktest";
constexpr const char* kPasswordFile = "/root/.wardlark-test-account";
constexpr const char* kAccountLock = "/run/lock/wardlark-test-account.lock";

bool Run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

std::string RandomPassword()
{
    static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    unsigned char bytes[20] = {};
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    std::string password;
    for (const unsigned char byte : bytes)
        password += kAlphabet[byte % (sizeof kAlphabet - 1)];
    return password;
}

TTestAccount MakeAccount()
{
    TTestAccount account;
    account.User = kAccountName;
    if (geteuid() != 0)
    {
        account.Why = "the SSH and Telnet tests need root to make their test account";
        return account;
    }
    const int lock = open(kAccountLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0)
    {
        account.Why = "cannot lock " + std::string(kAccountLock);
        return account;
    }
    account.Password = ReadWholeFile(kPasswordFile);
    const bool exists = getpwnam(kAccountName) != nullptr;
    if (!exists && !Run(std::string("useradd -M -d /tmp -s /bin/sh ") + kAccountName + " >/dev/null 2>&1"))
        account.Why = "useradd failed";
    else if (account.Password.empty() || !exists)
    {
        account.Password = RandomPassword();
        const std::string command = "echo '" + std::string(kAccountName) + ":" + account.Password + "' | chpasswd";
        if (Run(command))
        {
            const int fd = open(kPasswordFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0)
            {
                const ssize_t written = write(fd, account.Password.data(), account.Password.size());
                close(fd);
                account.Ready = written == static_cast<ssize_t>(account.Password.size());
            }
        }
        if (!account.Ready)
            account.Why = "setting the test account's password failed";
    }
    else
        account.Ready = true;
    close(lock);
    return account;
}

} // namespace

const TTestAccount& TestAccount()
{
    static const TTestAccount account = MakeAccount();
    return account;
}

// ---- TSshdServer

TSshdServer::TSshdServer()
{
    mkdir(DataFolder().c_str(), 0755);
    chmod(folder_.Path().c_str(), 0755);
}

bool TSshdServer::Installed()
{
    return access("/usr/sbin/sshd", X_OK) == 0;
}

std::string TSshdServer::AddFile(const std::string& name, const std::string& bytes) const
{
    const std::string path = DataFolder() + name;
    WriteWholeFile(path, bytes);
    chmod(path.c_str(), 0644);
    return path;
}

bool TSshdServer::Start()
{
    Stop();
    // sshd wants its privilege separation folder.
    mkdir("/run/sshd", 0755);
    const std::string key = folder_.File("host_key");
    if (access(key.c_str(), R_OK) != 0 && !Run("ssh-keygen -q -t ed25519 -N '' -f " + key + " >/dev/null 2>&1"))
        return false;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        port_ = FreeLoopbackPort();
        const std::string config = folder_.File("sshd_config");
        WriteWholeFile(config, "Port " + std::to_string(port_) +
                                   "\n"
                                   "ListenAddress 127.0.0.1\n"
                                   "HostKey " +
                                   key +
                                   "\n"
                                   "PidFile none\n"
                                   "UsePAM no\n"
                                   "PasswordAuthentication yes\n"
                                   "KbdInteractiveAuthentication no\n"
                                   "PubkeyAuthentication no\n"
                                   "AuthorizedKeysFile none\n"
                                   "PermitRootLogin no\n"
                                   "AllowUsers " +
                                   std::string(kAccountName) +
                                   "\n"
                                   "StrictModes no\n"
                                   "UseDNS no\n"
                                   "PrintMotd no\n"
                                   "PrintLastLog no\n"
                                   "MaxStartups 200\n"
                                   "MaxSessions 200\n"
                                   "LogLevel ERROR\n"
                                   "Subsystem sftp internal-sftp\n");
        if (!process_.Start({"/usr/sbin/sshd", "-D", "-e", "-f", config}, folder_.File("sshd.log")))
            return false;
        if (WaitUntilAccepting(port_, process_))
            return true;
        process_.Stop();
    }
    return false;
}

// ---- TTelnetdServer

bool TTelnetdServer::Installed()
{
    return access("/usr/sbin/telnetd", X_OK) == 0;
}

bool TTelnetdServer::Start()
{
    Stop();
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listenFd_, 64) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    port_ = ntohs(address.sin_port);
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    acceptor_ = std::thread([this] { Accept(); });
    return true;
}

void TTelnetdServer::Accept()
{
    for (;;)
    {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || fds[1].revents != 0)
            return;
        const int connection = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, connection, 0);
        posix_spawn_file_actions_adddup2(&actions, connection, 1);
        posix_spawn_file_actions_adddup2(&actions, connection, 2);
        char program[] = "/usr/sbin/telnetd";
        char noHostInfo[] = "-h";
        char* argv[] = {program, noHostInfo, nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) == 0)
        {
            std::lock_guard<std::mutex> guard(lock_);
            children_.push_back(pid);
        }
        posix_spawn_file_actions_destroy(&actions);
        close(connection);
    }
}

void TTelnetdServer::Stop()
{
    if (acceptor_.joinable())
    {
        const uint64_t one = 1;
        if (write(stopFd_, &one, sizeof one) < 0)
            std::abort();
        acceptor_.join();
    }
    if (listenFd_ >= 0)
        close(listenFd_);
    if (stopFd_ >= 0)
        close(stopFd_);
    listenFd_ = stopFd_ = -1;
    std::vector<pid_t> children;
    {
        std::lock_guard<std::mutex> guard(lock_);
        children.swap(children_);
    }
    for (const pid_t pid : children)
    {
        // The session (telnetd, login, the shell) hangs up with it.
        kill(pid, SIGTERM);
        if (!WaitUntil([pid] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 5000))
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
}

} // namespace wardlark::test
