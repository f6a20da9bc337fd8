/*
 * Drives the SFTP client through its channel interface against TFakeServer, an in-memory scripted
 * server, so every packet the client writes can be checked byte for byte and any answer can be
 * forged. The helpers build big-endian integers, length-prefixed strings and packets in SFTP wire
 * form. The fake server parses what the client sends into TRequest values and queues, for each
 * one, the reply that Answer makes; the client then reads that reply back through Receive. The
 * tests cover the opening exchange, refused openings, stray replies, block-wise downloads and
 * their stop rules, failures, the progress abort, the size cap and directory changes, and each
 * case uses a fresh server and client.
 */
#include "net/unitSFTPSend.h"
#include "net/unitResolver.h"
#include "support/unitStreams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace wardlark;

namespace
{

// A big-endian 32-bit field, the layout SFTP uses for every integer: U32(5) gives the bytes 00 00
// 00 05.
std::string U32(uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

std::string U64(uint64_t value)
{
    return U32(static_cast<uint32_t>(value >> 32)) + U32(static_cast<uint32_t>(value));
}

// An SFTP string is a 32-bit length followed by the bytes, so Str("ab") gives 00 00 00 02 'a' 'b'.
std::string Str(const std::string& text)
{
    return U32(static_cast<uint32_t>(text.size())) + text;
}

// Reads back the big-endian value that U32 writes; each byte goes through uint8_t first, so a char
// above 0x7F is not sign-extended into the high bits.
uint32_t ReadU32(const std::string& bytes, size_t at)
{
    return (uint32_t{static_cast<uint8_t>(bytes[at])} << 24) | (uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(bytes[at + 3])};
}

// The length counts the type byte and the body but not itself: Packet(kInit, U32(3)) is 00 00 00
// 05, then the type, then 00 00 00 03, nine bytes in all.
std::string Packet(uint8_t type, const std::string& body)
{
    return U32(static_cast<uint32_t>(body.size() + 1)) + static_cast<char>(type) + body;
}

// One request as the fake server saw it.
struct TRequest
{
    uint8_t Type = 0;
    uint32_t Id = 0;
    std::string Fields; // after the id
};

// A scripted SFTP server behind the channel interface: it parses every packet the client
// sends and answers through Answer, which the test may change. Byte-exact: Sent() holds every
// byte the client wrote.
class TFakeServer : public ISFTPChannel
{
public:
    // Makes the reply for each parsed request other than INIT. The constructor points it at
    // Standard; tests replace it and often hand other request types back to Standard. An empty
    // string sends nothing.
    std::function<std::string(const TRequest&)> Answer;
    // Files by absolute path; Standard serves opens, stats and reads from this map, and tests add
    // their own entries.
    std::map<std::string, std::string> Files = {{"/data/small.txt", "hello"}};
    // The reply to INIT, which is sent instead of calling Answer; the default claims version 3
    // with no extensions.
    std::string Version = Packet(sftp::kVersion, U32(3));

    TFakeServer()
    {
        Answer = [this](const TRequest& request) { return Standard(request); };
    }

    void Send(std::string_view bytes) override
    {
        sent_ += bytes;
        pending_ += bytes;
        // Parses only complete packets: the client may write a packet in pieces or several packets
        // at once, and any leftover waits in pending_ for the next Send.
        while (pending_.size() >= 4 && pending_.size() >= 4 + ReadU32(pending_, 0))
        {
            const uint32_t length = ReadU32(pending_, 0);
            TRequest request;
            request.Type = static_cast<uint8_t>(pending_[4]);
            // INIT carries no request id, so its fields start right after the type byte. Other
            // packets hold the id at byte 5 and their fields from byte 9, which is why the fields
            // are 5 bytes shorter than the length: one for the type byte and four for the id.
            if (request.Type == sftp::kInit)
                request.Fields = pending_.substr(5, length - 1);
            else
            {
                request.Id = ReadU32(pending_, 5);
                request.Fields = pending_.substr(9, length - 5);
            }
            pending_.erase(0, 4 + length);
            requests.push_back(request);
            // Replies are queued when the request arrives, so by the time the client reads, its
            // answer is already waiting.
            inbox_ += request.Type == sftp::kInit ? Version : Answer(request);
        }
    }
    void Receive(void* buffer, std::size_t count, int) override
    {
        // All or nothing: a read that the queued bytes cannot fill throws the same time-out error
        // a silent socket gives, so a missing or short reply fails at once instead of blocking.
        if (inbox_.size() < count)
            throw ESSHError(kNetErrTimeout, "Socket error 10001: Operation timed out");
        std::memcpy(buffer, inbox_.data(), count);
        inbox_.erase(0, count);
    }

    // The standard answers: the home folder is "/data"; files of Files can be opened, stat'ed and
    // read; handles are "H" + path.
    std::string Standard(const TRequest& request)
    {
        const std::string id = U32(request.Id);
        // The first string of the fields is the path or handle that each handled request starts
        // with; fields too short for its length prefix give an empty string.
        const std::string first =
            request.Fields.size() >= 4 ? request.Fields.substr(4, ReadU32(request.Fields, 0)) : "";
        switch (request.Type)
        {
        case sftp::kRealpath:
            // REALPATH always answers one name, "/data", whatever was asked, which makes "/data"
            // the current folder after Attach.
            return Packet(sftp::kName, id + U32(1) + Str("/data") + Str("drwx /data") + U32(0));
        case sftp::kOpendir:
            return Packet(sftp::kHandle, id + Str("D" + first));
        case sftp::kOpen:
            // An unknown path gets status 2 with the message "No such file" and the language tag
            // "en"; the tests find both in the client's error text.
            if (Files.count(first) == 0)
                return Packet(sftp::kStatus, id + U32(2) + Str("No such file") + Str("en"));
            return Packet(sftp::kHandle, id + Str("H" + first));
        case sftp::kFstat:
            // The handle is "H" plus the path, so dropping its first character finds the file; the
            // attributes carry the size and permissions flags, then a 64-bit size and the mode.
            return Packet(sftp::kAttrs, id + U32(sftp::kAttrSize | sftp::kAttrPermissions) +
                                            U64(Files[first.substr(1)].size()) + U32(0100644));
        case sftp::kRead:
        {
            const std::string& data = Files[first.substr(1)];
            // After the handle string come a 64-bit offset and a 32-bit length: for the handle
            // "H/data/small.txt" (16 bytes) the offset sits at bytes 20 to 27 of the fields and
            // the length at bytes 28 to 31.
            const uint64_t offset =
                (uint64_t{ReadU32(request.Fields, 4 + first.size())} << 32) | ReadU32(request.Fields, 8 + first.size());
            const uint32_t length = ReadU32(request.Fields, 12 + first.size());
            // An offset at or past the end gets EOF; otherwise the reply holds up to length bytes,
            // fewer near the end, which is how the short last block of a download arises.
            if (offset >= data.size())
                return Packet(sftp::kStatus, id + U32(sftp::kStatusEof) + Str("End of file") + Str(""));
            return Packet(sftp::kData, id + Str(data.substr(offset, length)));
        }
        case sftp::kClose:
            return Packet(sftp::kStatus, id + U32(sftp::kStatusOk) + Str("") + Str(""));
        default:
            return Packet(sftp::kStatus, id + U32(8) + Str("Unsupported") + Str(""));
        }
    }

    // Every request parsed so far, INIT included, in the order sent; ReadOffsets and Count look
    // only at this list.
    std::vector<TRequest> requests;
    const std::string& Sent() const { return sent_; }
    // The offset of each READ in order, taken from the bytes after the handle string, the same way
    // Standard reads it.
    std::vector<uint64_t> ReadOffsets() const
    {
        std::vector<uint64_t> offsets;
        for (const TRequest& request : requests)
            if (request.Type == sftp::kRead)
            {
                const size_t handle = ReadU32(request.Fields, 0);
                offsets.push_back((uint64_t{ReadU32(request.Fields, 4 + handle)} << 32) |
                                  ReadU32(request.Fields, 8 + handle));
            }
        return offsets;
    }
    int Count(uint8_t type) const
    {
        int count = 0;
        for (const TRequest& request : requests)
            count += request.Type == type ? 1 : 0;
        return count;
    }

private:
    std::string sent_;
    std::string pending_;
    std::string inbox_;
};

// Turns a call into one string that can be compared: the exception's message, or "no error" when
// the call returns normally.
std::string ErrorOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return "no error";
}

// The bytes change along the file, so a block written at the wrong offset or written twice would
// not match the expected content.
std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return bytes;
}

} // namespace

