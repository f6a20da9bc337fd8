/*
 * Runs TLS over a descriptor the caller owns, using OpenSSL in nonblocking mode. TTlsServerContext
 * loads a certificate chain and key once into a server context. TTlsSession either starts from
 * such a context (StartServer) or builds its own context or takes the process-wide client one
 * (Start). The caller then repeats Handshake, Read and Write, which report WantRead or WantWrite
 * when the descriptor must become ready first. Failures leave errorCode_ as an errno value or
 * kNetErrTls, with detail text. Every OpenSSL call that may write runs under TSigPipeBlock, so a
 * vanished peer cannot kill the process with SIGPIPE.
 */
#include "net/unitTlsSession.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>

#include <pthread.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "net/unitResolver.h"

namespace wardlark
{

namespace
{

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the peer has gone. The
// signal is blocked for the calling thread during TLS calls and a SIGPIPE they raised is taken
// off the pending set before the old mask returns, so the process never sees it.
class TSigPipeBlock
{
public:
    TSigPipeBlock()
    {
        // set_ holds SIGPIPE alone; it is used both to block the signal and to collect it in the
        // destructor.
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // A SIGPIPE already pending before the block is not this call's; the destructor leaves
        // such a signal in place.
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }

    ~TSigPipeBlock()
    {
        if (!pendingBefore_)
        {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1)
            {
                const timespec zero{0, 0};
                // A zero time-out takes the pending SIGPIPE without waiting; the call is retried
                // only when interrupted.
                while (sigtimedwait(&set_, nullptr, &zero) == -1 && errno == EINTR)
                {
                }
            }
        }
        // The old mask is restored last, after the signal was taken, so unblocking cannot deliver
        // it.
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

