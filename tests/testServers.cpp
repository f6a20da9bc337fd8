/*
 * Holds the test helpers for network servers: nginx and tinyproxy run as child processes with
 * generated configurations, an in-process scripted server, a port whose connections never
 * complete, a network namespace without outside routes, and a small certificate authority. Servers
 * that spawn processes share one pattern: pick ports with FreeLoopbackPort, write the
 * configuration, start through TChildProcess, probe with WaitUntilAccepting, and retry up to five
 * times when a port was taken. TScriptedServer accepts on its own thread and runs the script on
 * one thread per connection. It records every received byte per connection under a mutex, and one
 * eventfd, written in the destructor, stops all of its waits.
 */
#include "testServers.h"
#include "testWait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// The process environment, passed to posix_spawnp so children inherit the test's variables, PATH
// among them.
extern char** environ;

namespace wardlark::test
{

namespace
{

using TClock = std::chrono::steady_clock;

// Port 0 asks bind for a port the kernel chooses.
sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// A listening loopback socket on a port the system picks; -1 on failure.
int ListenOnLoopback(int backlog, int& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        if (fd >= 0)
        {
            close(fd);
        }
        return -1;
    }
    // getsockname reads back the port the kernel assigned at bind.
    port = ntohs(address.sin_port);
    return fd;
}

// Uses the shell's command -v, so the lookup follows PATH just as posix_spawnp does when the
// server starts by name.
bool ProgramInstalled(const char* name)
{
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The certificate and key (PEM) every TLS server of this test run presents, made once with the
// openssl tool; empty when that failed. Each server writes them into its own folder, so nothing
// outlives the servers.
struct TCertificate
{
    // The certificate is read into memory and the temporary folder is dropped when the constructor
    // ends.
    TCertificate()
    {
        const TTempFolder folder;
        const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                    "-subj /CN=localhost -days 2 -keyout " +
                                    folder.File("key.pem") + " -out " + folder.File("cert.pem") + " >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0)
        {
            certificate = ReadWholeFile(folder.File("cert.pem"));
            key = ReadWholeFile(folder.File("key.pem"));
        }
    }

    bool Made() const { return !certificate.empty() && !key.empty(); }

    std::string certificate;
    std::string key;
};

// A function-local static, so the openssl run happens once, on first use, and C++ makes that
// initialization safe across threads.
const TCertificate& SharedCertificate()
{
    static const TCertificate certificate;
    return certificate;
}

// Paragraphs are appended until the page reaches at least 2000 bytes, well above the
// gzip_min_length of 20 set in the configuration.
std::string MakeIndexPage()
{
    std::string page = "<html><head><title>Wardlark test page</title></head><body>\n";
    for (int i = 0; page.size() < 2000; ++i)
    {
        page += "<p>Paragraph " + std::to_string(i) + " of the static test page.</p>\n";
    }
    return page + "</body></html>\n";
}

// About 48 KiB of near-identical lines, so gzip shrinks it clearly; each line contains "line",
// which the /chunked location rewrites to "LINE".
std::string MakeText()
{
    std::string text;
    for (int i = 1; text.size() < 48 * 1024; ++i)
    {
        text += "line " + std::to_string(i) + " of a plain text that compresses well\n";
    }
    return text;
}

} // namespace

// Returns 0 when no socket could be made. The port is only free at the moment of close, so callers
// retry when a server reports it in use.
int FreeLoopbackPort()
{
    int port = 0;
    const int fd = ListenOnLoopback(1, port);
    if (fd >= 0)
    {
        close(fd);
    }
    return port;
}

// ---- TUnansweredPort

TUnansweredPort::TUnansweredPort()
{
    // With a backlog of 0 the queue holds one connection; the kernel drops the SYNs of every
    // further attempt while nobody accepts.
    listenFd_ = ListenOnLoopback(0, port_);
    // A port of 0 tells users that the helper could not be set up.
    if (listenFd_ < 0)
    {
        port_ = 0;
        return;
    }
    const sockaddr_in address = Loopback(port_);
    for (int i = 0; i < 3; ++i)
    {
        // Non-blocking, so connect returns at once (with EINPROGRESS) instead of waiting for a
        // handshake that may never finish; that result is ignored on purpose.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0)
        {
            connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
            // The fillers stay open until the destructor, keeping the queue full for as long as
            // the object lives.
            fillers_.push_back(fd);
        }
    }
    // The handshakes of the fillers complete at once on loopback, though not before connect
    // returns: wait until the queue is over its limit, which is when the kernel starts to drop.
    // For a listening socket TCP_INFO gives the queue's length and its limit.
    WaitUntil(
        [this]
        {
            tcp_info info{};
            socklen_t length = sizeof(info);
            // With a backlog of 0 the limit reads 0, so the first completed filler already gives 1
            // > 0 and the wait ends.
            return getsockopt(listenFd_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
                   info.tcpi_unacked > info.tcpi_sacked;
        });
}

// The fillers are closed before the listener; either order releases all the sockets.
TUnansweredPort::~TUnansweredPort()
{
    for (const int fd : fillers_)
    {
        close(fd);
    }
    if (listenFd_ >= 0)
    {
        close(listenFd_);
    }
}

// ---- RunInBlackhole

bool RunInBlackhole(const std::function<void(bool resolverRedirected)>& body)
{
    // Stays false when the namespace or the loopback route could not be set up, for example
    // without the needed privilege, and then body never runs.
    bool available = false;
    // A separate thread, because unshare changes only the calling thread's namespaces; the
    // caller's thread keeps the real network, and the namespaces end with the joined thread.
    std::thread runner(
        [&]
        {
            // A private mount tree keeps the bind mount of resolv.conf inside this namespace.
            if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            {
                return;
            }
            const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq loopback{};
            std::strcpy(loopback.ifr_name, "lo");
            // A new network namespace has only a loopback interface, and it is down; its flags are
            // read first so that setting them changes only IFF_UP.
            bool ok = ioctl(control, SIOCGIFFLAGS, &loopback) == 0;
            loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
            ok = ok && ioctl(control, SIOCSIFFLAGS, &loopback) == 0;
            rtentry route{};
            auto* destination = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
            destination->sin_family = AF_INET;
            inet_pton(AF_INET, "10.99.0.0", &destination->sin_addr);
            auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
            mask->sin_family = AF_INET;
            inet_pton(AF_INET, "255.255.255.0", &mask->sin_addr);
            route.rt_flags = RTF_UP;
            char device[] = "lo";
            route.rt_dev = device;
            ok = ok && ioctl(control, SIOCADDRT, &route) == 0;
            close(control);
            if (!ok)
            {
                return;
            }
            // Set before the bind mount, because body still runs when only the resolver redirect
            // fails; it then receives false.
            available = true;
            // The resolver's server is replaced for this namespace only (the mounts are private).
            TTempFolder folder;
            // The nameserver lies in the routed range, so lookups go unanswered; the options bound
            // each lookup to one try of two seconds.
            WriteWholeFile(folder.File("resolv.conf"), "nameserver 10.99.0.2\noptions timeout:2 attempts:1\n");
            const bool redirected =
                mount(folder.File("resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
            body(redirected);
        });
    runner.join();
    return available;
}

// ---- TChildProcess

bool TChildProcess::Start(const std::vector<std::string>& arguments, const std::string& outputFile)
{
    // Only one child per object: any running one is stopped and reaped first.
    Stop();
    // posix_spawnp wants non-const char*, so it points into these copies, which live until the
    // call returns.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies)
    {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_APPEND keeps the output of earlier attempts in the same file, so logs read after retries
    // show every run.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0] and returns an error number instead of setting errno.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
    {
        return false;
    }
    pid_ = pid;
    return true;
}

bool TChildProcess::Running()
{
    if (pid_ <= 0)
    {
        return false;
    }
    // WNOHANG returns the pid only once the child has exited, and that call also reaps it; pid_ is
    // cleared so no later call waits for it again.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_)
    {
        pid_ = 0;
        return false;
    }
    return true;
}

void TChildProcess::Stop()
{
    if (pid_ <= 0)
    {
        return;
    }
    // SIGTERM first gives the server a chance to shut down; SIGKILL and a blocking wait follow
    // only when the WaitUntil limit passes.
    kill(pid_, SIGTERM);
    if (!WaitUntil([this] { return waitpid(pid_, nullptr, WNOHANG) != 0; }, 5000))
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
}

void TChildProcess::SignalDescendants(int signal) const
{
    if (pid_ <= 0)
        return;
    // The parent of every process, from /proc/<pid>/stat (its fourth field, after the name in
    // parentheses, which may itself hold blanks and parentheses).
    std::vector<std::pair<pid_t, pid_t>> parents;
    std::error_code error;
    // Every numeric /proc entry is a process; entries that vanish or cannot be parsed are skipped.
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = ReadWholeFile(it->path().string() + "/stat");
        // rfind finds the last ')', so a name such as "a) b" still leaves the state and parent
        // fields after it.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        int parent = 0;
        // %*c skips the one-letter state, and %d reads the parent ID.
        if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1)
            parents.emplace_back(static_cast<pid_t>(std::stoi(name)), static_cast<pid_t>(parent));
    }
    // A breadth-first walk: family grows while it is read. For example, if pid_ 100 has child 101,
    // which has child 102, family becomes {100, 101, 102}.
    std::vector<pid_t> family = {pid_};
    for (size_t i = 0; i < family.size(); ++i)
        for (const auto& [child, parent] : parents)
            if (parent == family[i])
                family.push_back(child);
    // Starting at 1 leaves out pid_ itself, so only its descendants get the signal.
    for (size_t i = 1; i < family.size(); ++i)
        kill(family[i], signal);
}

// The IPv4-only counterpart of the mail servers' probe; it uses WaitUntil's default limit and ends
// early when the child exits.
bool WaitUntilAccepting(int port, TChildProcess& process)
{
    const sockaddr_in address = Loopback(port);
    bool accepted = false;
    WaitUntil(
        [&]
        {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            accepted = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
            close(fd);
            return accepted || !process.Running();
        });
    return accepted;
}

// ---- TTestAuthority

TTestAuthority::TTestAuthority()
{
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                "-subj '/CN=Wardlark Test Authority' -days 2 -keyout " +
                                folder_.File("ca.key") + " -out " + folder_.File("ca.pem") + " >/dev/null 2>&1";
    // Every Issue call depends on this result; a failure here makes all of them return false.
    made_ = std::system(command.c_str()) == 0;
}

bool TTestAuthority::Issue(const std::string& hostName, std::string& certificatePem, std::string& keyPem)
{
    if (!made_)
    {
        return false;
    }
    // ++issued_ gives every call its own files (server1, server2, ...), so earlier results are not
    // overwritten.
    const std::string stem = folder_.File("server" + std::to_string(++issued_));
    // -CA and -CAkey make the test authority sign the certificate. The subjectAltName lets clients
    // match hostName, and CA:FALSE keeps the result from signing others. hostName sits inside
    // single quotes for the shell.
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + hostName +
        "' -days 2 -CA " + CertificateFile() + " -CAkey " + folder_.File("ca.key") +
        " -addext 'subjectAltName=DNS:" + hostName + "' -addext 'basicConstraints=critical,CA:FALSE' -keyout " + stem +
        ".key -out " + stem + ".pem >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
    {
        return false;
    }
    certificatePem = ReadWholeFile(stem + ".pem");
    keyPem = ReadWholeFile(stem + ".key");
    // Also false when openssl succeeded but either file came back empty.
    return !certificatePem.empty() && !keyPem.empty();
}

// ---- TNginxServer

TNginxServer::TNginxServer()
{
    std::filesystem::create_directories(folder_.File("www"));
    std::filesystem::create_directories(folder_.File("temp"));
    WriteWholeFile(DocumentFolder() + "index.html", MakeIndexPage());
    WriteWholeFile(DocumentFolder() + "text.txt", MakeText());
    WriteWholeFile(DocumentFolder() + "large.bin", LargeFileContent());
}

TNginxServer::~TNginxServer()
{
    Stop();
}

bool TNginxServer::Installed()
{
    return ProgramInstalled("nginx");
}

std::string TNginxServer::LargeFileContent()
{
    // 3 MiB from a fixed-seed xor-shift sequence, so tests can rebuild the content to compare and
    // gzip cannot shrink it much.
    std::string bytes(3 * 1024 * 1024, '\0');
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (char& byte : bytes)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // state >> 56 takes the top eight bits of the 64-bit state for each byte.
        byte = static_cast<char>(state >> 56);
    }
    return bytes;
}

void TNginxServer::AddDirectives(const std::string& text)
{
    // The text is placed inside the server block, before its closing brace. It takes effect only
    // when Start writes the configuration, so calls must come before Start.
    directives_ += text + "\n";
}

void TNginxServer::SetCertificate(const std::string& certificatePem, const std::string& keyPem)
{
    // Start uses this pair instead of the shared self-signed one only when the certificate is
    // non-empty; call it before Start.
    certificate_ = certificatePem;
    key_ = keyPem;
}

std::string TNginxServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string TNginxServer::TlsUrl(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(tlsPort_) + path;
}

std::string TNginxServer::ErrorLog() const
{
    return ReadWholeFile(folder_.File("error.log"));
}

std::string TNginxServer::Configuration() const
{
    // Temporary paths inside the folder keep nginx from needing its default system folders.
    const std::string temp = folder_.File("temp/");
    const std::string port = std::to_string(port_);
    // clang-format off
    return
        "daemon off;\n"
        "master_process off;\n"
        "worker_processes 1;\n"
        "pid " + folder_.File("nginx.pid") + ";\n"
        "error_log " + folder_.File("error.log") + " info;\n"
        "events { worker_connections 256; }\n"
        "http {\n"
        "  access_log " + folder_.File("access.log") + ";\n"
        "  client_body_temp_path " + temp + "body;\n"
        "  proxy_temp_path " + temp + "proxy;\n"
        "  fastcgi_temp_path " + temp + "fastcgi;\n"
        "  uwsgi_temp_path " + temp + "uwsgi;\n"
        "  scgi_temp_path " + temp + "scgi;\n"
        "  types { text/html html; text/plain txt; application/octet-stream bin; }\n"
        "  default_type application/octet-stream;\n"
        "  gzip on;\n"
        "  gzip_min_length 20;\n"
        "  gzip_http_version 1.0;\n"
        "  gzip_types text/plain text/css application/json;\n"
        "  server {\n"
        "    listen 127.0.0.1:" + port + ";\n"
        "    listen 127.0.0.1:" + std::to_string(tlsPort_) + " ssl;\n"
        "    ssl_certificate " + folder_.File("cert.pem") + ";\n"
        "    ssl_certificate_key " + folder_.File("key.pem") + ";\n"
        "    root " + DocumentFolder() + ";\n"
        "    location = /chunked { default_type text/plain; alias " + DocumentFolder() + "text.txt;\n"
        "      gzip off; sub_filter 'line' 'LINE'; sub_filter_once off; sub_filter_types text/plain; }\n"
        "    location = /redirect/relative { absolute_redirect off; return 302 /index.html; }\n"
        "    location = /redirect/absolute { return 301 http://127.0.0.1:" + port + "/index.html; }\n"
        "    location = /redirect/chain1 { absolute_redirect off; return 302 /redirect/chain2; }\n"
        "    location = /redirect/chain2 { absolute_redirect off; return 302 /redirect/chain3; }\n"
        "    location = /redirect/chain3 { absolute_redirect off; return 302 /index.html; }\n"
        "    location = /redirect/none { return 302; }\n"
        "    location = /teapot { return 418 \"I'm a teapot\"; }\n"
        "    location = /set-cookie { add_header Set-Cookie \"a=1; path=/\"; add_header Set-Cookie \"b=2\";\n"
        "      return 200 \"cookies set\"; }\n"
        "    location = /echo/cookie { return 200 \"$http_cookie\"; }\n"
        "    location = /redirect/other-host { add_header Set-Cookie \"session=s3\";\n"
        "      return 302 http://localhost:" + port + "/echo/cookie; }\n"
        "    location = /echo/user-agent { return 200 \"$http_user_agent\"; }\n"
        "    location = /post { client_max_body_size 1m; client_body_buffer_size 1m;\n"
        "      client_body_in_single_buffer on; add_header X-Body $request_body always;\n"
        "      proxy_pass http://127.0.0.1:" + port + "/posted; }\n"
        "    location = /posted { return 200 \"posted\\n\"; }\n"
        + directives_ +
        "  }\n"
        "}\n";
    // clang-format on
}

bool TNginxServer::Start()
{
    Stop();
    // An empty certificate_ means SetCertificate was not called or got an empty value, so the
    // shared certificate is used.
    if (certificate_.empty())
    {
        const TCertificate& certificate = SharedCertificate();
        if (!certificate.Made())
        {
            // The reason goes where ErrorLog reads, since nginx never started to write one.
            WriteWholeFile(folder_.File("error.log"), "the openssl tool could not make the test certificate\n");
            return false;
        }
        WriteWholeFile(folder_.File("cert.pem"), certificate.certificate);
        WriteWholeFile(folder_.File("key.pem"), certificate.key);
    }
    else
    {
        WriteWholeFile(folder_.File("cert.pem"), certificate_);
        WriteWholeFile(folder_.File("key.pem"), key_);
    }
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        port_ = FreeLoopbackPort();
        tlsPort_ = FreeLoopbackPort();
        // The configuration is rewritten on each attempt because it embeds the new ports.
        WriteWholeFile(folder_.File("nginx.conf"), Configuration());
        const std::vector<std::string> arguments = {
            "nginx", "-p", folder_.Path(), "-c", folder_.File("nginx.conf"), "-e", folder_.File("error.log")};
        if (!process_.Start(arguments, folder_.File("output.log")))
        {
            return false;
        }
        // Both listeners must accept, since nginx may fail to bind just one of them.
        if (WaitUntilAccepting(port_, process_) && WaitUntilAccepting(tlsPort_, process_))
        {
            return true;
        }
        process_.Stop();
        // Another program may have taken a port between the probe and nginx's bind.
        if (ErrorLog().find("Address already in use") == std::string::npos)
        {
            // Any other failure will not go away with new ports, so the loop ends at once.
            return false;
        }
    }
    return false;
}

void TNginxServer::Stop()
{
    process_.Stop();
}

// ---- TTinyproxyServer

bool TTinyproxyServer::Installed()
{
    return ProgramInstalled("tinyproxy");
}

void TTinyproxyServer::SetBasicAuth(const std::string& user, const std::string& password)
{
    user_ = user;
    password_ = password;
}

std::string TTinyproxyServer::Log() const
{
    return ReadWholeFile(folder_.File("tinyproxy.log")) + ReadWholeFile(folder_.File("output.log"));
}

bool TTinyproxyServer::Start()
{
    Stop();
    // Same retry pattern as nginx: new port, rewritten configuration, and a retry only when the
    // log reports a port in use.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        port_ = FreeLoopbackPort();
        std::string configuration = "Port " + std::to_string(port_) +
                                    "\n"
                                    "Listen 127.0.0.1\n"
                                    "Timeout 30\n"
                                    "Allow 127.0.0.1\n"
                                    "MaxClients 32\n"
                                    "DisableViaHeader Yes\n"
                                    "LogLevel Info\n"
                                    "LogFile \"" +
                                    folder_.File("tinyproxy.log") + "\"\nPidFile \"" + folder_.File("tinyproxy.pid") +
                                    "\"\n";
        // One ConnectPort line per entry of connectPorts_, none when it is empty.
        for (const int port : connectPorts_)
        {
            configuration += "ConnectPort " + std::to_string(port) + "\n";
        }
        if (!user_.empty())
        {
            // Added only for a non-empty user, so Basic authentication is required only after
            // SetBasicAuth with a user.
            configuration += "BasicAuth " + user_ + " " + password_ + "\n";
        }
        WriteWholeFile(folder_.File("tinyproxy.conf"), configuration);
        // -d keeps tinyproxy in the foreground as the spawned process.
        if (!process_.Start({"tinyproxy", "-d", "-c", folder_.File("tinyproxy.conf")}, folder_.File("output.log")))
        {
            return false;
        }
        if (WaitUntilAccepting(port_, process_))
        {
            return true;
        }
        process_.Stop();
        if (Log().find("in use") == std::string::npos)
        {
            return false;
        }
    }
    return false;
}

