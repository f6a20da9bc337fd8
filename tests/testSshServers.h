#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testFixtures.h"
#include "testServers.h"

namespace wardlark::test
{

// The local account the SSH, SFTP and Telnet tests log in as. The real servers check passwords
// against the system's account database, so the tests create one dedicated account for
// themselves (needs root): "wardlarktest", shell /bin/sh, with a random password made once per
// machine and kept in a root-only file, so that no known password opens the account through
// any other server. Several test processes may ask at once (serialised by a lock file).
struct TTestAccount
{
    std::string User;
    std::string Password;
    // False when the account could not be made (not root, tools missing); Why() says why.
    bool Ready = false;
    std::string Why;
};
const TTestAccount& TestAccount();

// OpenSSH's sshd on a free loopback port with its own configuration and host key in a fresh
// temporary folder: password authentication for the test account only, the "sftp" subsystem
// (internal), no keys, no PAM. Files for downloads go into DataFolder() (readable by the test
// account). Stopped and reaped by Stop() or the destructor.
class TSshdServer
{
public:
    TSshdServer();
    ~TSshdServer() { Stop(); }
    TSshdServer(const TSshdServer&) = delete;
    TSshdServer& operator=(const TSshdServer&) = delete;

    static bool Installed();
    static std::string MissingText() { return "sshd is not installed (scripts/setup.sh installs it)"; }

    // False when it does not start; Log() then tells why.
    bool Start();
    void Stop() { process_.Stop(); }
    // Freezes (or thaws) the connections sshd serves, so that a client waits for data.
    void PauseConnections(bool paused) const { process_.SignalDescendants(paused ? SIGSTOP : SIGCONT); }
    int Port() const { return port_; }
    // A folder the test account can read, with a trailing "/".
    std::string DataFolder() const { return folder_.File("data/"); }
    // Writes `bytes` into DataFolder() + `name` (readable by everyone) and returns its path.
    std::string AddFile(const std::string& name, const std::string& bytes) const;
    std::string Log() const { return ReadWholeFile(folder_.File("sshd.log")); }

private:
    TTempFolder folder_;
    TChildProcess process_;
    int port_ = 0;
};

// inetutils' telnetd behind a small listener of the test, as inetd would run it: every
// accepted connection becomes the standard input and output of a fresh telnetd, which runs
// /bin/login. Every telnetd is killed and reaped by Stop() or the destructor.
class TTelnetdServer
{
public:
    TTelnetdServer() = default;
    ~TTelnetdServer() { Stop(); }
    TTelnetdServer(const TTelnetdServer&) = delete;
    TTelnetdServer& operator=(const TTelnetdServer&) = delete;

    static bool Installed();
    static std::string MissingText() { return "telnetd is not installed (scripts/setup.sh installs it)"; }

    bool Start();
    void Stop();
    int Port() const { return port_; }

private:
    void Accept();

    int listenFd_ = -1;
    int stopFd_ = -1;
    int port_ = 0;
    std::mutex lock_;
    std::vector<pid_t> children_;
    std::thread acceptor_;
};

} // namespace wardlark::test