    TSigPipeBlock(const TSigPipeBlock&) = delete;
    TSigPipeBlock& operator=(const TSigPipeBlock&) = delete;

private:
    sigset_t set_;
    sigset_t old_;
    bool pendingBefore_ = false;
};

// OpenSSL asks here for a key's passphrase; userData points at the session's or context's
// keyPassword_. At most `size` bytes are copied, with no terminator, so a 10-byte password with
// size 4 yields 4; returning 0 means no password.
int PasswordCallback(char* buffer, int size, int /*rwflag*/, void* userData)
{
    const std::string* password = static_cast<const std::string*>(userData);
    if (password == nullptr || size <= 0)
    {
        return 0;
    }
    const std::size_t length = std::min(password->size(), static_cast<std::size_t>(size));
    std::memcpy(buffer, password->data(), length);
    return static_cast<int>(length);
}

// Servers that close without close_notify end a body "until close" normally.
void ApplyContextOptions(SSL_CTX* context)
{
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // With partial writes, SSL_write_ex may succeed after sending only part of the data; a moving
    // buffer lets a retry after WantWrite pass a different pointer to the same bytes.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

// Client connections that verify nothing and present no certificate all share one context:
// making a context reads the library's configuration and costs more than a handshake on
// loopback. It is made on first use (again after a failed attempt) and kept until the process
// ends; each connection's SSL object holds its own reference to it.
SSL_CTX* SharedClientContext()
{
    static std::atomic<SSL_CTX*> shared{nullptr};
    static std::mutex making;
    // Double-checked creation: the acquire load serves later calls without the lock; the check
    // under the lock lets only one thread create; the release store publishes the options set
    // before it. A failed SSL_CTX_new returns null and leaves the next call to try again.
    SSL_CTX* context = shared.load(std::memory_order_acquire);
    if (context != nullptr)
    {
        return context;
    }
    const std::lock_guard<std::mutex> lock(making);
    context = shared.load(std::memory_order_relaxed);
    if (context == nullptr)
    {
        context = SSL_CTX_new(TLS_client_method());
        if (context != nullptr)
        {
            ApplyContextOptions(context);
            shared.store(context, std::memory_order_release);
        }
    }
    return context;
}

} // namespace

TTlsServerContext::~TTlsServerContext()
{
    if (context_ != nullptr)
    {
        SSL_CTX_free(context_);
    }
}

bool TTlsServerContext::Load(const std::string& certificateFile, const std::string& keyFile,
                             const std::string& keyPassword, std::string& error)
{
    // The old context is freed first, so a failed reload leaves no context at all.
    if (context_ != nullptr)
    {
        SSL_CTX_free(context_);
        context_ = nullptr;
    }
    ERR_clear_error();
    const auto reason = [](const std::string& what)
    {
        // ERR_get_error takes the earliest queued error; the queue is then emptied so it cannot
        // colour a later report.
        const unsigned long code = ERR_get_error();
        ERR_clear_error();
        const char* text = code != 0 ? ERR_reason_error_string(code) : nullptr;
        return what + (text != nullptr ? std::string(": ") + text : std::string());
    };
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr)
    {
        error = reason("cannot create a TLS context");
        return false;
    }
    ApplyContextOptions(context);
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    keyPassword_ = keyPassword;
    SSL_CTX_set_default_passwd_cb(context, PasswordCallback);
    // The callback reads the member keyPassword_, which must stay alive as long as the context may
    // ask for it.
    SSL_CTX_set_default_passwd_cb_userdata(context, &keyPassword_);
    if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1)
    {
        error = reason("cannot use the certificate file " + certificateFile);
    }
    else if (SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    {
        // The library checks the key against the certificate as it loads it.
        const bool mismatch = ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH;
        // The last queued error is looked at before reason() empties the queue.
        error = reason(mismatch ? "the key " + keyFile + " does not belong to the certificate " + certificateFile
                                : "cannot use the key file " + keyFile);
    }
    else if (SSL_CTX_check_private_key(context) != 1)
    {
        // Catches a key that loaded but does not match the certificate.
        error = reason("the key " + keyFile + " does not belong to the certificate " + certificateFile);
    }
    else
    {
        // The key stays in the context; its password is not needed any more.
        SSL_CTX_set_default_passwd_cb_userdata(context, nullptr);
        // The bytes are overwritten before clear(), because clear() alone leaves them in the
        // string's storage.
        keyPassword_.assign(keyPassword_.size(), '\0');
        keyPassword_.clear();
        context_ = context;
        return true;
    }
    // Every failed branch ends here, freeing the half-built context.
    SSL_CTX_free(context);
    return false;
}

TTlsSession::~TTlsSession()
{
    Free();
}

bool TTlsSession::StartServer(int fd, const TTlsServerContext& context)
{
    Free();
    ERR_clear_error();
    errorCode_ = 0;
    errorDetail_.clear();
    if (!context.Loaded())
    {
        errorCode_ = kNetErrTls;
        errorDetail_ = "no certificate loaded";
        return false;
    }
    // The session holds its own reference to the shared context; context_ stays null.
    ssl_ = SSL_new(context.Handle());
    // SSL_set_fd wraps the descriptor without owning it: Free never closes fd.
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd) != 1)
    {
        SetLibraryError(0);
        Free();
        return false;
    }
    // Accept state makes the first Handshake act as the server side.
    SSL_set_accept_state(ssl_);
    return true;
}

void TTlsSession::SetSystemError(int code)
{
    errorCode_ = code;
    errorDetail_.clear();
}

void TTlsSession::SetLibraryError(unsigned long fallback)
{
    // Takes the earliest queued error, or `fallback` when the queue is empty; the short reason
    // text is preferred, and the full error string is used when the code has no reason text.
    const unsigned long code = ERR_peek_error() != 0 ? ERR_get_error() : fallback;
    std::string text;
    if (code != 0)
    {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof(buffer));
        const char* reason = ERR_reason_error_string(code);
        text = reason != nullptr ? reason : buffer;
    }
    // A failed certificate check is added as text, in parentheses after the library reason, or
    // alone when there is no reason.
    if (ssl_ != nullptr && SSL_get_verify_result(ssl_) != X509_V_OK)
    {
        text += std::string(text.empty() ? "" : " (") + X509_verify_cert_error_string(SSL_get_verify_result(ssl_)) +
                (text.empty() ? "" : ")");
    }
    ERR_clear_error();
    errorCode_ = kNetErrTls;
    // Handshake recognises this exact default text to tell a closed connection apart.
    errorDetail_ = text.empty() ? "handshake failed" : text;
}