// The opening exchange, byte for byte: INIT with version 3 uses id 5 without carrying it, then
// REALPATH of "./." (id 6), OPENDIR of the canonical path (id 7) and CLOSE of its handle (id 8).
TEST(SFTPSend, InitialisesWithExactPackets)
{
    TFakeServer server;
    // The version packet carries two extension pairs; the client must take the newline one and
    // pass over the other.
    server.Version = Packet(sftp::kVersion, U32(3) + Str("newline") + Str("\n") + Str("other@x") + Str("v"));
    TSFTPSend client;
    client.Attach(server);
    EXPECT_EQ(client.ProtocolVersion(), 3u);
    EXPECT_EQ(client.ServerNewline(), "\n");
    EXPECT_EQ(client.CurrentDir(), "/data");
    // Ids 5 to 8 are already used, so the next request gets 9.
    EXPECT_EQ(client.NextRequestId(), 9u);
    const std::string expected = Packet(sftp::kInit, U32(3)) + Packet(sftp::kRealpath, U32(6) + Str("./.")) +
                                 Packet(sftp::kOpendir, U32(7) + Str("/data")) +
                                 Packet(sftp::kClose, U32(8) + Str("D/data"));
    EXPECT_EQ(server.Sent(), expected);
}

TEST(SFTPSend, RefusedOpeningsGiveTheirMessages)
{
    struct TCase
    {
        const char* name;
        std::function<void(TFakeServer&)> setUp;
        std::string error;
    };
    // Each case changes the fake server before Attach and gives the exact message that Attach
    // throws; a newer server version is refused, while an older one is accepted.
    const std::vector<TCase> cases = {
        {"newer version", [](TFakeServer& s) { s.Version = Packet(sftp::kVersion, U32(4)); },
         "Invalid protocol version: 3<4"},
        {"older version accepted", [](TFakeServer& s) { s.Version = Packet(sftp::kVersion, U32(2)); }, "no error"},
        {"status instead of version",
         [](TFakeServer& s) { s.Version = Packet(sftp::kStatus, U32(0) + U32(4) + Str("x") + Str("")); },
         "Unexpected packet type: 2<>101"},
        {"length field of 4 GB", [](TFakeServer& s) { s.Version = U32(0xFFFFFFFF) + "\x02"; },
         "Invalid packet length: 4294967295"},
        {"length field of 0", [](TFakeServer& s) { s.Version = U32(0); }, "Invalid packet length: 0"},
        {"extension cut short",
         [](TFakeServer& s) { s.Version = Packet(sftp::kVersion, U32(3) + Str("newline") + U32(9) + "ab"); },
         "Invalid packet data"},
        {"realpath refused with a message",
         [](TFakeServer& s)
         {
             // Every request is refused with status 2, so the first one, REALPATH of ".", fails;
             // its message and language tag follow the path, each on a line of its own.
             s.Answer = [](const TRequest& r)
             { return Packet(sftp::kStatus, U32(r.Id) + U32(2) + Str("No such path") + Str("en")); };
         },
         "Unable to set path: .\r\nNo such path\r\nen"},
        {"realpath without names",
         [](TFakeServer& s) { s.Answer = [](const TRequest& r) { return Packet(sftp::kName, U32(r.Id) + U32(0)); }; },
         "Unable to set path: ."},
        {"directory does not open",
         [](TFakeServer& s)
         {
             // Only OPENDIR is refused and the other requests still get standard replies, so the
             // failure comes after REALPATH has succeeded.
             s.Answer = [&s](const TRequest& r)
             {
                 return r.Type == sftp::kOpendir ? Packet(sftp::kStatus, U32(r.Id) + U32(3) + Str("Denied") + Str(""))
                                                 : s.Standard(r);
             };
         },
         "Unable to open directory: .\r\nDenied\r\n"},
        {"handle does not close",
         [](TFakeServer& s)
         {
             // Only CLOSE fails, so Attach gets as far as closing the directory handle "D/data" it
             // has just opened.
             s.Answer = [&s](const TRequest& r)
             {
                 return r.Type == sftp::kClose ? Packet(sftp::kStatus, U32(r.Id) + U32(4) + Str("Failure") + Str(""))
                                               : s.Standard(r);
             };
         },
         "Unable to close handle: D/data\r\nFailure\r\n"},
        {"server falls silent", [](TFakeServer& s) { s.Answer = [](const TRequest&) { return std::string(); }; },
         "Socket error 10001: Operation timed out"},
    };
    for (const TCase& c : cases)
    {
        // A fresh server and client for each case, so no earlier case's Answer or request ids
        // carry over.
        TFakeServer server;
        c.setUp(server);
        TSFTPSend client;
        EXPECT_EQ(ErrorOf([&] { client.Attach(server); }), c.error) << c.name;
    }
}

