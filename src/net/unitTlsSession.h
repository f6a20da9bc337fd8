#pragma once

#include <cstddef>
#include <memory>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;

namespace wardlark
{

// What a TLS session presents and checks.
struct TTlsSettings
{
    // The server name a client sends as SNI (empty: none; an IP address is never sent).
    std::string SNIHost;
    // Client: check the server's chain against CAFile (empty: the system's store) and its name
    // against SNIHost, or the connected host when SNIHost is empty. Off by default, because
    // monitored services often use self-signed certificates.
    bool VerifyCertificate = false;
    std::string CAFile;
    // Server: the certificate chain and key (PEM files); KeyPassword unlocks the key.
    std::string CertificateFile;
    std::string KeyFile;
    std::string KeyPassword;
    // Client: a session of an earlier connection to resume (see TTlsSession::SavedSession), as
    // FTP servers demand for data connections; null for a fresh one.
    std::shared_ptr<SSL_SESSION> ResumeSession;
};

// The library context of a TLS server: its certificate chain and private key, loaded once and
// shared by every connection it accepts (TLS 1.2 and newer). Each session holds its own
// reference, so the object may go while sessions made from it still run.
//
// Thread safety: after Load, any number of threads may start sessions from it at once.
class TTlsServerContext
{
public:
    TTlsServerContext() = default;
    ~TTlsServerContext();
    TTlsServerContext(const TTlsServerContext&) = delete;
    TTlsServerContext& operator=(const TTlsServerContext&) = delete;

    // Loads the certificate chain and the key (PEM files; `keyPassword` unlocks an encrypted
    // key) and checks that they belong together. False, with `error` saying why (the file and
    // the library's reason), when either cannot be used; the context is then unusable.
    bool Load(const std::string& certificateFile, const std::string& keyFile, const std::string& keyPassword,
              std::string& error);
    bool Loaded() const { return context_ != nullptr; }
    SSL_CTX* Handle() const { return context_; }

private:
    SSL_CTX* context_ = nullptr;
    std::string keyPassword_;
};

// The outcome of one nonblocking TLS step.
enum class TTlsStatus
{
    Done,      // the step finished (Read and Write: bytes moved)
    WantRead,  // repeat the step once the socket is readable
    WantWrite, // repeat the step once the socket is writable
    Closed,    // Read only: the peer ended the connection (also without close_notify)
    Failed,    // ErrorCode() and ErrorDetail() say why
};

// TLS (OpenSSL) over a connected nonblocking socket that the caller owns and waits on: every
// step is one nonblocking library call, and the caller waits for the direction the step asks
// for and repeats it. The session never closes the descriptor.
//
// Client sessions that verify nothing and present no certificate share one library context,
// made on first use and kept until the process ends (making a context costs more than a
// handshake on loopback); other sessions make their own.
//
// Failures: after Failed, ErrorCode() is an errno value (a system error the library met) or
// kNetErrTls (net/unitResolver.h) with ErrorDetail() the library's reason, followed by the
// certificate check's verdict when that failed; "handshake failed" when the library gave no
// reason, "connection closed during the handshake" when the peer closed during it.
//
// SIGPIPE: the library writes with write(), which raises SIGPIPE when the peer has gone; every
// step blocks the signal on the calling thread and drops a SIGPIPE it raised.
//
// Thread safety: one thread uses a session.
class TTlsSession
{
public:
    TTlsSession() = default;
    // Free().
    ~TTlsSession();
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    // Ends a session in use (Free) and prepares a new one over `fd`: as a client (sending
    // settings.SNIHost; `connectedHost` is the name checked when SNIHost is empty) or as a
    // server (loading the certificate and key). False when the library refused the settings,
    // with the error set and nothing kept.
    bool Start(int fd, bool client, const TTlsSettings& settings, const std::string& connectedHost);
    // Ends a session in use and prepares the server side of a new one over `fd` from a loaded
    // `context`. False when the library refused, with the error set.
    bool StartServer(int fd, const TTlsServerContext& context);
    // One step of the handshake. Failed frees the session.
    TTlsStatus Handshake();
    // Writes up to `length` bytes; Done with `written` > 0.
    TTlsStatus Write(const void* data, std::size_t length, std::size_t& written);
    // Reads up to `room` bytes; Done with `read` > 0.
    TTlsStatus Read(void* target, std::size_t room, std::size_t& read);
    // Bytes already decrypted and waiting to be read.
    int Pending() const;
    // Sends close_notify once, without waiting for the peer's answer, when a session is in use.
    void Shutdown();
    // Forgets the session (and its own context). Never fails.
    void Free();
    bool Active() const { return ssl_ != nullptr; }
    // The session in use, for another connection to resume (null when none, or when it cannot be
    // resumed). Under TLS 1.3 a server hands out its tickets after the handshake, so this is
    // best asked for after the first data was read.
    std::shared_ptr<SSL_SESSION> SavedSession() const;
    // True when the handshake resumed the session given in the settings.
    bool Resumed() const;

    int ErrorCode() const { return errorCode_; }
    const std::string& ErrorDetail() const { return errorDetail_; }

private:
    // Takes the library's reason for the last failure (and the certificate verdict) as a
    // kNetErrTls error; `fallback` is the code used when the library queued none.
    void SetLibraryError(unsigned long fallback);
    void SetSystemError(int code);
    // The status of a step that did not finish, from the library's `error` for it; a failure's
    // error is recorded.
    TTlsStatus Unfinished(int error);

    SSL_CTX* context_ = nullptr; // own context only; the shared one is never here
    SSL* ssl_ = nullptr;
    std::string keyPassword_; // what the key's password callback hands out
    int errorCode_ = 0;
    std::string errorDetail_;
};

} // namespace wardlark