TTlsStatus TTlsSession::Unfinished(int error)
{
    if (error == SSL_ERROR_WANT_READ)
    {
        return TTlsStatus::WantRead;
    }
    if (error == SSL_ERROR_WANT_WRITE)
    {
        return TTlsStatus::WantWrite;
    }
    // A system error the library met without a reason of its own is reported as that error.
    if (error == SSL_ERROR_SYSCALL && errno != 0 && ERR_peek_error() == 0)
    {
        SetSystemError(errno);
    }
    else
    {
        SetLibraryError(0);
    }
    return TTlsStatus::Failed;
}

void TTlsSession::Free()
{
    if (ssl_ != nullptr)
    {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (context_ != nullptr)
    {
        SSL_CTX_free(context_);
        context_ = nullptr;
    }
}

bool TTlsSession::Start(int fd, bool client, const TTlsSettings& settings, const std::string& connectedHost)
{
    Free();
    ERR_clear_error();
    errorCode_ = 0;
    errorDetail_.clear();
    // The shared context is not this session's: context_ stays null and Free leaves it.
    const bool shared =
        client && !settings.VerifyCertificate && settings.CertificateFile.empty() && settings.KeyFile.empty();
    SSL_CTX* context = nullptr;
    if (shared)
    {
        context = SharedClientContext();
    }
    else
    {
        context_ = SSL_CTX_new(client ? TLS_client_method() : TLS_server_method());
        context = context_;
        if (context != nullptr)
        {
            ApplyContextOptions(context);
        }
    }
    if (context == nullptr)
    {
        SetLibraryError(0);
        return false;
    }
    if (client && settings.VerifyCertificate)
    {
        // context_ is never null here, because a verifying client never takes the shared context.
        SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
        // An empty CAFile means the library's default trust locations.
        const int loaded = settings.CAFile.empty()
                               ? SSL_CTX_set_default_verify_paths(context_)
                               : SSL_CTX_load_verify_locations(context_, settings.CAFile.c_str(), nullptr);
        if (loaded != 1)
        {
            SetLibraryError(0);
            Free();
            return false;
        }
    }
    if (!client)
    {
        // A server session started this way loads its certificate and key into its own context on
        // every Start.
        keyPassword_ = settings.KeyPassword;
        SSL_CTX_set_default_passwd_cb(context_, PasswordCallback);
        SSL_CTX_set_default_passwd_cb_userdata(context_, &keyPassword_);
        if (SSL_CTX_use_certificate_chain_file(context_, settings.CertificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, settings.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        {
            SetLibraryError(0);
            Free();
            return false;
        }
    }
    ssl_ = SSL_new(context);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd) != 1)
    {
        SetLibraryError(0);
        Free();
        return false;
    }
    if (client)
    {
        // The name checked against the certificate is SNIHost when set, else connectedHost; SNI
        // itself is sent only for a set SNIHost that is not an IP address.
        const std::string name = settings.SNIHost.empty() ? connectedHost : settings.SNIHost;
        // Server names are host names; RFC 6066 forbids IP literals in SNI.
        if (!settings.SNIHost.empty() && !IsIPAddress(settings.SNIHost))
        {
            // SSL_set_tlsext_host_name() is a macro with an old-style cast.
            SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(settings.SNIHost.c_str()));
        }
        if (settings.VerifyCertificate && !name.empty())
        {
            if (IsIPAddress(name))
            {
                // IP addresses are matched against the certificate's IP entries; other names go
                // through host name matching.
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), name.c_str());
            }
            else
            {
                SSL_set1_host(ssl_, name.c_str());
            }
        }
        if (settings.ResumeSession != nullptr)
        {
            // Offers the saved session for resumption; Resumed() tells after the handshake whether
            // the server accepted it.
            SSL_set_session(ssl_, settings.ResumeSession.get());
        }
        SSL_set_connect_state(ssl_);
    }
    else
    {
        SSL_set_accept_state(ssl_);
    }
    return true;
}

