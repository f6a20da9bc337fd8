/*
 * Starts an SMTP server for a test on free loopback ports and collects every message it delivers
 * as a .eml file in the mail folder of a temporary folder. The constructor picks the kind:
 * OpenSMTPD in a mount namespace of its own, or a Python aiosmtpd script with one STARTTLS
 * listener and one implicit-TLS listener. Either way the server is spawned in a process group of
 * its own with all output in server.log, and the constructor polls until its ports accept. On any
 * failure error_ gets the log appended and the server is stopped. WaitForMessages polls the mail
 * folder; ParseMimeMessage runs Python's email package over a message and returns what it found as
 * a map; Stop and the destructor signal the whole group and reap the child.
 */
#include "testSmtpServer.h"
#include "testWait.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so that every child gets the test's own environment.
extern char** environ;

namespace wardlark::test
{

namespace
{

// The aiosmtpd server: arguments folder, user, password, mechanisms ("ALL" or a comma list),
// require-auth (0/1), plain port, TLS port. Recipients "refused@..." get 550. Every message goes to
// <folder>mail/NNNN.eml, written under another name first so that a reader never sees half a file.
constexpr const char* kAioServerScript = R"PY(
import hashlib, hmac, itertools, os, signal, ssl, sys, threading
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword, MISSING

folder, user, password, mechanisms, require_auth, port, tls_port = sys.argv[1:8]
user, password = user.encode(), password.encode()
counter = itertools.count()
lock = threading.Lock()

class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith('refused@'):
            return '550 5.1.1 Mailbox unavailable'
        envelope.rcpt_tos.append(address)
        return '250 OK'

    async def handle_DATA(self, server, session, envelope):
        with lock:
            n = next(counter)
        head = 'X-Envelope-From: <%s>\r\nX-Envelope-To: %s\r\n' % (
            envelope.mail_from, ', '.join('<%s>' % r for r in envelope.rcpt_tos))
        temp = os.path.join(folder, 'mail', 'tmp%04d' % n)
        with open(temp, 'wb') as f:
            f.write(head.encode() + envelope.original_content)
        os.rename(temp, os.path.join(folder, 'mail', '%04d.eml' % n))
        return '250 2.0.0 Message accepted'

    async def auth_CRAM__MD5(self, server, args):
        challenge = b'<4711.1234567890@wardlark.test>'
        response = await server.challenge_auth(challenge)
        if response is MISSING:
            return AuthResult(success=False, handled=True)
        name, _, digest = response.partition(b' ')
        expected = hmac.new(password, challenge, hashlib.md5).hexdigest().encode()
        return AuthResult(success=name == user and hmac.compare_digest(digest, expected), handled=False)

def authenticator(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login == user and data.password == password
    return AuthResult(success=ok, handled=False)

excluded = []
if mechanisms != 'ALL':
    wanted = mechanisms.split(',')
    excluded = [m for m in ('CRAM-MD5', 'PLAIN', 'LOGIN') if m not in wanted]

context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(os.path.join(folder, 'cert.pem'), os.path.join(folder, 'key.pem'))
common = dict(authenticator=authenticator, auth_required=require_auth == '1',
              auth_exclude_mechanism=excluded, server_hostname='wardlark.test')
plain = Controller(Handler(), hostname='127.0.0.1', port=int(port), tls_context=context,
                   auth_require_tls=True, **common)
implicit = Controller(Handler(), hostname='127.0.0.1', port=int(tls_port), ssl_context=context,
                      auth_require_tls=False, **common)
plain.start()
implicit.start()
print('listening', flush=True)
signal.sigwait({signal.SIGTERM, signal.SIGINT})
plain.stop()
implicit.stop()
)PY";

// Prints what the MIME parser found, one "name=value" per line; line breaks inside values
// are written as \r and \n, backslashes doubled.
constexpr const char* kParserScript = R"PY(
import email, email.policy, email.utils, sys
data = open(sys.argv[1], 'rb').read()
msg = email.message_from_bytes(data, policy=email.policy.default)
def out(name, value):
    value = '' if value is None else str(value)
    value = value.replace('\\', '\\\\').replace('\r', '\\r').replace('\n', '\\n')
    sys.stdout.write('%s=%s\n' % (name, value))
for h in ('from', 'to', 'reply-to', 'cc', 'date', 'x-priority', 'x-unsent', 'mime-version', 'subject'):
    out(h, msg[h])
out('content-type', msg.get_content_type())
defects = len(msg.defects)
parts = [p for p in msg.walk() if not p.is_multipart()]
for i, p in enumerate(parts):
    defects += len(p.defects)
    out('part%d.type' % i, p.get_content_type())
    out('part%d.charset' % i, p.get_content_charset())
    out('part%d.filename' % i, p.get_filename())
    name = p.get_param('name')
    out('part%d.name' % i, email.utils.collapse_rfc2231_value(name) if isinstance(name, tuple) else name)
    out('part%d.encoding' % i, p['content-transfer-encoding'])
    payload = p.get_payload(decode=True) or b''
    out('part%d.hex' % i, payload.hex())
    if p.get_content_maintype() == 'text':
        out('part%d.text' % i, payload.decode(p.get_content_charset() or 'ascii', 'replace'))
out('parts', len(parts))
out('defects', defects)
)PY";

std::string FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // In/out for getsockname: it holds the buffer size going in and the address size coming out.
    socklen_t length = sizeof address;
    std::string port;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    {
        port = std::to_string(ntohs(address.sin_port));
    }
    if (fd >= 0)
    {
        close(fd);
    }
    return port;
}