// Replies to other ids (late answers) are read and dropped until the awaited one arrives.
TEST(SFTPSend, DropsRepliesWithOtherIds)
{
    TFakeServer server;
    // Each reply comes after a status for an id 100 ahead and a standard answer for the previous
    // id, so each request queues three packets and the client must read and discard the first two.
    server.Answer = [&server](const TRequest& r)
    {
        TRequest stale = r;
        stale.Id = r.Id - 1;
        return Packet(sftp::kStatus, U32(r.Id + 100) + U32(4) + Str("late") + Str("")) + server.Standard(stale) +
               server.Standard(r);
    };
    TSFTPSend client;
    ASSERT_EQ(ErrorOf([&] { client.Attach(server); }), "no error");
    TMemoryStream stream;
    EXPECT_EQ(client.Download(stream, "/data/small.txt", 0, {}), 5);
    EXPECT_EQ(stream.AsString(), "hello");
}

TEST(SFTPSend, DownloadsInBlocksAndStopsWhereTheSpecifiedRulesSay)
{
    struct TCase
    {
        size_t size;
        int64_t offset;
        std::vector<uint64_t> reads;
    };
    // Downloads read 32768-byte blocks and stop on a reply shorter than asked for or once the size
    // from FSTAT has been read. 70000 bytes take blocks at 0 and 32768, then a 4464-byte reply at
    // 65536. Exactly 65536 bytes stop after two full blocks with no third read. From offset 40000
    // of 70000, one 30000-byte reply ends the download.
    const std::vector<TCase> cases = {
        {70000, 0, {0, 32768, 65536}}, // the third, shorter, reply ends it
        {65536, 0, {0, 32768}},        // the expected count is reached
        {0, 0, {}},                    // nothing expected, nothing read
        {5, 0, {0}},
        {70000, 40000, {40000}},
    };
    for (const TCase& c : cases)
    {
        TFakeServer server;
        const std::string content = Pattern(c.size);
        server.Files["/data/f.bin"] = content;
        TSFTPSend client;
        client.Attach(server);
        TMemoryStream stream;
        EXPECT_EQ(client.Download(stream, "/data/f.bin", c.offset, {}), static_cast<int64_t>(c.size) - c.offset)
            << c.size;
        EXPECT_EQ(stream.AsString(), content.substr(static_cast<size_t>(c.offset))) << c.size;
        EXPECT_EQ(server.ReadOffsets(), c.reads) << c.size;
        EXPECT_EQ(server.Count(sftp::kClose), 2) << c.size; // the directory's and the file's
    }
}