std::shared_ptr<SSL_SESSION> TTlsSession::SavedSession() const
{
    if (ssl_ == nullptr)
    {
        return nullptr;
    }
    // get1 adds a reference, which the shared_ptr deleter releases; a session that cannot be
    // resumed is released at once and null returned.
    SSL_SESSION* session = SSL_get1_session(ssl_);
    if (session == nullptr)
    {
        return nullptr;
    }
    if (SSL_SESSION_is_resumable(session) != 1)
    {
        SSL_SESSION_free(session);
        return nullptr;
    }
    return std::shared_ptr<SSL_SESSION>(session, SSL_SESSION_free);
}

bool TTlsSession::Resumed() const
{
    return ssl_ != nullptr && SSL_session_reused(ssl_) == 1;
}

TTlsStatus TTlsSession::Handshake()
{
    int result = 0;
    int error = 0;
    {
        // The guard ends before the result is examined, so the signal mask is back before Free
        // runs.
        TSigPipeBlock guard;
        ERR_clear_error();
        errno = 0;
        result = SSL_do_handshake(ssl_);
        error = SSL_get_error(ssl_, result);
    }
    if (result == 1)
    {
        return TTlsStatus::Done;
    }
    const TTlsStatus status = Unfinished(error);
    if (status == TTlsStatus::Failed)
    {
        // SSL_ERROR_SYSCALL with an empty error queue and errno 0 means the peer closed the
        // connection mid-handshake.
        if (errorDetail_ == "handshake failed" && error == SSL_ERROR_SYSCALL)
        {
            errorDetail_ = "connection closed during the handshake";
        }
        // A failed handshake frees the SSL object; the session needs Start or StartServer again.
        Free();
    }
    return status;
}

TTlsStatus TTlsSession::Write(const void* data, std::size_t length, std::size_t& written)
{
    written = 0;
    TSigPipeBlock guard;
    ERR_clear_error();
    errno = 0;
    // Partial writes are enabled, so `written` may be less than `length`; the caller sends the
    // rest with another call.
    if (SSL_write_ex(ssl_, data, length, &written) == 1)
    {
        return TTlsStatus::Done;
    }
    written = 0;
    return Unfinished(SSL_get_error(ssl_, 0));
}

TTlsStatus TTlsSession::Read(void* target, std::size_t room, std::size_t& read)
{
    read = 0;
    TSigPipeBlock guard;
    ERR_clear_error();
    errno = 0;
    if (SSL_read_ex(ssl_, target, room, &read) == 1)
    {
        return TTlsStatus::Done;
    }
    read = 0;
    const int error = SSL_get_error(ssl_, 0);
    switch (error)
    {
    case SSL_ERROR_WANT_READ:
        return TTlsStatus::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return TTlsStatus::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        // SSL_ERROR_ZERO_RETURN is the peer's close_notify.
        return TTlsStatus::Closed;
    case SSL_ERROR_SYSCALL:
        // A system error with no library reason and errno 0 is a bare end of stream, reported as
        // Closed rather than as a failure.
        if (ERR_peek_error() == 0)
        {
            if (errno == 0)
            {
                return TTlsStatus::Closed;
            }
            SetSystemError(errno);
            return TTlsStatus::Failed;
        }
        break;
    default:
        break;
    }
    SetLibraryError(0);
    return TTlsStatus::Failed;
}

int TTlsSession::Pending() const
{
    // Bytes already decrypted inside OpenSSL do not make the descriptor readable, so they must be
    // read before waiting on it.
    return ssl_ != nullptr ? SSL_pending(ssl_) : 0;
}

void TTlsSession::Shutdown()
{
    if (ssl_ != nullptr)
    {
        // One attempt at close_notify; waiting for the peer's answer is not worth a hang.
        TSigPipeBlock guard;
        // One call sends close_notify without waiting for the peer's reply; any errors are cleared
        // so they do not reach the next call's report.
        SSL_shutdown(ssl_);
        ERR_clear_error();
    }
}

} // namespace wardlark