// ---- TScriptedConnection

TScriptedConnection::TScriptedConnection(int fd, int stopFd, std::function<void(std::string_view)> record,
                                         std::function<void()> notify)
    : fd_(fd), stopFd_(stopFd), record_(std::move(record)), notify_(std::move(notify))
{
}

// Returns true when bytes arrived or a read would merely block, and false on timeout, stop, peer
// close or a read error. Every received byte goes to record_ before it is queued, so Received
// shows it even when the script never reads it.
bool TScriptedConnection::Fill(int timeoutMs)
{
    if (fd_ < 0)
    {
        return false;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    // The stop eventfd is polled with the socket, so the destructor ends a wait that would
    // otherwise run until the timeout.
    if (poll(fds, 2, timeoutMs) <= 0 || fds[1].revents != 0)
    {
        return false;
    }
    char buffer[16384];
    const ssize_t got = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got <= 0)
    {
        return got < 0 && (errno == EAGAIN || errno == EINTR);
    }
    const std::string_view bytes(buffer, static_cast<std::size_t>(got));
    record_(bytes);
    pending_.append(bytes);
    return true;
}

std::string TScriptedConnection::ReadHeaders(int timeoutMs)
{
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    while (true)
    {
        // Headers end at the first blank line; bytes after it stay in pending_ for the following
        // reads.
        const std::size_t end = pending_.find("\r\n\r\n");
        if (end != std::string::npos)
        {
            std::string headers = pending_.substr(0, end + 4);
            pending_.erase(0, end + 4);
            return headers;
        }
        // The remaining time is recomputed on every pass, so several partial reads share one
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
        if (left <= 0 || !Fill(static_cast<int>(left)))
        {
            return "";
        }
    }
}

