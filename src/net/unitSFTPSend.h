#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/unitSSHSession.h"
#include "support/unitErrors.h"
#include "support/unitStreams.h"

namespace wardlark
{

// A failure of the SFTP conversation, with one of TSFTPSend's fixed messages.
class ESFTPError : public EWardlarkError
{
public:
    using EWardlarkError::EWardlarkError;
};

// The packet types of SFTP version 3 that the client sends or reads.
namespace sftp
{
inline constexpr uint8_t kInit = 1;
inline constexpr uint8_t kVersion = 2;
inline constexpr uint8_t kOpen = 3;
inline constexpr uint8_t kClose = 4;
inline constexpr uint8_t kRead = 5;
inline constexpr uint8_t kFstat = 8;
inline constexpr uint8_t kOpendir = 11;
inline constexpr uint8_t kRealpath = 16;
inline constexpr uint8_t kStatus = 101;
inline constexpr uint8_t kHandle = 102;
inline constexpr uint8_t kData = 103;
inline constexpr uint8_t kName = 104;
inline constexpr uint8_t kAttrs = 105;

inline constexpr uint32_t kStatusOk = 0;
inline constexpr uint32_t kStatusEof = 1;
inline constexpr uint32_t kOpenRead = 1;

inline constexpr uint32_t kAttrSize = 0x00000001;
inline constexpr uint32_t kAttrUidGid = 0x00000002;
inline constexpr uint32_t kAttrPermissions = 0x00000004;
inline constexpr uint32_t kAttrTimes = 0x00000008;
inline constexpr uint32_t kAttrExtended = 0x80000000;

// The longest packet read (its length field): a DATA reply to a READ of one block with room
// to spare. A longer length field is refused before anything is allocated.
inline constexpr uint32_t kMaxPacketLength = 262144;
} // namespace sftp

// The attributes of one remote file (version 3 layout).
struct TSFTPFileAttributes
{
    enum TFileType : int
    {
        ftRegular = 1,
        ftDirectory = 2,
        ftSymlink = 3,
        ftUnknown = 5,
    };
    std::string FileName;
    std::string LongName;
    uint32_t Flags = 0;
    int FileType = ftUnknown;
    uint64_t Size = 0;
    uint32_t UserId = 0;
    uint32_t GroupId = 0;
    uint32_t Permissions = 0;
    uint32_t AccessTime = 0;
    uint32_t ModifyTime = 0;
};
using TSFTPFileList = std::vector<TSFTPFileAttributes>;

// The byte channel SFTP packets travel over: an SSH "sftp" subsystem channel, or a test's
// scripted server. Both calls throw on failure (ESSHError for the connection's own errors).
class ISFTPChannel
{
public:
    virtual ~ISFTPChannel() = default;
    virtual void Send(std::string_view bytes) = 0;
    // Exactly `count` bytes within `timeoutMs`.
    virtual void Receive(void* buffer, std::size_t count, int timeoutMs) = 0;
};

// The SSH File Transfer Protocol client, version 3: it logs in over SSH (TSSHSession), opens
// the "sftp" subsystem, resolves the working directory and downloads files, writing and
// reading every SFTP packet itself.
//
// Every failure throws: ESFTPError with the fixed messages ("Unexpected packet type: ",
// "Invalid protocol version: ", "Unable to set path: ", "Unable to open directory: ", "Unable to
// close handle: ", "Unable to open file: ", "Unable to get file attributes: ", "Unable to read
// file: ", "File transfer aborted: ", "Unable to get file size", "Invalid file position: ...",
// "Invalid out packet data", "Invalid buffer size"; a STATUS reply's strings follow the message,
// each after CR LF), or ESSHError for the connection (socket errors with their code, SSH
// refusals). Replies are read with limits: a length field above sftp::kMaxPacketLength fails
// with "Invalid packet length: " + the length, and a packet whose fields run past its end with
// "Invalid packet data"; of a NAME reply only the first name is read.
//
// Time-outs: each receive waits at most Timeout (60000 ms after connecting); the deadline of
// SetDeadline bounds the whole session (connect, login, every exchange).
//
// Downloads land in a stream; MaxDownloadSize (0: none) stops a download that reaches it, and
// DownloadCut() then answers true.
//
// Thread safety: one thread owns the client; other threads only raise the lent abort token,
// which breaks every wait at once.
class TSFTPSend
{
public:
    // Called after every full block with the bytes expected and received so far; false
    // aborts the download.
    using TProgress = std::function<bool(int64_t expected, int64_t received)>;

    TSFTPSend();
    ~TSFTPSend();
    TSFTPSend(const TSFTPSend&) = delete;
    TSFTPSend& operator=(const TSFTPSend&) = delete;

    void SetAbortToken(const TAbortToken* abort) { session_.SetAbortToken(abort); }
    void SetDeadline(uint64_t deadline) { session_.SetDeadline(deadline); }

    // Logs in over SSH, opens the "sftp" subsystem, resets the defaults and initialises SFTP.
    // Throws; the client is then disconnected.
    void Connect(const std::string& host, const std::string& port, const std::string& user,
                 const std::string& password);
    // Runs the same initialisation over `channel` (which must outlive the client or the next
    // Connect/Attach) instead of an SSH session: a test's scripted server. Throws.
    void Attach(ISFTPChannel& channel);
    // Closes the connection; never fails.
    void Disconnect();

    // Makes `path` the current directory (see the class comment for its errors) and returns its
    // canonical form.
    std::string ChangeDir(const std::string& path);
    // Writes the file's bytes from `offset` on into `stream`; returns how many.
    int64_t Download(TStream& stream, const std::string& path, int64_t offset, const TProgress& progress);

    int Timeout = 60000;
    uint32_t BlockSize = 32768;
    int64_t MaxDownloadSize = 0;

    uint32_t ProtocolVersion() const { return version_; }
    const std::string& ServerNewline() const { return serverNewline_; }
    const std::string& CurrentDir() const { return currentDir_; }
    uint32_t NextRequestId() const { return nextId_; }
    bool DownloadCut() const { return cut_; }
    const TSSHSession& Session() const { return session_; }

private:
    struct TReply;

    void ResetDefaults();
    void Initialise();
    // Assembles and sends one packet; every packet uses up one request id.
    void SendPacket(uint8_t type, bool withId, const std::string& fields);
    // Reads replies until one of the last request's id arrives (or VERSION when `expectedType`
    // says so).
    TReply ReadReply(bool withId, int expectedType = -1);
    // True for a STATUS OK; throws `prefix` with the server's strings for any other STATUS;
    // false for any other type.
    bool CheckStatus(const TReply& reply, const std::string& prefix);
    void CloseHandle(const std::string& handle);

    TSSHSession session_;
    std::unique_ptr<ISFTPChannel> sshChannel_;
    ISFTPChannel* channel_ = nullptr;
    uint32_t version_ = 3;
    uint32_t nextId_ = 5;
    uint32_t lastId_ = 0;
    std::string serverNewline_ = "\r\n";
    std::string currentDir_ = ".";
    bool cut_ = false;
};

} // namespace wardlark
