#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testFixtures.h"

namespace wardlark::test
{

// Servers for network tests, all on loopback. The real servers (nginx, tinyproxy) run in the
// foreground as children of the test with their whole configuration, logs, pid and temporary
// files in a fresh temporary folder, each on free ports; they are stopped and reaped by Stop()
// or the destructor and leave nothing behind. Tests that need one skip when its program is not
// installed (and fail under the test command, which installs it):
//
//   TNginxServer nginx;
//   if (!TNginxServer::Installed())
//       WARDLARK_SKIP_WITHOUT(TNginxServer::MissingText());
//   ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();

// A loopback port nothing listens on at the moment of the call (bound to port 0, read, closed).
int FreeLoopbackPort();

// A loopback port whose listen queue is full: connection attempts to it get no answer at all,
// as from a host that drops every packet. Needs no privileges.
class TUnansweredPort
{
public:
    TUnansweredPort();
    ~TUnansweredPort();
    TUnansweredPort(const TUnansweredPort&) = delete;
    TUnansweredPort& operator=(const TUnansweredPort&) = delete;

    int Port() const { return port_; }

private:
    int listenFd_ = -1;
    std::vector<int> fillers_;
    int port_ = 0;
};

// Runs `body` on a thread of its own inside a fresh network namespace in which 10.99.0.0/24 is
// routed into the loopback device, where the kernel drops it: connects to it and DNS queries
// to it get no answer at all. Threads that `body` starts stay in the namespace. In it, the
// resolver asks 10.99.0.2 (with a 2 s time-out, one attempt) when `resolverRedirected` is
// true. Needs root; false, without running `body`, when the namespace cannot be made.
bool RunInBlackhole(const std::function<void(bool resolverRedirected)>& body);

// A program run in the foreground with its output in a file; SIGTERM, then SIGKILL after five
// seconds, and reaped, by Stop() or the destructor.
class TChildProcess
{
public:
    TChildProcess() = default;
    ~TChildProcess() { Stop(); }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts `arguments` (the program is looked up in PATH) with standard output and error in
    // `outputFile`. False when it could not be started.
    bool Start(const std::vector<std::string>& arguments, const std::string& outputFile);
    // True while the process runs.
    bool Running();
    void Stop();
    // Sends `signal` to every process this one started, and theirs in turn (not to this one):
    // SIGSTOP freezes the connections a server forked, so that a client waits for data that
    // does not come; SIGCONT lets them go on.
    void SignalDescendants(int signal) const;

private:
    pid_t pid_ = 0;
};

// Waits until something accepts on 127.0.0.1:`port` (up to ten seconds) while `process` runs.
bool WaitUntilAccepting(int port, TChildProcess& process);

// A certificate authority made for one test with the openssl tool, and server certificates it
// signs (P-256 keys, valid for two days), all in a temporary folder of its own. Trusting it is
// the test's business (for example SSL_CERT_FILE naming CertificateFile()).
class TTestAuthority
{
public:
    TTestAuthority();
    TTestAuthority(const TTestAuthority&) = delete;
    TTestAuthority& operator=(const TTestAuthority&) = delete;

    // False when the openssl tool failed.
    bool Made() const { return made_; }
    // The authority's own certificate (a PEM file).
    std::string CertificateFile() const { return folder_.File("ca.pem"); }
    // A certificate for `hostName` (its subject's common name and its only alternative name)
    // and its key, both PEM; false when the tool failed.
    bool Issue(const std::string& hostName, std::string& certificatePem, std::string& keyPem);

private:
    TTempFolder folder_;
    bool made_ = false;
    int issued_ = 0;
};

// nginx serving a document folder over HTTP and HTTPS (by default a self-signed certificate for
// "localhost", made once per test run with the openssl tool and copied into each server's
// folder). The document folder holds:
//   /index.html   a static page of about 2 KB (text/html)
//   /text.txt     48 KB of plain text, sent gzip-compressed to clients that accept gzip
//                 (chunked under HTTP/1.1, until close under HTTP/1.0)
//   /large.bin    3 MiB of pseudo-random bytes (LargeFileContent())
// and the server answers these locations:
//   /chunked            text.txt with "line" changed to "LINE", chunked under HTTP/1.1
//   /redirect/relative  302 with "Location: /index.html"
//   /redirect/absolute  301 with the absolute URL of /index.html
//   /redirect/chain1    302 to /redirect/chain2, which 302s to /redirect/chain3, then to
//                       /index.html
//   /redirect/none      302 with an empty Location header ("return 302;")
//   /teapot             418 with the body "I'm a teapot"
//   /set-cookie         200 with "Set-Cookie: a=1; path=/" and "Set-Cookie: b=2"
//   /echo/cookie        200 whose body is the request's Cookie header
//   /redirect/other-host  302 with "Set-Cookie: session=s3" to /echo/cookie on "localhost"
//                       (the same server under another host name)
//   /echo/user-agent    200 whose body is the request's User-Agent header
//   /post               accepts a POST body (of up to 1 MB): 200 "posted\n", the body
//                       returned in the header X-Body
// plus whatever the test adds with AddDirectives() before Start(). Missing files give 404.
class TNginxServer
{
public:
    TNginxServer();
    ~TNginxServer();
    TNginxServer(const TNginxServer&) = delete;
    TNginxServer& operator=(const TNginxServer&) = delete;