// Reads one byte at a time through ReadBytes, drops CR, and stops at LF or at 4096 characters. A
// failed read returns "", which is also what an empty line gives.
std::string ReadLine(TScriptedConnection& connection)
{
    std::string line;
    while (line.size() < 4096)
    {
        const std::string byte = connection.ReadBytes(1);
        if (byte.empty())
            return "";
        if (byte == "\n")
            break;
        if (byte != "\r")
            line += byte;
    }
    return line;
}

std::string TScriptedConnection::ReadBytes(std::size_t count, int timeoutMs)
{
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    while (pending_.size() < count)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
        if (left <= 0 || !Fill(static_cast<int>(left)))
        {
            return "";
        }
    }
    // Exactly count bytes are taken; any extra stays pending for later reads.
    std::string bytes = pending_.substr(0, count);
    pending_.erase(0, count);
    return bytes;
}

std::string TScriptedConnection::ReadRequest(int timeoutMs)
{
    std::string request = ReadHeaders(timeoutMs);
    if (request.empty())
    {
        return "";
    }
    // A lowercased copy finds headers regardless of case, while the request is returned as
    // received.
    std::string lower = request;
    for (char& c : lower)
    {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::size_t length = lower.find("\r\ncontent-length:");
    // With Expect: 100-continue only the headers are returned, so the script decides whether to
    // send "100 Continue" before reading the body itself.
    if (length == std::string::npos || lower.find("\r\nexpect: 100-continue") != std::string::npos)
    {
        return request;
    }
    // Offset 17 is the length of "\r\ncontent-length:", and strtoul skips the blanks after it.
    // "Content-Length: 5" gives count 5.
    const std::size_t count = std::strtoul(request.c_str() + length + 17, nullptr, 10);
    const std::string body = ReadBytes(count, timeoutMs);
    // A short body, on timeout or close, makes the whole result empty rather than a partial
    // request.
    return body.size() == count ? request + body : "";
}

bool TScriptedConnection::Send(std::string_view bytes)
{
    while (!bytes.empty() && fd_ >= 0)
    {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE;
        // MSG_DONTWAIT lets the loop also wait on the stop eventfd.
        const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
        {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EINTR)
        {
            return false;
        }
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
        // Waits without a limit until the socket can take more or the server stops.
        if (poll(fds, 2, -1) <= 0 || fds[1].revents != 0)
        {
            return false;
        }
    }
    return bytes.empty();
}

// One byte per send, with a pause after each; it ends early if a send fails or the server stops.
bool TScriptedConnection::SendSlowly(std::string_view bytes, int pauseMs)
{
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        if (!Send(bytes.substr(i, 1)) || !Pause(pauseMs))
        {
            return false;
        }
    }
    return true;
}