TEST(SFTPSend, DownloadFailuresGiveTheirMessages)
{
    struct TCase
    {
        const char* name;
        std::string path;
        int64_t offset;
        std::function<void(TFakeServer&)> setUp;
        std::string error;
        int reads;
    };
    // Builds a setUp that swaps the reply for one request type: reply[0] is the packet type to
    // send and the rest is the body after the request id, while other types still get Standard.
    const auto replace = [](uint8_t type, std::string reply)
    {
        return [type, reply](TFakeServer& s)
        {
            s.Answer = [&s, type, reply](const TRequest& r) {
                return r.Type == type ? Packet(static_cast<uint8_t>(reply[0]), U32(r.Id) + reply.substr(1))
                                      : s.Standard(r);
            };
        };
    };
    // reads counts the READ requests each failure allows: the open, position and size checks fail
    // before any read, and read-level faults fail after exactly one, including a 40000-byte answer
    // to a 32768-byte request and a data string that claims 100 bytes but holds 3.
    const std::vector<TCase> cases = {
        {"missing file", "/data/none", 0, {}, "Unable to open file: /data/none\r\nNo such file\r\nen", 0},
        {"offset beyond the size", "/data/small.txt", 100, {}, "Invalid file position: /data/small.txt (100)", 0},
        {"attributes without a size", "/data/small.txt", 0,
         replace(sftp::kFstat,
                 std::string(1, static_cast<char>(sftp::kAttrs)) + U32(sftp::kAttrPermissions) + U32(0100644)),
         "Unable to get file size", 0},
        {"stat refused", "/data/small.txt", 0,
         replace(sftp::kFstat, std::string(1, static_cast<char>(sftp::kStatus)) + U32(4) + Str("bad") + Str("")),
         "Unable to get file attributes: H/data/small.txt\r\nbad\r\n", 0},
        {"read refused", "/data/small.txt", 0,
         replace(sftp::kRead, std::string(1, static_cast<char>(sftp::kStatus)) + U32(4) + Str("io") + Str("")),
         "Unable to read file: H/data/small.txt\r\nio\r\n", 1},
        {"read answered with a handle", "/data/small.txt", 0,
         replace(sftp::kRead, std::string(1, static_cast<char>(sftp::kHandle)) + Str("x")),
         "Unable to read file: H/data/small.txt", 1},
        {"more data than asked for", "/data/small.txt", 0,
         replace(sftp::kRead, std::string(1, static_cast<char>(sftp::kData)) + Str(std::string(40000, 'x'))),
         "Unable to read file: H/data/small.txt", 1},
        {"data string runs past the packet", "/data/small.txt", 0,
         replace(sftp::kRead, std::string(1, static_cast<char>(sftp::kData)) + U32(100) + "abc"), "Invalid packet data",
         1},
    };
    for (const TCase& c : cases)
    {
        TFakeServer server;
        // Cases without a setUp keep the standard server.
        if (c.setUp)
            c.setUp(server);
        TSFTPSend client;
        client.Attach(server);
        TMemoryStream stream;
        EXPECT_EQ(ErrorOf([&] { client.Download(stream, c.path, c.offset, {}); }), c.error) << c.name;
        EXPECT_EQ(server.Count(sftp::kRead), c.reads) << c.name;
    }
}