    static bool Installed();
    static std::string MissingText() { return "nginx is not installed (scripts/setup.sh installs it)"; }
    // The bytes of /large.bin.
    static std::string LargeFileContent();

    // Adds directives (usually location blocks) to the server block. Before Start().
    void AddDirectives(const std::string& text);
    // Presents this certificate and key (PEM) over HTTPS instead of the self-signed one.
    // Before Start().
    void SetCertificate(const std::string& certificatePem, const std::string& keyPem);
    // Starts nginx on free ports, trying new ports when another program took them first. False
    // when it does not start; ErrorLog() then tells why.
    bool Start();
    void Stop();

    int Port() const { return port_; }
    int TlsPort() const { return tlsPort_; }
    // "http://127.0.0.1:<Port()>" + path, "https://127.0.0.1:<TlsPort()>" + path.
    std::string Url(const std::string& path) const;
    std::string TlsUrl(const std::string& path) const;
    // The served folder, with a trailing "/".
    std::string DocumentFolder() const { return folder_.File("www/"); }
    std::string ErrorLog() const;

private:
    std::string Configuration() const;

    TTempFolder folder_;
    std::string directives_;
    std::string certificate_;
    std::string key_;
    TChildProcess process_;
    int port_ = 0;
    int tlsPort_ = 0;
};

// tinyproxy on a free loopback port, accepting clients from 127.0.0.1 and CONNECT tunnels to
// the ports given, optionally asking for Basic proxy authorization.
class TTinyproxyServer
{
public:
    TTinyproxyServer() = default;
    ~TTinyproxyServer() { Stop(); }
    TTinyproxyServer(const TTinyproxyServer&) = delete;
    TTinyproxyServer& operator=(const TTinyproxyServer&) = delete;

    static bool Installed();
    static std::string MissingText() { return "tinyproxy is not installed (scripts/setup.sh installs it)"; }

    // Before Start().
    void AllowConnectPort(int port) { connectPorts_.push_back(port); }
    void SetBasicAuth(const std::string& user, const std::string& password);
    bool Start();
    void Stop() { process_.Stop(); }

    int Port() const { return port_; }
    std::string Log() const;

private:
    TTempFolder folder_;
    std::vector<int> connectPorts_;
    std::string user_;
    std::string password_;
    TChildProcess process_;
    int port_ = 0;
};

// One accepted connection of TScriptedServer, handed to the script. Every wait ends early
// when the server stops (the call then fails). Every byte read is recorded by the server.
class TScriptedConnection
{
public:
    TScriptedConnection(int fd, int stopFd, std::function<void(std::string_view)> record, std::function<void()> notify);

    // One request: the header block up to and including its empty line, then as many body
    // bytes as its Content-Length says, unless it carries "Expect: 100-continue" (the script
    // answers and reads the body itself). "" when the peer closed, the server stops or
    // `timeoutMs` passed first.
    std::string ReadRequest(int timeoutMs = 10000);
    // The header block only.
    std::string ReadHeaders(int timeoutMs = 10000);
    // Exactly `count` bytes; "" on failure.
    std::string ReadBytes(std::size_t count, int timeoutMs = 10000);
    // Sends everything (waiting for room); false when the peer is gone or the server stops.
    bool Send(std::string_view bytes);
    // Sends one byte at a time with a pause of `pauseMs` after each.
    bool SendSlowly(std::string_view bytes, int pauseMs);
    // Pauses; false when the server stops.
    bool Pause(int milliseconds);
    // Waits until the peer closes or the server stops (reading and recording whatever comes).
    void WaitForClose();
    // Closes the connection now (the server would close it when the script returns).
    void Close();
    int Fd() const { return fd_; }
    // Tells the test that the script reached the state the test waits for (for example: the
    // request has arrived and the client now waits for the answer); counted by
    // TScriptedServer::Notifications().
    void NotifyTest() { notify_(); }

private:
    // Waits up to `timeoutMs` for input and appends it to pending_; false on close/stop/time-out.
    bool Fill(int timeoutMs);

    int fd_;
    int stopFd_;
    std::function<void(std::string_view)> record_;
    std::function<void()> notify_;
    std::string pending_;
};

// One command line of the client, without its end (at most 4096 bytes); "" when the client
// went away. For scripts of line protocols (FTP, POP3, IMAP, SMTP).
std::string ReadLine(TScriptedConnection& connection);

// A loopback TCP server for byte-exact and hostile cases: every accepted connection runs the
// script on a thread of its own and is closed when the script returns. The destructor stops
// the server: it wakes every waiting script, closes the connections still open and joins every
// thread, without waiting for clients.
class TScriptedServer
{
public:
    using TScript = std::function<void(TScriptedConnection&)>;

    explicit TScriptedServer(TScript script);
    ~TScriptedServer();
    TScriptedServer(const TScriptedServer&) = delete;
    TScriptedServer& operator=(const TScriptedServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<Port()>" + path.
    std::string Url(const std::string& path) const;
    // The number of connections accepted so far.
    int Connections() const;
    // The raw bytes received so far on connection `index` (in the order accepted); "" for an
    // index not accepted yet.
    std::string Received(std::size_t index = 0) const;
    // How often scripts called NotifyTest() so far. Any thread.
    int Notifications() const { return notifications_.load(); }

private:
    void Run();

    TScript script_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::atomic<int> notifications_{0};
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

} // namespace wardlark::test
