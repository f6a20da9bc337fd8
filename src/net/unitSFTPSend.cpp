/*
 * Speaks SFTP version 3 over an ISFTPChannel, which is either an adapter over an SSH session's
 * "sftp" subsystem or a channel handed in by the caller. SendPacket builds packets from big-endian
 * integers and counted strings and stamps each with the next request id. ReadReply reads
 * length-prefixed replies and skips those whose id is not the last one sent. Connect or Attach
 * must run first: each resets the per-connection state, exchanges INIT and VERSION, and resolves
 * the starting directory. Download then opens a file, reads its size, pulls it block by block into
 * a stream and closes the handle.
 */
#include "net/unitSFTPSend.h"

#include "net/unitResolver.h"

#include <algorithm>
#include <climits>

namespace wardlark
{
namespace
{

constexpr uint32_t kClientVersion = 3;
// INIT also uses up an id, so the first request that carries one is sent with 6.
constexpr uint32_t kFirstRequestId = 5;
constexpr const char* kSeparator = "/";

// Big-endian: 0x01020304 becomes the bytes 01 02 03 04.
std::string Uint32Field(uint32_t value)
{
    std::string field(4, '\0');
    for (int i = 0; i < 4; ++i)
        field[static_cast<size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    return field;
}

std::string Uint64Field(uint64_t value)
{
    return Uint32Field(static_cast<uint32_t>(value >> 32)) + Uint32Field(static_cast<uint32_t>(value));
}

// A string with its count; an empty one is left out of the packet entirely.
std::string StringField(std::string_view text)
{
    if (text.empty())
        return {};
    return Uint32Field(static_cast<uint32_t>(text.size())) + std::string(text);
}

uint32_t DecodeUint32(const unsigned char* bytes)
{
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

// Reads the fields of one received packet; running past its end is a broken packet.
class TFieldReader
{
public:
    explicit TFieldReader(std::string_view data) : data_(data) {}

    bool AtEnd() const { return data_.empty(); }
    uint32_t Uint32()
    {
        Need(4);
        const uint32_t value = DecodeUint32(reinterpret_cast<const unsigned char*>(data_.data()));
        data_.remove_prefix(4);
        return value;
    }
    uint64_t Uint64()
    {
        const uint64_t high = Uint32();
        return (high << 32) | Uint32();
    }
    // The count is checked against the bytes left before anything is copied, so a count such as
    // 0xFFFFFFFF throws instead of allocating.
    std::string String()
    {
        const uint32_t length = Uint32();
        Need(length);
        std::string text(data_.substr(0, length));
        data_.remove_prefix(length);
        return text;
    }
    // A whole string follows.
    bool HasString() const
    {
        // CheckStatus uses this to read the optional message and language strings without throwing
        // when a reply leaves them out.
        return data_.size() >= 4 &&
               DecodeUint32(reinterpret_cast<const unsigned char*>(data_.data())) <= data_.size() - 4;
    }

private:
    void Need(size_t count) const
    {
        if (data_.size() < count)
            throw ESFTPError("Invalid packet data");
    }

    std::string_view data_;
};

// Fields appear only when their flag bit is set, in this fixed order, so they must be consumed in
// exactly this sequence.
TSFTPFileAttributes ReadAttributes(TFieldReader& reader)
{
    TSFTPFileAttributes attributes;
    attributes.Flags = reader.Uint32();
    if ((attributes.Flags & sftp::kAttrSize) != 0)
        attributes.Size = reader.Uint64();
    if ((attributes.Flags & sftp::kAttrUidGid) != 0)
    {
        attributes.UserId = reader.Uint32();
        attributes.GroupId = reader.Uint32();
    }
    if ((attributes.Flags & sftp::kAttrPermissions) != 0)
    {
        attributes.Permissions = reader.Uint32();
        // The file-type bits of the mode pick the type; 0100644 masks to 0100000, a regular file.
        // Other types, or no permissions field, keep ftUnknown.
        switch (attributes.Permissions & 0170000)
        {
        case 0100000:
            attributes.FileType = TSFTPFileAttributes::ftRegular;
            break;
        case 0040000:
            attributes.FileType = TSFTPFileAttributes::ftDirectory;
            break;
        case 0120000:
            attributes.FileType = TSFTPFileAttributes::ftSymlink;
            break;
        default:
            break;
        }
    }
    if ((attributes.Flags & sftp::kAttrTimes) != 0)
    {
        attributes.AccessTime = reader.Uint32();
        attributes.ModifyTime = reader.Uint32();
    }
    if ((attributes.Flags & sftp::kAttrExtended) != 0)
    {
        const uint32_t count = reader.Uint32();
        // Each pair takes at least eight bytes, so a broken count runs out of packet quickly.
        for (uint32_t i = 0; i < count; ++i)
        {
            reader.String();
            reader.String();
        }
    }
    return attributes;
}

// The packet layer over an SSH channel.
class TSessionChannel : public ISFTPChannel
{
public:
    explicit TSessionChannel(TSSHSession& session) : session_(session) {}
    void Send(std::string_view bytes) override { session_.Write(bytes); }
    void Receive(void* buffer, std::size_t count, int timeoutMs) override
    {
        session_.ReadExact(buffer, count, timeoutMs);
    }

private:
    TSSHSession& session_;
};

} // namespace

struct TSFTPSend::TReply
{
    uint8_t Type = 0;
    std::string Payload;
};

// session_ is declared before sshChannel_ and so is constructed first; the adapter keeps a
// reference to it for the client's lifetime.
TSFTPSend::TSFTPSend() : sshChannel_(std::make_unique<TSessionChannel>(session_))
{
}

TSFTPSend::~TSFTPSend()
{
    Disconnect();
}

// Runs before every INIT, so a new connection carries over none of the ids, newline, directory or
// cut flag of the previous one.
void TSFTPSend::ResetDefaults()
{
    version_ = kClientVersion;
    nextId_ = kFirstRequestId;
    lastId_ = 0;
    serverNewline_ = "\r\n";
    currentDir_ = ".";
    cut_ = false;
}

void TSFTPSend::Connect(const std::string& host, const std::string& port, const std::string& user,
                        const std::string& password)
{
    // Any earlier connection is dropped first. Any exception closes this one too before it
    // propagates.
    Disconnect();
    try
    {
        session_.SetTimeout(Timeout);
        session_.Open(host, port, user, password, TSSHSession::TChannel::Subsystem, "sftp");
        ResetDefaults();
        // channel_ is set only once the session is open, because Initialise's first packet goes
        // through it.
        channel_ = sshChannel_.get();
        Initialise();
    }
    catch (...)
    {
        Disconnect();
        throw;
    }
}

void TSFTPSend::Attach(ISFTPChannel& channel)
{
    // Any SSH session is closed; the given channel is used as it is and is not owned by the
    // client.
    Disconnect();
    ResetDefaults();
    channel_ = &channel;
    Initialise();
}

void TSFTPSend::Disconnect()
{
    // With channel_ cleared, SendPacket and ReadReply throw the closed-connection error until the
    // next Connect or Attach.
    channel_ = nullptr;
    session_.Close();
}

void TSFTPSend::SendPacket(uint8_t type, bool withId, const std::string& fields)
{
    if (channel_ == nullptr)
        throw ESSHError(kNetErrClosed,
                        "Socket error " + std::to_string(kNetErrClosed) + ": " + NetErrorText(kNetErrClosed));
    // The body is type, optional id, then fields, and the length prefix does not count itself.
    // Example: CLOSE of handle "h1" has fields 00 00 00 02 'h' '1', so the body is 1 + 4 + 6 = 11
    // bytes and 15 bytes go out.
    std::string body(1, static_cast<char>(type));
    if (withId)
        body += Uint32Field(nextId_);
    body += fields;
    if (body.size() != 1 + (withId ? 4u : 0u) + fields.size() || body.size() > sftp::kMaxPacketLength)
        throw ESFTPError("Invalid out packet data");
    // The id is used up even without withId, so lastId_ always names the latest packet for
    // ReadReply.
    lastId_ = nextId_++;
    channel_->Send(Uint32Field(static_cast<uint32_t>(body.size())) + body);
}

TSFTPSend::TReply TSFTPSend::ReadReply(bool withId, int expectedType)
{
    if (channel_ == nullptr)
        throw ESSHError(kNetErrClosed,
                        "Socket error " + std::to_string(kNetErrClosed) + ": " + NetErrorText(kNetErrClosed));
    for (;;)
    {
        unsigned char head[9];
        // A head is the length (4 bytes), the type (1) and, for replies to requests with an id,
        // the id (4).
        const size_t headSize = withId ? 9 : 5;
        channel_->Receive(head, 4, Timeout);
        const uint32_t length = DecodeUint32(head);
        // The length must at least cover type and id; length 5 with an id is a reply with an empty
        // payload. Oversized lengths are refused before the payload is sized.
        if (length < headSize - 4 || length > sftp::kMaxPacketLength)
            throw ESFTPError("Invalid packet length: " + std::to_string(length));
        channel_->Receive(head + 4, headSize - 4, Timeout);
        TReply reply;
        reply.Type = head[4];
        reply.Payload.resize(length - (headSize - 4));
        if (!reply.Payload.empty())
            channel_->Receive(reply.Payload.data(), reply.Payload.size(), Timeout);
        // The whole packet is read before it is skipped, so the channel stays aligned on the next
        // length field; the type check below applies only to the reply that matched.
        if (withId && DecodeUint32(head + 5) != lastId_)
            continue; // a late answer to an earlier request
        if (expectedType >= 0 && reply.Type != expectedType)
            throw ESFTPError("Unexpected packet type: " + std::to_string(expectedType) + "<>" +
                             std::to_string(reply.Type));
        return reply;
    }
}

bool TSFTPSend::CheckStatus(const TReply& reply, const std::string& prefix)
{
    if (reply.Type != sftp::kStatus)
        return false;
    TFieldReader reader(reply.Payload);
    // The first field is the status code. Anything but OK throws the prefix followed by the
    // server's strings.
    if (reader.Uint32() == sftp::kStatusOk)
        return true;
    std::string message = prefix;
    while (reader.HasString())
        message += "\r\n" + reader.String();
    throw ESFTPError(message);
}

void TSFTPSend::Initialise()
{
    SendPacket(sftp::kInit, false, Uint32Field(kClientVersion));
    const TReply reply = ReadReply(false, sftp::kVersion);
    TFieldReader reader(reply.Payload);
    // A server version above 3 is refused; a lower one is accepted and stored as it is.
    const uint32_t version = reader.Uint32();
    if (version > kClientVersion)
        throw ESFTPError("Invalid protocol version: " + std::to_string(kClientVersion) + "<" + std::to_string(version));
    version_ = version;
    // The rest of VERSION is extension name/data pairs, and only "newline" is kept; a pair cut
    // short throws "Invalid packet data".
    while (!reader.AtEnd())
    {
        const std::string name = reader.String();
        const std::string data = reader.String();
        if (name == "newline")
            serverNewline_ = data;
    }
    ChangeDir(".");
}

void TSFTPSend::CloseHandle(const std::string& handle)
{
    SendPacket(sftp::kClose, true, StringField(handle));
    const std::string message = "Unable to close handle: " + handle;
    // A reply that is not STATUS also counts as failure and throws the same message.
    if (!CheckStatus(ReadReply(true), message))
        throw ESFTPError(message);
}

std::string TSFTPSend::ChangeDir(const std::string& path)
{
    std::string target = path.empty() ? "." : path;
    // A relative path is joined to currentDir_ with one separator: "/home/u" and "docs" give
    // "/home/u/docs". An absolute path is sent as given.
    if (target.compare(0, 1, kSeparator) != 0)
    {
        std::string base = currentDir_;
        if (base.empty() || base.back() != '/')
            base += kSeparator;
        target = base + target;
    }
    const std::string setMessage = "Unable to set path: " + path;
    // REALPATH returns the canonical form. An error STATUS throws with the server's text; any
    // other type throws the plain message.
    SendPacket(sftp::kRealpath, true, StringField(target));
    const TReply real = ReadReply(true);
    if (real.Type != sftp::kName)
    {
        CheckStatus(real, setMessage);
        throw ESFTPError(setMessage);
    }
    TFieldReader names(real.Payload);
    if (names.Uint32() == 0)
        throw ESFTPError(setMessage);
    // Only the first name counts; its attributes and any further names are not read.
    const std::string canonical = names.String();
    names.String();

    const std::string openMessage = "Unable to open directory: " + path;
    // Opening the canonical path as a directory shows that it is an openable directory before it
    // becomes current; the handle is closed at once.
    SendPacket(sftp::kOpendir, true, StringField(canonical));
    const TReply opened = ReadReply(true);
    if (opened.Type != sftp::kHandle)
    {
        CheckStatus(opened, openMessage);
        throw ESFTPError(openMessage);
    }
    TFieldReader handleReader(opened.Payload);
    CloseHandle(handleReader.String());
    // currentDir_ changes only after every step succeeded, so a failed ChangeDir leaves the old
    // directory in place.
    currentDir_ = canonical;
    return canonical;
}

int64_t TSFTPSend::Download(TStream& stream, const std::string& path, int64_t offset, const TProgress& progress)
{
    cut_ = false;
    // With BlockSize 0, every READ would ask for no bytes and the loop below would never end.
    if (BlockSize == 0)
        throw ESFTPError("Invalid buffer size");
    const std::string openMessage = "Unable to open file: " + path;
    // OPEN carries the path, the read flag and an attribute block whose flags are 0, meaning no
    // attributes.
    SendPacket(sftp::kOpen, true, StringField(path) + Uint32Field(sftp::kOpenRead) + Uint32Field(0));
    const TReply opened = ReadReply(true);
    if (opened.Type != sftp::kHandle)
    {
        CheckStatus(opened, openMessage);
        throw ESFTPError(openMessage);
    }
    TFieldReader handleReader(opened.Payload);
    const std::string handle = handleReader.String();

    const std::string statMessage = "Unable to get file attributes: " + handle;
    SendPacket(sftp::kFstat, true, StringField(handle));
    const TReply stat = ReadReply(true);
    if (stat.Type != sftp::kAttrs)
    {
        CheckStatus(stat, statMessage);
        throw ESFTPError(statMessage);
    }
    TFieldReader attributeReader(stat.Payload);
    const TSFTPFileAttributes attributes = ReadAttributes(attributeReader);
    if ((attributes.Flags & sftp::kAttrSize) == 0)
        throw ESFTPError("Unable to get file size");
    // The size is clamped to INT64_MAX so it fits the signed counters.
    const int64_t size = static_cast<int64_t>(std::min<uint64_t>(attributes.Size, INT64_MAX));
    // A negative offset maps to -1, and an offset past the size gives a negative count; both
    // throw. Example: with size 100, offset 40 expects 60 bytes, while offset 100 expects 0, sends
    // no READ and returns 0.
    const int64_t expected = offset < 0 ? -1 : size - offset;
    if (expected < 0)
    {
        throw ESFTPError(std::string("Invalid file position: ") + path + " (" + std::to_string(offset) + ")");
    }

    const std::string readMessage = "Unable to read file: " + handle;
    int64_t position = offset;
    int64_t received = 0;
    while (received < expected)
    {
        SendPacket(sftp::kRead, true,
                   StringField(handle) + Uint64Field(static_cast<uint64_t>(position)) + Uint32Field(BlockSize));
        const TReply reply = ReadReply(true);
        size_t count = 0;
        if (reply.Type == sftp::kData)
        {
            TFieldReader reader(reply.Payload);
            const std::string data = reader.String();
            // More than was asked for is a broken reply, not a bigger block.
            if (data.size() > BlockSize)
                throw ESFTPError(readMessage);
            count = data.size();
            size_t keep = count;
            // The block that crosses MaxDownloadSize is cut. With a limit of 50000, BlockSize
            // 32768 and 32768 bytes received, the second block keeps 17232 bytes and sets cut_.
            if (MaxDownloadSize > 0 && received + static_cast<int64_t>(count) > MaxDownloadSize)
            {
                keep = static_cast<size_t>(MaxDownloadSize - received);
                cut_ = true;
            }
            stream.WriteBuffer(data.data(), static_cast<int32_t>(keep));
            count = keep;
        }
        else
        {
            TFieldReader reader(reply.Payload);
            // The Type test runs first, so the payload of a type other than STATUS is never read
            // as a status code. Only STATUS EOF ends the download without data.
            if (reply.Type != sftp::kStatus || reader.Uint32() != sftp::kStatusEof)
            {
                CheckStatus(reply, readMessage);
                throw ESFTPError(readMessage);
            }
        }
        position += static_cast<int64_t>(count);
        received += static_cast<int64_t>(count);
        // A block shorter than BlockSize, including EOF's count of 0, is taken as the end of the
        // file; a cut also ends the loop.
        if (cut_ || count < BlockSize)
            break;
        // progress is called only after full blocks, never after the final short one.
        if (progress && !progress(expected, received))
            throw ESFTPError("File transfer aborted: " + path);
    }
    try
    {
        CloseHandle(handle);
    }
    catch (const std::exception&)
    {
        // The bytes are in; a handle the server could not close does not undo them.
    }
    return received;
}

} // namespace wardlark