// A callback that says stop after the first block ends the transfer; the handle stays open.
TEST(SFTPSend, ProgressCallbackAbortsWithoutClosing)
{
    TFakeServer server;
    server.Files["/data/big.bin"] = Pattern(100000);
    TSFTPSend client;
    client.Attach(server);
    TMemoryStream stream;
    std::vector<std::pair<int64_t, int64_t>> calls;
    const std::string error = ErrorOf(
        [&]
        {
            // The callback gets the expected size and the bytes received so far, and returning
            // false stops the transfer; it runs once, after the first 32768-byte block.
            client.Download(stream, "/data/big.bin", 0,
                            [&](int64_t expected, int64_t received)
                            {
                                calls.emplace_back(expected, received);
                                return false;
                            });
        });
    EXPECT_EQ(error, "File transfer aborted: /data/big.bin");
    EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{100000, 32768}}));
    EXPECT_EQ(server.Count(sftp::kClose), 1); // only the directory's
}

// A file larger than the cap stops at the cap with the flag raised; the stream holds the start.
TEST(SFTPSend, DownloadStopsAtTheSizeCap)
{
    TFakeServer server;
    const std::string content = Pattern(100000);
    server.Files["/data/big.bin"] = content;
    TSFTPSend client;
    // Set before Attach; the cap is 40000 bytes of a 100000-byte file.
    client.MaxDownloadSize = 40000;
    client.Attach(server);
    TMemoryStream stream;
    EXPECT_EQ(client.Download(stream, "/data/big.bin", 0, {}), 40000);
    EXPECT_TRUE(client.DownloadCut());
    EXPECT_EQ(stream.AsString(), content.substr(0, 40000));
    // Two full blocks are requested (65536 bytes), but only the first 7232 bytes of the second
    // block are kept, and no third read is sent.
    EXPECT_EQ(server.ReadOffsets(), (std::vector<uint64_t>{0, 32768}));
}

TEST(SFTPSend, ChangeDirMakesRelativePathsAbsolute)
{
    TFakeServer server;
    std::vector<std::string> asked;
    // REALPATH answers "/data/", with a trailing slash, to Attach's "./." and "/data/sub" to every
    // later request, which shows whether the client joins a relative name onto the current folder
    // and returns the server's canonical form.
    server.Answer = [&](const TRequest& r)
    {
        if (r.Type == sftp::kRealpath)
        {
            asked.push_back(r.Fields.substr(4));
            const std::string canonical = asked.size() == 1 ? "/data/" : "/data/sub";
            return Packet(sftp::kName, U32(r.Id) + U32(1) + Str(canonical) + Str("") + U32(0));
        }
        return server.Standard(r);
    };
    TSFTPSend client;
    client.Attach(server);
    EXPECT_EQ(client.ChangeDir("sub"), "/data/sub");
    // An absolute path is sent unchanged, and the result is whatever the server resolves it to,
    // here still "/data/sub".
    EXPECT_EQ(client.ChangeDir("/abs"), "/data/sub");
    // The relative "sub" was joined onto "/data/" without a doubled slash before it was sent.
    EXPECT_EQ(asked, (std::vector<std::string>{"./.", "/data/sub", "/abs"}));
}