bool TScriptedConnection::Pause(int milliseconds)
{
    pollfd stop{stopFd_, POLLIN, 0};
    // True only when the full time passed with no stop signal: poll returns 0 on timeout.
    return poll(&stop, 1, milliseconds) == 0;
}

// Drains and records data until the peer closes, a read fails or the server stops.
void TScriptedConnection::WaitForClose()
{
    while (fd_ >= 0)
    {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0 || fds[1].revents != 0)
        {
            return;
        }
        char buffer[4096];
        const ssize_t got = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
        {
            return;
        }
        if (got > 0)
        {
            record_(std::string_view(buffer, static_cast<std::size_t>(got)));
        }
    }
}

void TScriptedConnection::Close()
{
    if (fd_ >= 0)
    {
        close(fd_);
        // Reset to -1 so a repeated Close does nothing, and the send and wait loops end.
        fd_ = -1;
    }
}

// ---- TScriptedServer

TScriptedServer::TScriptedServer(TScript script)
    : script_(std::move(script)), stopFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // A backlog of 64 leaves room for many test clients to connect before the acceptor gets to
    // them.
    listenFd_ = ListenOnLoopback(64, port_);
    if (listenFd_ >= 0 && stopFd_ >= 0)
    {
        // Without a listener or a stop eventfd there is no acceptor thread; port_ then holds
        // whatever ListenOnLoopback left in it.
        acceptor_ = std::thread([this] { Run(); });
    }
}

