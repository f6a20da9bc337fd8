/*
 * Runs vsftpd and Dovecot as child processes of the test, each in its own temporary folder. Start
 * first fills that folder with a self-signed certificate, account files, folders and files owned
 * by the IDs the server needs, then writes a configuration that names free loopback ports. It
 * spawns the server through TChildProcess and probes the port with connect until it accepts or the
 * child exits. If that fails it stops the child and tries again with fresh ports, up to five
 * times. Log reads back the files that took the child's output and the server's own log, and the
 * destructors stop the child.
 */
#include "testMailServers.h"
#include "testWait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace wardlark::test
{

namespace
{

// Checks only that the file is executable by this process, so a missing file and a file without
// execute permission both give false.
bool ProgramExists(const char* path)
{
    return access(path, X_OK) == 0;
}

// The shell command succeeds only when openssl wrote both key.pem and cert.pem; its output is
// discarded, so a failure shows up only as false here.
bool MakeCertificate(const TTempFolder& folder)
{
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                "-subj /CN=localhost -days 2 -keyout " +
                                folder.File("key.pem") + " -out " + folder.File("cert.pem") + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Waits until something accepts on the loopback address of the family at `port` while
// `process` runs.
bool WaitUntilListening(bool ipv6, int port, TChildProcess& process)
{
    // Set inside the lambda on every probe and read after WaitUntil returns, so the result is the
    // outcome of the last attempt.
    bool accepted = false;
    WaitUntil(
        [&]
        {
            // A fresh blocking socket per probe, because a socket whose connect failed cannot be
            // reused for another attempt.
            const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (ipv6)
            {
                sockaddr_in6 address{};
                address.sin6_family = AF_INET6;
                address.sin6_addr = in6addr_loopback;
                address.sin6_port = htons(static_cast<uint16_t>(port));
                accepted = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
            }
            else
            {
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(static_cast<uint16_t>(port));
                accepted = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
            }
            close(fd);
            // Ending on a dead child stops the wait early instead of probing for the whole limit
            // passed to WaitUntil when the server has already failed, for example on a bad
            // configuration.
            return accepted || !process.Running();
        },
        10000);
    // False both when the limit ran out and when the child exited before anything accepted.
    return accepted;
}

// Used for folders the servers read as other users: the mode is set after creation so the process
// umask cannot narrow it.
void MakeFolder(const std::string& path, uid_t owner)
{
    // The overload without an error_code throws std::filesystem::filesystem_error when a folder
    // cannot be made, so a failure here ends Start with an exception rather than a false result.
    std::filesystem::create_directories(path);
    chmod(path.c_str(), 0755);
    if (chown(path.c_str(), owner, owner) != 0)
    {
        // The servers then fail to start and say why.
    }
}

// Same mode and owner handling as MakeFolder, for files the server reads on behalf of a user.
void WriteOwnedFile(const std::string& path, const std::string& bytes, uid_t owner)
{
    WriteWholeFile(path, bytes);
    chmod(path.c_str(), 0644);
    if (chown(path.c_str(), owner, owner) != 0)
    {
        // As above.
    }
}

// User and group IDs of the two accounts added to the copied passwd file; they are used as both
// UID and GID.
constexpr uid_t kFtpUserId = 64990;
constexpr uid_t kFtpAnonymousId = 64991;
// Matches the uid and gid 65534 in Dovecot's static userdb, so the mail folders are owned by the
// user Dovecot accesses them as.
constexpr uid_t kNobody = 65534;

} // namespace

// ---- TVsftpdServer

TVsftpdServer::TVsftpdServer(const TOptions& options) : options_(options)
{
}

bool TVsftpdServer::Installed()
{
    return ProgramExists("/usr/sbin/vsftpd") && ProgramExists("/usr/bin/unshare");
}

// A linear congruential sequence with a fixed seed, so the test can build the same 70,000 bytes
// again to compare with a download. Worked first step: 12345 * 1103515245 + 12345 wraps modulo
// 2^32 to 3554416254, and its top eight bits (>> 24) give 211, the first byte.
std::string TVsftpdServer::BigFileContent()
{
    std::string content(70000, '\0');
    uint32_t state = 12345;
    for (char& c : content)
    {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return content;
}

// output.txt receives both stdout and stderr of the unshare shell and of vsftpd, which exec
// replaces it with.
std::string TVsftpdServer::Log() const
{
    return ReadWholeFile(folder_.File("output.txt"));
}

bool TVsftpdServer::Start()
{
    const std::string root = folder_.Path();
    // Opens the temporary folder to other users so that vsftpd's unprivileged processes and the
    // added accounts can reach the folders below it.
    chmod(root.c_str(), 0755);
    if (!MakeCertificate(folder_))
        return false;
    // The secure_chroot_dir: owned by root and set to 0555 just after, so it is neither writable
    // nor owned by the accounts vsftpd switches to.
    MakeFolder(folder_.File("empty"), 0);
    chmod(folder_.File("empty").c_str(), 0555);
    // The anonymous folder must not be writable by the anonymous account.
    MakeFolder(folder_.File("anon"), 0);
    WriteOwnedFile(folder_.File("anon/hello.txt"), kHelloContent, 0);
    WriteOwnedFile(folder_.File("anon/big.bin"), BigFileContent(), 0);
    // The local user's home, owned by that user so a login can enter it and read user.txt.
    MakeFolder(folder_.File("home"), kFtpUserId);
    WriteOwnedFile(folder_.File("home/user.txt"), kUserFileContent, kFtpUserId);

    // The accounts: copies of the system's files with ours added.
    std::string passwd = ReadWholeFile("/etc/passwd");
    // A passwd record of the form name:x:uid:gid:gecos:home:shell, with an empty gecos field and
    // the temporary home folder.
    passwd += std::string(kUser) + ":x:" + std::to_string(kFtpUserId) + ":" + std::to_string(kFtpUserId) +
              "::" + folder_.File("home") + ":/bin/sh\n";
    // The anonymous account named by ftp_username in the configuration below; its home is the anon
    // folder, which becomes the root of anonymous sessions.
    passwd += "wlftpanon:x:" + std::to_string(kFtpAnonymousId) + ":" + std::to_string(kFtpAnonymousId) +
              "::" + folder_.File("anon") + ":/usr/sbin/nologin\n";
    WriteWholeFile(folder_.File("passwd"), passwd);
    chmod(folder_.File("passwd").c_str(), 0644);
    // The password sits in single quotes for the shell, which holds only because kPassword
    // contains no single quote; -6 asks openssl for a SHA-512 crypt hash.
    const std::string hashCommand =
        std::string("openssl passwd -6 '") + kPassword + "' > " + folder_.File("hash.txt") + " 2>/dev/null";
    if (std::system(hashCommand.c_str()) != 0)
        return false;
    std::string hash = ReadWholeFile(folder_.File("hash.txt"));
    // openssl ends its output with a newline, which would otherwise split the shadow record into
    // two lines.
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
        hash.pop_back();
    std::string shadow = ReadWholeFile("/etc/shadow");
    // Only the first two shadow fields matter for the login here: the name and the crypt hash.
    shadow += std::string(kUser) + ":" + hash + ":19000:0:99999:7:::\n";
    // A "*" in the hash field lets no password match, so the account cannot be used for a local
    // login.
    shadow += "wlftpanon:*:19000:0:99999:7:::\n";
    WriteWholeFile(folder_.File("shadow"), shadow);
    chmod(folder_.File("shadow").c_str(), 0600);

    // Each attempt picks a new port, because the port FreeLoopbackPort returns is released before
    // vsftpd binds it and another program may take it in between.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        port_ = FreeLoopbackPort();
        // vsftpd runs one listener, either IPv4 or IPv6, and its address follows options_.IPv6;
        // background=NO keeps vsftpd itself as the spawned process so Stop and Running refer to
        // it.
        std::string config = "listen=" + std::string(options_.IPv6 ? "NO" : "YES") + "\n" +
                             "listen_ipv6=" + (options_.IPv6 ? "YES" : "NO") + "\n" +
                             (options_.IPv6 ? "listen_address6=::1\n" : "listen_address=127.0.0.1\n") +
                             "listen_port=" + std::to_string(port_) +
                             "\n"
                             "background=NO\n"
                             "anonymous_enable=YES\n"
                             "no_anon_password=YES\n"
                             "ftp_username=wlftpanon\n"
                             "local_enable=YES\n"
                             "write_enable=NO\n"
                             "secure_chroot_dir=" +
                             folder_.File("empty") +
                             "\n"
                             "nopriv_user=nobody\n"
                             "pam_service_name=vsftpd\n"
                             "pasv_enable=YES\n"
                             "port_enable=YES\n"
                             "connect_from_port_20=NO\n"
                             "ssl_enable=YES\n"
                             "implicit_ssl=" +
                             (options_.ImplicitTls ? "YES" : "NO") +
                             "\n"
                             "allow_anon_ssl=YES\n"
                             "force_local_logins_ssl=NO\n"
                             "force_local_data_ssl=NO\n"
                             "force_anon_logins_ssl=NO\n"
                             "force_anon_data_ssl=NO\n"
                             "rsa_cert_file=" +
                             folder_.File("cert.pem") + "\nrsa_private_key_file=" + folder_.File("key.pem") +
                             "\n"
                             "xferlog_enable=NO\n"
                             "seccomp_sandbox=NO\n";
        WriteWholeFile(folder_.File("vsftpd.conf"), config);
        // A private mount tree keeps the bind mounts from propagating out of the new namespace, so
        // the system's passwd and shadow stay untouched; exec replaces the shell with vsftpd.
        const std::string script = "mount --make-rprivate / && mount --bind " + folder_.File("passwd") +
                                   " /etc/passwd && mount --bind " + folder_.File("shadow") +
                                   " /etc/shadow && exec /usr/sbin/vsftpd " + folder_.File("vsftpd.conf");
        // unshare -m gives the shell a mount namespace of its own, so the bind mounts apply only
        // to it and to vsftpd.
        if (!process_.Start({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}, folder_.File("output.txt")))
            return false;
        // The child is passed in so the wait ends at once when unshare, a mount or vsftpd fails
        // and the process exits.
        if (WaitUntilListening(options_.IPv6, port_, process_))
            return true;
        // Stops and reaps the failed child before the next attempt starts another one.
        process_.Stop();
    }
    return false;
}

// ---- TDovecotServer

TDovecotServer::TDovecotServer() = default;

// Besides the daemon, the pop3 and imap service programs must exist for both protocols to work.
bool TDovecotServer::Installed()
{
    return ProgramExists("/usr/sbin/dovecot") && std::filesystem::exists("/usr/lib/dovecot/pop3") &&
           std::filesystem::exists("/usr/lib/dovecot/imap");
}

// output.txt catches what dovecot writes to stdout and stderr before it opens log_path;
// dovecot.log holds the rest.
std::string TDovecotServer::Log() const
{
    return ReadWholeFile(folder_.File("output.txt")) + ReadWholeFile(folder_.File("dovecot.log"));
}

bool TDovecotServer::Start()
{
    const std::string root = folder_.Path();
    // As for vsftpd, the mail process running as user 65534 and dovecot's login users must be able
    // to reach the files below.
    chmod(root.c_str(), 0755);
    if (!MakeCertificate(folder_))
        return false;
    // Records in the passwd-file format: name, then the password with a {PLAIN} scheme prefix,
    // then empty fields. kOtherPassword's quote and backslash go into the file as they are.
    WriteWholeFile(folder_.File("users"), std::string(kUser) + ":{PLAIN}" + kPassword + "::::::\n" + kOtherUser +
                                              ":{PLAIN}" + kOtherPassword + "::::::\n");
    chmod(folder_.File("users").c_str(), 0644);
    // The userdb sets home to mail/%u, and mail_location is maildir:~/Maildir, so this is the path
    // dovecot opens for kUser.
    const std::string maildir = folder_.File(std::string("mail/") + kUser + "/Maildir");
    // An empty sub is the INBOX and the others are dot-prefixed subfolders; each needs cur, new
    // and tmp, which makes the kFolders count of four.
    for (const char* sub : {"", "/.Archive", "/.Sent", "/.Trash"})
        for (const char* part : {"/cur", "/new", "/tmp"})
            MakeFolder(maildir + sub + part, kNobody);
    // create_directories above already made these parents, but as root; these calls give them mode
    // 0755 and the owner 65534 as well.
    MakeFolder(folder_.File("mail"), kNobody);
    MakeFolder(folder_.File(std::string("mail/") + kUser), kNobody);
    MakeFolder(maildir, kNobody);
    // Files in cur with the ":2,S" suffix count as messages already seen. The body line that
    // starts with a dot checks dot-stuffing over POP3. For i = 1 the name is "1001.test:2,S".
    for (int i = 1; i <= kMessages; ++i)
        WriteOwnedFile(maildir + "/cur/100" + std::to_string(i) + ".test:2,S",
                       "From: sender@example.com\r\nTo: wlmail@example.com\r\nSubject: Message " + std::to_string(i) +
                           "\r\n\r\n.a line that starts with a dot\r\nbody " + std::to_string(i) + "\r\n",
                       kNobody);

    // Four new ports per attempt, for the same reason as in the vsftpd loop.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        pop3Port_ = FreeLoopbackPort();
        pop3sPort_ = FreeLoopbackPort();
        imapPort_ = FreeLoopbackPort();
        imapsPort_ = FreeLoopbackPort();
        // instance_name includes this process's ID and the IMAP port, so each run has its own
        // name. disable_plaintext_auth = no allows logins on the plain ports before STLS or
        // STARTTLS. The "<" before the certificate and key paths makes dovecot read them from
        // those files.
        const std::string config =
            "protocols = imap pop3\n"
            "listen = 127.0.0.1\n"
            "base_dir = " +
            folder_.File("run") + "\nstate_dir = " + folder_.File("state") + "\ninstance_name = wardlark-" +
            std::to_string(getpid()) + "-" + std::to_string(imapPort_) + "\nlog_path = " + folder_.File("dovecot.log") +
            "\n"
            "ssl = yes\n"
            "ssl_cert = <" +
            folder_.File("cert.pem") + "\nssl_key = <" + folder_.File("key.pem") +
            "\n"
            "disable_plaintext_auth = no\n"
            "auth_mechanisms = plain login\n"
            "passdb {\n  driver = passwd-file\n  args = " +
            folder_.File("users") +
            "\n}\n"
            "userdb {\n  driver = static\n  args = uid=65534 gid=65534 home=" +
            folder_.File("mail/%u") +
            "\n}\n"
            "mail_location = maildir:~/Maildir\n"
            "default_internal_user = dovecot\n"
            "default_login_user = dovenull\n"
            "first_valid_uid = 1\n"
            "service imap-login {\n  inet_listener imap {\n    port = " +
            std::to_string(imapPort_) + "\n  }\n  inet_listener imaps {\n    port = " + std::to_string(imapsPort_) +
            "\n    ssl = yes\n  }\n}\n"
            "service pop3-login {\n  inet_listener pop3 {\n    port = " +
            std::to_string(pop3Port_) + "\n  }\n  inet_listener pop3s {\n    port = " + std::to_string(pop3sPort_) +
            "\n    ssl = yes\n  }\n}\n";
        WriteWholeFile(folder_.File("dovecot.conf"), config);
        // -F keeps dovecot in the foreground, so the spawned process is the master that Stop
        // signals.
        if (!process_.Start({"/usr/sbin/dovecot", "-F", "-c", folder_.File("dovecot.conf")},
                            folder_.File("output.txt")))
            return false;
        // Only the IMAP and POP3S ports are probed; the other two listeners are not checked before
        // Start returns true.
        if (WaitUntilListening(false, imapPort_, process_) && WaitUntilListening(false, pop3sPort_, process_))
            return true;
        process_.Stop();
    }
    return false;
}

} // namespace wardlark::test