bool CanConnect(const std::string& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    const bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
    {
        close(fd);
    }
    return connected;
}

// Runs a command (no shell) to its end; its output goes to `logPath`. True when it exited 0.
bool RunCommand(const std::vector<std::string>& argv, const std::string& logPath)
{
    // These pointers point into the strings of `argv`, so `argv` must outlive the posix_spawn
    // call; the trailing null ends the list as exec requires.
    std::vector<char*> args;
    for (const std::string& arg : argv)
    {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null so that the tool never waits for a terminal. Standard output is
    // appended to the log, and standard error is duplicated onto it, so both streams land in one
    // file in order.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // args[0] is taken as a path and is not looked up in PATH, which is why callers give absolute
    // paths. posix_spawn returns its error number instead of setting errno.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
    {
        return false;
    }
    int status = 0;
    // Retries only when a signal interrupted the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // A tool killed by a signal counts as failed, like a non-zero exit.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// Two lowercase hex digits per byte, high nibble first. For example, byte 0xA5 gives kHex[10] =
// 'a', then kHex[5] = '5'. This matches the parser's part hex lines.
std::string HexOf(const std::string& bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes)
    {
        hex += kHex[static_cast<unsigned char>(c) >> 4];
        hex += kHex[static_cast<unsigned char>(c) & 0x0F];
    }
    return hex;
}

TSmtpServer::TSmtpServer(const TOptions& options) : options_(options)
{
    // Delivery runs as an unprivileged user, which must reach the mailbox folder.
    chmod(folder_.Path().c_str(), 0711);
    // World-writable so that the delivery user, nobody under OpenSMTPD, can create files in it.
    std::filesystem::create_directories(folder_.File("mail"));
    chmod(folder_.File("mail").c_str(), 0777);
    if (options_.Kind == TKind::OpenSMTPD)
    {
        StartOpenSmtpd();
    }
    else
    {
        StartAioSmtpd();
    }
    // The log is appended so that a failed test shows why the server did not come up; Stop then
    // ends whatever was already spawned.
    if (!error_.empty())
    {
        error_ += "\n" + Log();
        Stop();
    }
}

TSmtpServer::~TSmtpServer()
{
    Stop();
}

// Holds the openssl output as well as the server's, since both are written there.
std::string TSmtpServer::Log() const
{
    return ReadWholeFile(folder_.File("server.log"));
}

// A self-signed P-256 certificate for wardlark.test, valid for two days. The key has no passphrase
// (-nodes) so that the server can load it unattended. The aiosmtpd script reads cert.pem and
// key.pem from this folder.
bool TSmtpServer::MakeCertificate()
{
    return RunCommand({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", folder_.File("key.pem"), "-out", folder_.File("cert.pem"), "-days", "2",
                       "-subj", "/CN=wardlark.test"},
                      folder_.File("server.log"));
}

void TSmtpServer::StartOpenSmtpd()
{
    port_ = FreeLoopbackPort();
    // These two folders get bind-mounted over /var/spool and /run in the namespace started below.
    std::filesystem::create_directories(folder_.File("spool"));
    std::filesystem::create_directories(folder_.File("run"));
    // Each copy lands under a temporary name first, so that a reader never sees half a file.
    WriteWholeFile(folder_.File("deliver.sh"),
                   "f=$(mktemp " + folder_.File("mail") + "/tmp.XXXXXX) && cat > \"$f\" && mv \"$f\" \"$f.eml\"\n");
    // Every recipient is mapped through the virtual table to nobody, and each message is piped to
    // deliver.sh run by /bin/sh as that user. The final name is the mktemp name plus ".eml", so
    // only finished files carry the extension WaitForMessages looks for.
    const std::string config = "listen on 127.0.0.1 port " + port_ +
                               " hostname wardlark.test\n"
                               "action \"deliver\" mda \"/bin/sh " +
                               folder_.File("deliver.sh") +
                               "\" user nobody virtual { \"@\" = nobody }\n"
                               "match from any for any action \"deliver\"\n";
    WriteWholeFile(folder_.File("smtpd.conf"), config);
    // The spool (/var/spool/smtpd) and the control socket (/var/run/smtpd.sock) are compiled
    // into smtpd; in a mount namespace of its own both folders are ours.
    const std::string script = "mount --make-rprivate / && mount --bind " + folder_.File("spool") +
                               " /var/spool && mount --bind " + folder_.File("run") +
                               " /run && exec /usr/sbin/smtpd -d -f " + folder_.File("smtpd.conf");
    // unshare -m gives the shell a new mount namespace and needs root. --make-rprivate keeps the
    // bind mounts from reaching the host. exec makes smtpd (-d keeps it in the foreground) replace
    // the shell, so it stays in the spawned process group that Stop signals.
    Spawn({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script});
    // When the spawn failed, error_ already says why and there is nothing to wait for.
    if (error_.empty())
    {
        WaitUntilListening(port_);
    }
}

void TSmtpServer::StartAioSmtpd()
{
    // Both listeners of the script load this certificate, so without it there is no point
    // starting.
    if (!MakeCertificate())
    {
        error_ = "openssl could not make a certificate";
        return;
    }
    port_ = FreeLoopbackPort();
    tlsPort_ = FreeLoopbackPort();
    WriteWholeFile(folder_.File("server.py"), kAioServerScript);
    // Joins the mechanisms with commas, for example {"PLAIN", "LOGIN"} gives "PLAIN,LOGIN". An
    // empty list becomes "ALL", which the script takes as excluding none.
    std::string mechanisms;
    for (const std::string& mechanism : options_.Mechanisms)
    {
        mechanisms += (mechanisms.empty() ? "" : ",") + mechanism;
    }
    // Positional arguments in the order the script unpacks sys.argv[1:8]: folder, user, password,
    // mechanisms, require-auth, plain port, TLS port.
    Spawn({"/usr/bin/python3", folder_.File("server.py"), folder_.Path(), options_.User, options_.Password,
           mechanisms.empty() ? "ALL" : mechanisms, options_.RequireAuth ? "1" : "0", port_, tlsPort_});
    // The TLS port is tried only after the plain port answers; when the first wait fails, error_
    // already holds the reason.
    if (error_.empty() && WaitUntilListening(port_))
    {
        WaitUntilListening(tlsPort_);
    }
}

// Like RunCommand with the same redirections into server.log, but it does not wait: the child's
// pid goes to pid_. When posix_spawn fails, error_ names the program and the strerror of the
// returned code.
void TSmtpServer::Spawn(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
    {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const std::string log = folder_.File("server.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own, so that stopping reaches the server's helper processes too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid its group id, which is what kill(-pid_) in Stop relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
    {
        error_ = std::string("cannot start ") + args[0] + ": " + std::strerror(spawned);
        return;
    }
    pid_ = pid;
}

// Polls for up to 2 * kWaitMs. In each round it probes the port, and only when nothing accepts
// does it check without blocking whether the server exited. Returns true only after a successful
// connect; otherwise error_ tells whether the server ended or merely never listened.
bool TSmtpServer::WaitUntilListening(const std::string& port)
{
    bool listening = false;
    bool ended = false;
    WaitUntil(
        [&]
        {
            listening = CanConnect(port);
            int status = 0;
            // A waitpid that returns pid_ also reaps the child.
            ended = !listening && waitpid(pid_, &status, WNOHANG) == pid_;
            return listening || ended;
        },
        2 * kWaitMs);
    if (ended)
    {
        // The child is already reaped, so -1 makes Stop return at once instead of signalling a
        // group id that may have been reused.
        pid_ = -1;
        error_ = "the server ended before it listened on port " + port;
    }
    else if (!listening)
    {
        error_ = "the server did not listen on port " + port;
    }
    return listening;
}

void TSmtpServer::Stop()
{
    // pid_ is 0 before any spawn and -1 after a stop or an early exit. This lets the destructor
    // call Stop again after a failed constructor has already stopped the server.
    if (pid_ <= 0)
    {
        return;
    }
    // The whole group gets SIGTERM; the Python script sits in sigwait for it and then stops both
    // controllers.
    kill(-pid_, SIGTERM);
    int status = 0;
    const bool reaped = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    // Whatever of the group is still there (helpers that outlived their parent) goes now.
    kill(-pid_, SIGKILL);
    if (!reaped)
    {
        // SIGKILL was already sent, so this blocking wait ends.
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

// Each poll lists the mail folder again and keeps only .eml files, so files still under their
// temporary names are never read. It returns whatever is there when `count` is reached or
// `timeoutMs` runs out, so the caller must check the size: it may be smaller than `count`, or
// larger.
std::vector<std::string> TSmtpServer::WaitForMessages(std::size_t count, int timeoutMs) const
{
    std::vector<std::filesystem::directory_entry> files;
    WaitUntil(
        [&]
        {
            files.clear();
            for (const auto& entry : std::filesystem::directory_iterator(folder_.File("mail")))
            {
                if (entry.path().extension() == ".eml")
                {
                    files.push_back(entry);
                }
            }
            return files.size() >= count;
        },
        timeoutMs);
    // Oldest first by modification time, with ties broken by path. For aiosmtpd the names come
    // from its counter (0000.eml, 0001.eml), so arrival order holds even within one timestamp.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b)
              {
                  const auto ta = a.last_write_time();
                  const auto tb = b.last_write_time();
                  return ta != tb ? ta < tb : a.path() < b.path();
              });
    std::vector<std::string> messages;
    for (const auto& file : files)
    {
        messages.push_back(ReadWholeFile(file.path().string()));
    }
    return messages;
}

// Writes the script and the message into a fresh temporary folder, runs python3 on them through
// popen and collects its standard output. Failures come back as a map holding only "error".
std::map<std::string, std::string> ParseMimeMessage(const std::string& message)
{
    std::map<std::string, std::string> result;
    TTempFolder folder;
    WriteWholeFile(folder.File("parse.py"), kParserScript);
    WriteWholeFile(folder.File("message.eml"), message);
    const std::string command = "/usr/bin/python3 " + folder.File("parse.py") + " " + folder.File("message.eml");
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        result["error"] = "cannot run python3";
        return result;
    }
    std::string output;
    char buffer[4096];
    std::size_t read = 0;
    while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    {
        output.append(buffer, read);
    }
    // A non-zero exit status returns only the error with the captured output. popen captures
    // standard output only, so Python's traceback goes to the test's own standard error.
    if (pclose(pipe) != 0)
    {
        return {{"error", "the parser failed: " + output}};
    }
    std::size_t from = 0;
    while (from < output.size())
    {
        // A last line without a newline is still taken, since the end then falls back to the size
        // of the output.
        std::size_t end = output.find('\n', from);
        if (end == std::string::npos)
        {
            end = output.size();
        }
        const std::string line = output.substr(from, end - from);
        from = end + 1;
        // Splits at the first '='. Names never contain one, but values may, for example a
        // content-type parameter. Lines without '=' are skipped.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
        {
            continue;
        }
        std::string value;
        const std::string escaped = line.substr(equals + 1);
        // Undoes the script's escaping: backslash-r becomes CR, backslash-n becomes LF, and a
        // doubled backslash becomes one. For example the four characters a, \, n, b become "a",
        // LF, "b". A lone backslash at the end is kept as it is.
        for (std::size_t i = 0; i < escaped.size(); ++i)
        {
            if (escaped[i] == '\\' && i + 1 < escaped.size())
            {
                const char next = escaped[++i];
                value += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
            }
            else
            {
                value += escaped[i];
            }
        }
        // A name that appears twice keeps its later value.
        result[line.substr(0, equals)] = value;
    }
    return result;
}

} // namespace wardlark::test