TScriptedServer::~TScriptedServer()
{
    const uint64_t one = 1;
    // The eventfd is written once and never read, so it stays readable and wakes every poll on it:
    // the acceptor's and each connection's.
    [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof(one));
    // The acceptor is joined first, because it alone appends to connections_; after that the list
    // no longer changes while it is walked.
    if (acceptor_.joinable())
    {
        acceptor_.join();
    }
    // The acceptor has ended, so nobody adds to the list any more.
    for (std::thread& connection : connections_)
    {
        connection.join();
    }
    if (listenFd_ >= 0)
    {
        close(listenFd_);
    }
    if (stopFd_ >= 0)
    {
        close(stopFd_);
    }
}

std::string TScriptedServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int TScriptedServer::Connections() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(received_.size());
}

std::string TScriptedServer::Received(std::size_t index) const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // received_ holds one entry per accepted connection in accept order; an index past the end
    // gives an empty string.
    return index < received_.size() ? received_[index] : std::string();
}

void TScriptedServer::Run()
{
    while (true)
    {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        // An interrupted poll falls through to the checks below and then loops; any other poll
        // error ends the acceptor.
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
        {
            return;
        }
        // Stop is checked before accepting, so no new connection starts once the destructor has
        // signalled.
        if (fds[1].revents != 0)
        {
            return;
        }
        if (fds[0].revents == 0)
        {
            continue;
        }
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
        {
            continue;
        }
        const int one = 1;
        // TCP_NODELAY makes small scripted writes, such as the single bytes of SendSlowly, leave
        // at once instead of being held back and merged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::size_t index = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // The slot is reserved before the thread starts, so records from this connection
            // always have a place, even if the script sends nothing.
            index = received_.size();
            received_.emplace_back();
        }
        connections_.emplace_back(
            [this, fd, index]
            {
                TScriptedConnection connection(
                    fd, stopFd_,
                    [this, index](std::string_view bytes)
                    {
                        const std::lock_guard<std::mutex> lock(mutex_);
                        // The slot is found by index under the mutex instead of through a kept
                        // reference, because later emplace_back calls may move the strings.
                        received_[index].append(bytes);
                    },
                    [this] { ++notifications_; });
                // Runs on the connection's own thread; the socket is closed when the script
                // returns.
                script_(connection);
                connection.Close();
            });
    }
}

} // namespace wardlark::test
