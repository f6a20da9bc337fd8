/*
 * Tests the FTP, IMAP and POP3 clients and the reply framings beneath their line client. Table
 * tests cover the pure parsers for passive-mode replies, IMAP literals, LIST lines and quoting.
 * The IMAP and POP3 clients run whole sessions against a scripted loopback server that answers
 * each line it reads, and each test then compares every byte the server received. The framings are
 * also driven one line at a time, and through a socket pair that is fed saved fuzz inputs until
 * the stream closes.
 */
#include "net/unitFTPSend.h"
#include "net/unitIMAPSend.h"
#include "net/unitLineClient.h"
#include "net/unitPOP3Send.h"

#include <gtest/gtest.h>

#include "testFixtures.h"
#include "testServers.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

using namespace wardlark;
using test::TScriptedConnection;
using test::TScriptedServer;

namespace
{

// The port is the fifth number times 256 plus the sixth, so 195,80 gives 195*256+80 = 50000 and
// 5,6 gives 1286. Only the first six-number group counts, and parentheses are optional.
TEST(FTPPassiveReply, TakesTheSixNumbersAndRefusesWhatIsOutOfRange)
{
    const struct
    {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,195,80)", true, "127.0.0.1", 50000},
        {"227 =10,1,2,3,0,21", true, "10.1.2.3", 21},
        {"227 ok 1,2,3,4,5,6 and 7,8,9,10,11,12", true, "1.2.3.4", 1286},
        {"227 (256,0,0,1,1,1)", false, "", 0},
        {"227 (1,2,3,4,0,0)", false, "", 0}, // port 0
        {"227 (1,2,3,4,5)", false, "", 0},
        {"227 (1,2,3,4,5,6000)", false, "", 0},
        {"227 (0001,2,3,4,5,6)", false, "", 0},
        {"227", false, "", 0},
    };
    for (const auto& c : cases)
    {
        std::string host;
        int port = 0;
        EXPECT_EQ(ParseFTPPassiveReply(c.text, host, port), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

// The 229 reply carries a port between delimiters, and the delimiter may be any character, as the
// exclamation marks show.
TEST(FTPPassiveReply, ExtendedAnswerGivesOnlyAPort)
{
    const struct
    {
        const char* text;
        bool ok;
        int port;
    } cases[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", true, 6446},
        {"229 (!!!65535!)", true, 65535},
        {"229 (|||65536|)", false, 0},
        {"229 (|||0|)", false, 0},
        {"229 (||1|6446|)", false, 0}, // a network address is not taken
        {"229 (|||6446)", false, 0},
        {"229 (11164461)", false, 0},
        {"229 (|||", false, 0},
        {"229 no parenthesis", false, 0},
    };
    for (const auto& c : cases)
    {
        int port = 0;
        EXPECT_EQ(ParseFTPExtendedPassiveReply(c.text, port), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(IMAPStrings, LiteralAnnouncementsListLinesAndQuoting)
{
    // A trailing {n} or non-synchronizing {n+} gives the byte count. No braces gives kNoLiteral,
    // while empty, non-numeric or overflowing counts give kBadLiteral.
    EXPECT_EQ(IMAPLiteralAnnounced("* LIST () \"/\" {12}"), 12);
    EXPECT_EQ(IMAPLiteralAnnounced("* LIST () \"/\" {0}"), 0);
    EXPECT_EQ(IMAPLiteralAnnounced("A1 LOGIN {5+}"), 5);
    EXPECT_EQ(IMAPLiteralAnnounced("* OK no literal"), kNoLiteral);
    EXPECT_EQ(IMAPLiteralAnnounced("* OK {}"), kBadLiteral);
    EXPECT_EQ(IMAPLiteralAnnounced("* OK {1x}"), kBadLiteral);
    EXPECT_EQ(IMAPLiteralAnnounced("* OK {9999999999999999999}"), kBadLiteral);

    const struct
    {
        std::string line;
        bool ok;
        const char* flags;
        const char* delimiter;
        std::string name;
    } cases[] = {
        {"* LIST (\\HasNoChildren) \".\" INBOX", true, "\\HasNoChildren", ".", "INBOX"},
        {"* LIST () \"/\" \"With \\\"quotes\\\" and \\\\\"", true, "", "/", "With \"quotes\" and \\"},
        {"* LIST (\\Noselect) NIL {9}\r\nline\r\nend", true, "\\Noselect", "", "line\r\nend"},
        {"* list () \"/\" {3}\r\nabc (extended data)", true, "", "/", "abc"},
        {"* LIST () \"/\" {30}\r\nshort", false, "", "", ""},
        {"* LIST () \"/\" \"unterminated", false, "", "", ""},
        {"* LSUB () \"/\" INBOX", false, "", "", ""},
        {"* LIST \"/\" INBOX", false, "", "", ""},
    };
    for (const auto& c : cases)
    {
        TIMAPListEntry entry;
        EXPECT_EQ(ParseIMAPListLine(c.line, entry), c.ok) << c.line;
        if (c.ok)
        {
            EXPECT_EQ(entry.Flags, c.flags) << c.line;
            EXPECT_EQ(entry.Delimiter, c.delimiter) << c.line;
            EXPECT_EQ(entry.Name, c.name) << c.line;
        }
    }
    // Quoting escapes quotes and backslashes. An empty result means the string needs a literal
    // because it holds non-ASCII bytes or CR/LF.
    EXPECT_EQ(IMAPQuoted("pa\"ss\\"), "\"pa\\\"ss\\\\\"");
    EXPECT_EQ(IMAPQuoted("p\xC3\xA4ss"), "");
    EXPECT_EQ(IMAPQuoted("line\r\n"), "");
}

// LOGIN sends each string quoted when it can and as a literal otherwise, waiting for the go-ahead
// before a literal's bytes; LIST answers with literals are read whole.
TEST(IMAPSend, LoginWithLiteralAndListWithLiterals)
{
    // The non-ASCII bytes and CRLF force the password into a literal, while the user name, with
    // only a quote in it, can be sent quoted.
    const std::string password = "p\xC3\xA4ss\r\nword";
    TScriptedServer server(
        [&](TScriptedConnection& c)
        {
            c.Send("* OK IMAP ready\r\n");
            ReadLine(c); // CAPABILITY
            c.Send("* CAPABILITY IMAP4rev1 LOGIN\r\nA001 OK done\r\n");
            ReadLine(c); // LOGIN "us\"er" {n}
            c.Send("+ go ahead\r\n");
            // The literal's bytes are followed by the CRLF that ends the LOGIN command line, hence
            // the extra 2.
            c.ReadBytes(password.size() + 2);
            c.Send("A002 OK logged in\r\n");
            ReadLine(c); // LIST
            // The first literal is 11 bytes, "line", CRLF and "break", and {0} yields an empty
            // folder name before the next line.
            c.Send("* LIST () \"/\" {11}\r\nline\r\nbreak\r\n* LIST (\\Noselect) \"/\" \"Sent\"\r\n"
                   "* LIST () \"/\" {0}\r\n\r\nA003 OK listed\r\n");
            ReadLine(c); // LOGOUT
            c.Send("* BYE\r\nA004 OK bye\r\n");
            c.WaitForClose();
        });
    TIMAPSend imap;
    imap.TargetHost = "127.0.0.1";
    imap.TargetPort = std::to_string(server.Port());
    imap.UserName = "us\"er";
    imap.Password = password;
    imap.Timeout = 5000;
    ASSERT_TRUE(imap.Login()) << imap.FullResult() << " " << imap.Sock().LastErrorDesc();
    ASSERT_TRUE(imap.List()) << imap.FullResult();
    EXPECT_EQ(imap.Folders(), (std::vector<std::string>{"line\r\nbreak", "Sent", ""}));
    EXPECT_TRUE(imap.Logout());
    // Tags count up from A001, one per command, and the password appears only after the go-ahead,
    // right after the literal header.
    EXPECT_EQ(server.Received(), "A001 CAPABILITY\r\nA002 LOGIN \"us\\\"er\" {" + std::to_string(password.size()) +
                                     "}\r\n" + password + "\r\nA003 LIST \"\" \"*\"\r\nA004 LOGOUT\r\n");
}

// A server that refuses the literal's go-ahead fails the login without getting the password.
TEST(IMAPSend, RefusedLiteralSendsNoPassword)
{
    TScriptedServer server(
        [](TScriptedConnection& c)
        {
            c.Send("* OK IMAP ready\r\n");
            ReadLine(c);
            c.Send("A001 OK done\r\n");
            ReadLine(c);
            c.Send("A002 NO too long\r\n");
            c.WaitForClose();
        });
    TIMAPSend imap;
    imap.TargetHost = "127.0.0.1";
    imap.TargetPort = std::to_string(server.Port());
    imap.UserName = "user";
    imap.Password = "p\xC3\xA4ss";
    imap.Timeout = 5000;
    EXPECT_FALSE(imap.Login());
    // FullResult holds the tagged refusal without its line ending.
    EXPECT_EQ(imap.FullResult(), "A002 NO too long");
    EXPECT_EQ(server.Received().find("p\xC3\xA4ss"), std::string::npos);
}

// LIST's answer is byte-unstuffed; STLS is not asked for when CAPA does not offer it.
TEST(POP3Send, ListUnstuffsLinesAndIgnoresAbsentStls)
{
    TScriptedServer server(
        [](TScriptedConnection& c)
        {
            c.Send("+OK ready\r\n");
            ReadLine(c);
            // The CAPA list names only USER, so the client moves straight to USER and PASS with no
            // STLS.
            c.Send("+OK\r\nUSER\r\n.\r\n");
            ReadLine(c);
            c.Send("+OK\r\n");
            ReadLine(c);
            c.Send("+OK\r\n");
            ReadLine(c);
            // A leading dot is doubled on the wire and removed when read, so "..2 30" becomes ".2
            // 30". "3 ." keeps its dot because it is not at the line start, and a lone dot ends
            // the list.
            c.Send("+OK 3 messages\r\n1 120\r\n..2 30\r\n3 .\r\n.\r\n");
            ReadLine(c);
            c.Send("+OK bye\r\n");
            c.WaitForClose();
        });
    TPOP3Send pop3;
    pop3.TargetHost = "127.0.0.1";
    pop3.TargetPort = std::to_string(server.Port());
    pop3.UserName = "user";
    pop3.Password = "secret";
    pop3.Timeout = 5000;
    ASSERT_TRUE(pop3.Login()) << pop3.FullResult();
    EXPECT_FALSE(pop3.TlsActive());
    ASSERT_TRUE(pop3.List()) << pop3.FullResult();
    EXPECT_EQ(pop3.ListLines(), (std::vector<std::string>{"1 120", ".2 30", "3 ."}));
    EXPECT_TRUE(pop3.Logout());
    EXPECT_EQ(server.Received(), "CAPA\r\nUSER user\r\nPASS secret\r\nLIST\r\nQUIT\r\n");
}

// Replies that break the protocol end the step as malformed instead of being misread.
TEST(MailReplyFraming, MalformedRepliesAreRefused)
{
    const struct
    {
        const char* name;
        std::string greeting;
        bool imap;
    } cases[] = {
        {"POP3 without status", "hello\r\n", false},
        {"POP3 +OKAY", "+OKAY\r\n", false},
        {"IMAP untagged other than OK/PREAUTH/BYE", "* NO go away\r\n", true},
        {"IMAP bad literal", "* OK {x}\r\n", true},
        {"IMAP garbage", "garbage\r\n", true},
    };
    for (const auto& c : cases)
    {
        TScriptedServer server(
            [&](TScriptedConnection& connection)
            {
                connection.Send(c.greeting);
                connection.WaitForClose();
            });
        bool ok = true;
        std::string reason;
        if (c.imap)
        {
            TIMAPSend imap;
            imap.TargetHost = "127.0.0.1";
            imap.TargetPort = std::to_string(server.Port());
            imap.Timeout = 5000;
            ok = imap.Login();
            reason = imap.FullResult();
        }
        else
        {
            TPOP3Send pop3;
            pop3.TargetHost = "127.0.0.1";
            pop3.TargetPort = std::to_string(server.Port());
            pop3.Timeout = 5000;
            ok = pop3.Login();
            reason = pop3.FullResult();
        }
        EXPECT_FALSE(ok) << c.name;
        // The prefix length is 16, the length of "Malformed reply:".
        EXPECT_EQ(reason.substr(0, 16), "Malformed reply:") << c.name << ": " << reason;
    }
}

// A coded reply "000" was read as a reply with code 0, which the FTP and SMTP clients take for
// no reply at all while the connection stays open.
TEST(MailReplyFraming, CodedRepliesStartAt100)
{
    const struct
    {
        const char* line;
        TReplyFraming::TVerdict verdict;
        int code;
    } cases[] = {
        {"000", TReplyFraming::TVerdict::Malformed, 0},      {"000 hello", TReplyFraming::TVerdict::Malformed, 0},
        {"099-more", TReplyFraming::TVerdict::Malformed, 0}, {"100 continue", TReplyFraming::TVerdict::Complete, 100},
        {"220-welcome", TReplyFraming::TVerdict::More, 220}, {"631 protected", TReplyFraming::TVerdict::Complete, 631},
    };
    for (const auto& c : cases)
    {
        // Start must precede AddLine. A code below 100, even one followed by text or a hyphen, is
        // malformed, and a hyphen after a valid code asks for more lines.
        TCodedReplyFraming framing;
        framing.Start();
        int code = 0;
        EXPECT_EQ(framing.AddLine(c.line, code), c.verdict) << c.line;
        EXPECT_EQ(code, c.code) << c.line;
    }
}

// Inputs the MailReply fuzz target keeps (byte 0 picks the framing as it does: FTP codes, POP3,
// POP3 multi-line, IMAP greeting, IMAP tagged), read as a server's stream: every reply has a
// code and lines, and the stream ends with the connection closed.
TEST(MailReplyFraming, FuzzRegressionsReplay)
{
    const std::filesystem::path folder = std::filesystem::path(WARDLARK_SOURCE_DIR) / "fuzz/regressions/MailReply";
    ASSERT_TRUE(std::filesystem::is_directory(folder) && !std::filesystem::is_empty(folder)) << folder;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        SCOPED_TRACE(entry.path().filename().string());
        const std::string input = test::ReadWholeFile(entry.path().string());
        // An empty file has no selector byte, so there is nothing to replay.
        if (input.empty())
            continue;
        // For example, a first byte of 7 gives kind 2, a POP3 framing that expects a multi-line
        // answer.
        const int kind = static_cast<unsigned char>(input[0]) % 5;
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and closing the writing end lets
        // the client read end of stream once the input is used up.
        ASSERT_EQ(send(fds[1], input.data() + 1, input.size() - 1, MSG_NOSIGNAL),
                  static_cast<ssize_t>(input.size() - 1));
        close(fds[1]);
        std::unique_ptr<TReplyFraming> framing;
        // The raw pointer is kept because ownership moves into the client, yet the multi-line
        // choice must be set before every reply.
        TPOP3ReplyFraming* pop3 = nullptr;
        if (kind == 0)
            framing = std::make_unique<TCodedReplyFraming>();
        else if (kind <= 2)
        {
            auto own = std::make_unique<TPOP3ReplyFraming>();
            pop3 = own.get();
            framing = std::move(own);
        }
        else
        {
            auto own = std::make_unique<TIMAPReplyFraming>();
            // Kind 3 reads the untagged greeting with an empty tag, and kind 4 waits for the
            // tagged completion of A001.
            own->SetTag(kind == 4 ? "A001" : "");
            framing = std::move(own);
        }
        TLineClient client(std::move(framing));
        client.SetTimeout(1000);
        client.Sock().Adopt(fds[0]);
        int replies = 0;
        while (true)
        {
            if (pop3 != nullptr)
                pop3->ExpectMultiLine(kind == 2);
            if (!client.ReadReply())
                break;
            EXPECT_GT(client.LastReply().Code, 0);
            EXPECT_FALSE(client.LastReply().Lines.empty());
            // Every reply uses up at least one input byte, so more replies than bytes would mean a
            // reply made from nothing, and the assertion also bounds the loop.
            ASSERT_LE(++replies, static_cast<int>(input.size()));
        }
        // The stream ends only by closing, so a failed read must leave the client disconnected.
        EXPECT_FALSE(client.Connected());
    }
}

} // namespace
