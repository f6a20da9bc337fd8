/*
 * Tests for composing mail: TEmailMessage, which builds a whole MIME message from addresses,
 * subject, body and attached files, and EncodeRenderedMail with EncodeHeaderWords, which rewrite
 * an already written mail so that text outside ASCII can travel. Most tests compare composed text
 * byte for byte, so Fill pins the addresses and date that would otherwise change from run to run.
 * Two round-trip tests send mail through a local SMTP test server and read it back with Python's
 * MIME parser. The SplitLines helper cuts at CRLF only, and WithoutCR strips CR so that line
 * endings don't affect a comparison.
 */
#include "net/unitEmailMessage.h"

#include <gtest/gtest.h>

#include "net/unitSMTPSend.h"
#include "support/unitDateRoutines.h"
#include "support/unitErrors.h"
#include "support/unitResources.h"
#include "support/unitTextRoutines.h"
#include "testFixtures.h"
#include "testSmtpServer.h"

#include <map>
#include <string>
#include <vector>

using namespace wardlark;

namespace
{

// A message with fixed addresses and date, so that composed texts can be compared whole.
void Fill(TEmailMessage& message)
{
    message.SetFrom("sender@example.com");
    message.SetTo("rcpt@example.org");
    message.SetReplyTo("sender@example.com");
    message.Date = EncodeDateTime(2026, 12, 9, 23, 51, 0, 0);
}

// Splits at CRLF and ignores bare LF. A final piece with no CRLF is kept only if it is not empty,
// so "a\r\n\r\nb" gives "a", "", "b", while "a\r\n" gives just "a" and an empty text gives no
// lines.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    // The loop stops itself through the break when find fails, including when from reaches
    // text.size() after a trailing CRLF.
    while (from <= text.size())
    {
        const std::size_t end = text.find("\r\n", from);
        if (end == std::string::npos)
        {
            if (from < text.size())
            {
                lines.push_back(text.substr(from));
            }
            break;
        }
        lines.push_back(text.substr(from, end - from));
        from = end + 2;
    }
    return lines;
}

std::string WithoutCR(std::string text)
{
    // Removes every CR, so CRLF and bare LF endings compare equal; std::erase on a string needs
    // C++20.
    std::erase(text, '\r');
    return text;
}

} // namespace

TEST(EmailMessageTest, ClearAndSetters)
{
    TEmailMessage message;
    EXPECT_EQ(message.Charset, "iso-8859-1");
    EXPECT_EQ(message.TransferEncoding, "7bit");
    EXPECT_EQ(message.Priority, 3);
    EXPECT_EQ(message.Unsent, 1);
    // Only checks that a fresh message carries a date above this day count instead of a zero date.
    EXPECT_GT(message.Date, 25569.0);

    // SetTo turns ';' separators into ','; SetReplyTo keeps only the first address of such a list.
    message.SetTo("a@example.com;b@example.com");
    EXPECT_EQ(message.To, "a@example.com,b@example.com");
    message.SetReplyTo("a@example.com;b@example.com");
    EXPECT_EQ(message.ReplyTo, "a@example.com");

    // SetCharset also picks the transfer encoding: utf-8 in any case gives base64, iso-8859-1
    // gives 7bit and any other charset 8bit.
    const std::pair<const char*, const char*> charsets[] = {
        {"iso-8859-1", "7bit"}, {"UTF-8", "base64"}, {"utf-8", "base64"}, {"windows-1251", "8bit"}};
    for (const auto& [charset, encoding] : charsets)
    {
        message.SetCharset(charset);
        EXPECT_EQ(message.Charset, charset);
        EXPECT_EQ(message.TransferEncoding, encoding) << charset;
    }

    message.Clear();
    message.SetSubject("Plain");
    EXPECT_EQ(message.Charset, "iso-8859-1");
    // A body with bytes outside ASCII switches charset and encoding by itself, while an ASCII
    // subject leaves the charset from Clear alone.
    message.SetBody("\xD0\x96");
    EXPECT_EQ(message.Charset, "utf-8");
    EXPECT_EQ(message.TransferEncoding, "base64");
    // Item on an index past the end throws; right after Clear the list is empty, so index 0 is
    // already out of range.
    EXPECT_THROW(message.Attachments.Item(0), EWardlarkError);
}

TEST(EmailMessageTest, ComposesPlainMessage)
{
    TEmailMessage message;
    Fill(message);
    message.SetSubject("Report");
    message.SetBody("Hello");
    // The header order is fixed, and a blank line separates the headers from the body.
    EXPECT_EQ(SplitLines(message.ComposeText()),
              (std::vector<std::string>{
                  "From: sender@example.com", "To: rcpt@example.org", "Reply-To: sender@example.com", "Subject: Report",
                  "Date: " + RFC822Date(message.Date), "X-Priority: 3", "X-Unsent: 1", "MIME-Version: 1.0",
                  "Content-Type: text/plain; charset=iso-8859-1", "Content-Transfer-Encoding: 7bit", "", "Hello"}));
    // CC and BCC lines appear only once set, between Reply-To and Subject, and BCC is written into
    // the text as well.
    message.CC = "cc@example.com";
    message.BCC = "bcc@example.com";
    const std::string text = message.ComposeText();
    EXPECT_NE(text.find("\r\nCC: cc@example.com\r\nBCC: bcc@example.com\r\nSubject: Report\r\n"), std::string::npos);
}

TEST(EmailMessageTest, SubjectEncoding)
{
    // Letters, digits, blanks and ( ) , # & - ! need no encoding, while a colon, an underscore or
    // any byte outside ASCII does.
    const std::pair<const char*, bool> cases[] = {
        {"Report May", false},
        {"Report (1), #2 & more - done!", false},
        {"Report: May", true},
        {"Report_May", true},
        {"\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82", true},
        // Every character's low byte (41, 35, 39, 47, 30, 41) is a letter or digit; the
        // characters themselves are not ASCII.
        {"\xD1\x81\xD0\xB5\xD0\xB9\xD1\x87\xD0\xB0\xD1\x81", true},
    };
    for (const auto& [subject, encoded] : cases)
    {
        EXPECT_EQ(TEmailMessage::SubjectNeedsEncoding(subject), encoded) << subject;
    }

    TEmailMessage message;
    Fill(message);
    message.SetCharset("utf-8");
    message.SetSubject("Report: May");
    // With a utf-8 charset a subject that needs encoding goes out as a single Base64 encoded word.
    EXPECT_NE(message.ComposeText().find("\r\nSubject: =?utf-8?B?" + Base64Encode("Report: May") + "?=\r\n"),
              std::string::npos);
    message.SetSubject("Report May");
    EXPECT_NE(message.ComposeText().find("\r\nSubject: Report May\r\n"), std::string::npos);
    // Without utf-8 the subject goes as it is.
    message.SetCharset("iso-8859-1");
    message.SetSubject("Report: May");
    EXPECT_NE(message.ComposeText().find("\r\nSubject: Report: May\r\n"), std::string::npos);
}

// A line break inside a header value must not start a header of its own.
TEST(EmailMessageTest, HeaderValuesStayOnOneLine)
{
    TEmailMessage message;
    Fill(message);
    // Each CR and LF is replaced by a blank, so CRLF becomes two blanks and a lone LF one blank,
    // and the text after the break stays in the same header value.
    message.SetTo("rcpt@example.org\r\nBcc: victim@example.net");
    message.SetSubject("Hi\nX-Injected: yes");
    const std::string text = message.ComposeText();
    EXPECT_NE(text.find("\r\nTo: rcpt@example.org  Bcc: victim@example.net\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nSubject: Hi X-Injected: yes\r\n"), std::string::npos);
}

TEST(EmailMessageTest, Utf8BodyInBase64LinesOf60)
{
    TEmailMessage message;
    Fill(message);
    std::string body;
    // 40 copies of a two-byte sequence make 80 bytes; Base64 gives ceil(80 / 3) * 4 = 108
    // characters, which break into a line of 60 and one of 48.
    for (int i = 0; i < 40; ++i)
    {
        body += "\xD0\x96";
    }
    message.SetBody(body);
    EXPECT_EQ(message.Charset, "utf-8");
    const std::string text = message.ComposeText();
    // The first empty line ends the headers; +4 skips the CRLF CRLF that marks it, so start is the
    // first byte of the body.
    const std::size_t start = text.find("\r\n\r\n") + 4;
    EXPECT_NE(text.find("Content-Transfer-Encoding: base64\r\n\r\n"), std::string::npos);
    const std::vector<std::string> lines = SplitLines(text.substr(start));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 60u);
    EXPECT_EQ(lines[1].size(), 48u);
    EXPECT_EQ(Base64Decode(lines[0] + lines[1]), body);
    // A charset named in upper case still sends the body in the Base64 the header announces.
    message.SetCharset("UTF-8");
    const std::string upper = message.ComposeText();
    EXPECT_NE(upper.find("Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                         lines[0] + "\r\n"),
              std::string::npos);
}

TEST(EmailMessageTest, AttachmentLayout)
{
    test::TTempFolder folder;
    // 54 bytes encode to exactly 72 Base64 characters with no padding, short enough that the
    // expected tail can hold them as one line.
    test::WriteWholeFile(folder.File("data.bin"), std::string(54, '\xAB'));
    TEmailMessage message;
    Fill(message);
    message.SetSubject("Report");
    message.SetBody("Hello");
    // AddFile returns the new attachment's index and sets both FileName and Name to the file's
    // base name, without its folder.
    EXPECT_EQ(message.Attachments.AddFile(folder.File("data.bin"), "application/zip"), 0);
    EXPECT_EQ(message.Attachments.Item(0).FileName, "data.bin");
    EXPECT_EQ(message.Attachments.Item(0).Name, "data.bin");
    const std::string text = message.ComposeText();
    // The attachment's TransferEncoding is read after ComposeText, which sets it to base64.
    EXPECT_EQ(message.Attachments.Item(0).TransferEncoding, "base64");

    const std::size_t at = text.find("boundary=\"");
    ASSERT_NE(at, std::string::npos);
    // The +10 skips the ten characters of boundary=" so the substring runs up to the closing
    // quote.
    const std::string boundary = text.substr(at + 10, text.find('"', at + 10) - at - 10);
    EXPECT_EQ(boundary.rfind("---------", 0), 0u);
    // The expected layout: the text part first, then the attachment with Name in Content-Type and
    // filename in Content-Disposition, an empty line after the data, and the closing delimiter at
    // the very end.
    const std::string tail = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary +
                             "\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: "
                             "7bit\r\n\r\nHello\r\n--" +
                             boundary +
                             "\r\nContent-Type: application/zip; Name=\"data.bin\"\r\nContent-Transfer-Encoding: "
                             "base64\r\nContent-Disposition: attachment; filename=\"data.bin\"\r\n\r\n" +
                             Base64Encode(std::string(54, '\xAB')) + "\r\n\r\n--" + boundary + "--";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(Base64Encode(std::string(54, '\xAB')).size(), 72u);

    // Adding a file that does not exist throws EFileError and leaves the list as it was.
    EXPECT_THROW(message.Attachments.AddFile(folder.File("missing.zip"), "application/zip"), EFileError);
    EXPECT_EQ(message.Attachments.Count(), 1);
}

// The composed message, sent through a real server and read back with Python's MIME parser.
TEST(EmailMessageTest, RoundTripThroughRealServer)
{
    test::TSmtpServer server({});
    ASSERT_TRUE(server.Ok()) << server.Error();
    test::TTempFolder folder;
    std::string archive;
    for (int i = 0; i < 1000; ++i)
    {
        // Because 7 and 256 share no factor, the first 256 values are every byte from 0 to 255
        // once, so the archive holds all byte values.
        archive += static_cast<char>(i * 7 % 256);
    }
    test::WriteWholeFile(folder.File("Report \"Q1\".zip"), archive);

    TEmailMessage message;
    message.SetCharset("utf-8");
    // The line holding only "." would end the SMTP DATA phase if sent unchanged, so its return in
    // part0.text shows the sending path keeps it intact.
    const std::string body = "Hello,\r\n\r\n\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 attached.\r\n.\r\n-- \r\nWardlark";
    // The subject mixes bytes outside ASCII with a colon, both of which call for an encoded word.
    const std::string subject = "Report \xD1\x81\xD0\xB5\xD0\xB9\xD1\x87\xD0\xB0\xD1\x81: May";
    message.SetBody(body);
    message.SetSubject(subject);
    message.SetTo("rcpt@example.org;other@example.org");
    message.SetFrom("sender@example.com");
    message.SetReplyTo("sender@example.com");
    message.Attachments.AddFile(folder.File("Report \"Q1\".zip"), "application/zip");
    const std::string text = message.ComposeText();

    TSMTPSend smtp;
    smtp.TargetHost = "127.0.0.1";
    smtp.TargetPort = server.Port();
    smtp.Timeout = 10000;
    ASSERT_TRUE(smtp.Login()) << smtp.FullResult() << smtp.Sock().LastErrorDesc();
    // The composed size is passed with MAIL FROM before any recipient is given.
    ASSERT_TRUE(smtp.MailFrom("sender@example.com", static_cast<int64_t>(text.size()))) << smtp.FullResult();
    ASSERT_TRUE(smtp.MailTo("rcpt@example.org")) << smtp.FullResult();
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size())
    {
        // std::min turns npos into the end of the text, so the last piece runs to the end; the
        // loop stops once from passes the end, so a final CRLF adds no empty line.
        const std::size_t end = std::min(text.find("\r\n", from), text.size());
        lines.push_back(text.substr(from, end - from));
        from = end + 2;
    }
    ASSERT_TRUE(smtp.MailData(lines)) << smtp.FullResult();
    smtp.Logout();

    const std::vector<std::string> messages = server.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u) << server.Log();
    const auto parsed = test::ParseMimeMessage(messages[0]);
    // The parser reports its own failure under "error" and the number of MIME defects it found
    // under "defects".
    ASSERT_EQ(parsed.count("error"), 0u) << parsed.at("error");
    EXPECT_EQ(parsed.at("defects"), "0");
    EXPECT_EQ(parsed.at("from"), "sender@example.com");
    // Both ';'-separated recipients stay in To, and the parser shows them joined with ", ".
    EXPECT_EQ(parsed.at("to"), "rcpt@example.org, other@example.org");
    EXPECT_EQ(parsed.at("reply-to"), "sender@example.com");
    EXPECT_EQ(parsed.at("subject"), subject);
    EXPECT_EQ(parsed.at("x-priority"), "3");
    EXPECT_EQ(parsed.at("mime-version"), "1.0");
    EXPECT_EQ(parsed.at("content-type"), "multipart/mixed");
    ASSERT_EQ(parsed.at("parts"), "2");
    EXPECT_EQ(parsed.at("part0.type"), "text/plain");
    EXPECT_EQ(parsed.at("part0.charset"), "utf-8");
    EXPECT_EQ(WithoutCR(parsed.at("part0.text")), WithoutCR(body));
    EXPECT_EQ(parsed.at("part1.type"), "application/zip");
    EXPECT_EQ(parsed.at("part1.filename"), "Report \"Q1\".zip");
    EXPECT_EQ(parsed.at("part1.name"), "Report \"Q1\".zip");
    // Hex of the decoded attachment against hex of the file, so every one of its 1000 bytes has to
    // come back unchanged.
    EXPECT_EQ(parsed.at("part1.hex"), test::HexOf(archive));
}

namespace
{

// Sends `text` as one mail through a real server and returns what Python's MIME parser read.
std::map<std::string, std::string> SendAndParse(test::TSmtpServer& server, const std::string& text,
                                                std::size_t messagesBefore)
{
    // Uses EXPECT rather than ASSERT because ASSERT can only return from a void function; after a
    // failure the steps still run and delivery fails further on.
    TSMTPSend smtp;
    smtp.TargetHost = "127.0.0.1";
    smtp.TargetPort = server.Port();
    smtp.Timeout = 10000;
    EXPECT_TRUE(smtp.Login()) << smtp.FullResult() << smtp.Sock().LastErrorDesc();
    EXPECT_TRUE(smtp.MailFrom("sender@example.com", static_cast<int64_t>(text.size()))) << smtp.FullResult();
    EXPECT_TRUE(smtp.MailTo("rcpt@example.org")) << smtp.FullResult();
    EXPECT_TRUE(smtp.MailText(text)) << smtp.FullResult();
    smtp.Logout();
    // The server keeps every mail it received, so the new one is the one at index messagesBefore,
    // and the wait is for one more than were there before.
    const std::vector<std::string> messages = server.WaitForMessages(messagesBefore + 1);
    if (messages.size() <= messagesBefore)
    {
        // A map that holds only "error" makes the caller's count check fail and print the server
        // log.
        return {{"error", "not delivered: " + server.Log()}};
    }
    return test::ParseMimeMessage(messages[messagesBefore]);
}

std::string WithoutTrailingLineEnd(std::string text)
{
    // Strips any mix of trailing CR and LF, since the parser's text of a body part may end with a
    // line break.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
    {
        text.pop_back();
    }
    return text;
}

// Names a monitor may have: two-, three- and four-byte characters, text that looks like an
// encoded word or quoted-printable, and one long enough to need folded words and soft breaks.
const char* const kNames[] = {
    "Gr\xC3\xB6\xC3\x9F"
    "e",
    "\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80 \xE2\x84\x96"
    "1",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90\xE3\x83\xBC",
    "\xF0\x9F\x9A\x80 Gr\xC3\xB6\xC3\x9F"
    "e",
    "Gr\xC3\xB6\xC3\x9F"
    "e =?utf-8?Q?x?= a=b",
    "Gr\xC3\xB6\xC3\x9F"
    "e und Gewicht der \xC3\x9C"
    "berwachung, Gr\xC3\xB6\xC3\x9F"
    "e und Gewicht der "
    "\xC3\x9C"
    "berwachung, Gr\xC3\xB6\xC3\x9F"
    "e und Gewicht der \xC3\x9C"
    "berwachung",
};

} // namespace

// Rendered mails of 7-bit bytes go out exactly as they were rendered.
TEST(EmailMessageTest, SevenBitRenderedMailsStayByteIdentical)
{
    std::vector<std::string> mails;
    // The built-in templates, plus lines ending in bare LF, a trailing blank, '=' in the body, a
    // folded header, a header with no blank after its colon, a lone dot, a bare CR, a mail with no
    // header at all and an empty string.
    for (const char* name : {"STR_FAILURE_MAIL_TML", "STR_SUCCESS_MAIL_TML", "STR_FAILURE_MAILS_TML",
                             "STR_SUCCESS_MAILS_TML", "STR_SMTP_TEST_TML"})
    {
        mails.push_back(ResourceString(name));
    }
    mails.push_back("Subject: x\n\nbody line=1 \nno end");
    mails.push_back("Subject: folded\r\n  on two lines\r\nX-Odd:value\r\n\r\n.\r\n\r\n");
    mails.push_back("no header at all\rbare CR");
    mails.push_back("");
    for (const std::string& mail : mails)
    {
        EXPECT_EQ(EncodeRenderedMail(mail), mail);
    }
}

TEST(EmailMessageTest, RenderedMailsWithUtf8AreEncodedWhereNeeded)
{
    // The split literal keeps the letter after the last \x escape out of the hex escape.
    const std::string grosse = "Gr\xC3\xB6\xC3\x9F"
                               "e";
    const std::string words = "=?utf-8?B?" + Base64Encode(grosse) + "?=";
    // Each case pairs a rendered mail with the exact text EncodeRenderedMail has to send for it.
    const struct
    {
        const char* what;
        std::string rendered;
        std::string sent;
    } cases[] = {
        {"the built-in header with a name in the body",
         "Date: D\r\nFrom: a@example.com\r\nTo: b@example.com\r\nSubject: [Wardlark] Monitor Failed\r\n"
         "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
         "Name:     " +
             grosse + "\r\nReason:   a=b\r\nOperation failed.",
         "Date: D\r\nFrom: a@example.com\r\nTo: b@example.com\r\nSubject: [Wardlark] Monitor Failed\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"
         "MIME-Version: 1.0\r\n\r\n"
         "Name:     Gr=C3=B6=C3=9Fe\r\nReason:   a=3Db\r\nOperation failed."},
        {"a name in the subject only", "Subject: " + grosse + "\r\n\r\nok", "Subject: " + words + "\r\n\r\nok"},
        {"a folded subject", "Subject: [x]\r\n " + grosse + "\r\n\r\nok",
         "Subject: =?utf-8?B?" + Base64Encode("[x] " + grosse) + "?=\r\n\r\nok"},
        {"no header", grosse,
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=C3=B6=C3=9Fe"},
        {"a body line right after the header", "Subject: s\n" + grosse + "\n",
         "Subject: s\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=C3=B6=C3=9Fe\r\n"},
        {"other content type parameters stay",
         "Content-Type: text/html; charset=\"latin1\"; format=flowed\n\n" + grosse,
         "Content-Type: text/html; charset=utf-8; format=flowed\r\nMIME-Version: 1.0\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=C3=B6=C3=9Fe"},
        {"display names in address fields",
         "From: " + grosse + " <w@example.com>, plain@example.com\r\nTo: \"" + grosse +
             ", \\\"Team\\\"\" <t@example.com>\r\n\r\nok",
         "From: " + words + " <w@example.com>, plain@example.com\r\nTo: =?utf-8?B?" +
             Base64Encode(grosse + ", \"Team\"") + "?= <t@example.com>\r\n\r\nok"},
        {"a multipart body is left alone",
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n\r\n" + grosse + "\r\n--b--",
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n\r\n" + grosse + "\r\n--b--"},
        {"blanks that end a line are kept", "Subject: s\r\n\r\n" + grosse + " \r\ntab\t",
         "Subject: s\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=C3=B6=C3=9Fe=20\r\ntab=09"},
    };
    // Taken together: a body outside ASCII turns the charset into utf-8 and the encoding into
    // quoted-printable, adds MIME-Version if missing, writes '=' as =3D and line-ending blanks as
    // =20 or =09, and turns bare LF into CRLF. A folded subject is unfolded with one blank into a
    // single encoded word, a quoted display name loses its quotes and backslash escapes before
    // encoding, and a multipart body is not touched. A subject alone outside ASCII adds no content
    // headers.
    for (const auto& c : cases)
    {
        EXPECT_EQ(EncodeRenderedMail(c.rendered), c.sent) << c.what;
    }
}

// Encoded words never split a character and stay short enough for a header line; long body
// lines get soft breaks within 76 characters.
TEST(EmailMessageTest, EncodedWordsAndQuotedPrintableKeepTheirLimits)
{
    for (const char* name : kNames)
    {
        std::string joined;
        for (const std::string& line : SplitLines(EncodeHeaderWords(name)))
        {
            // Continuation lines of a folded header start with one blank, which is not part of the
            // word.
            const std::string word = line.substr(line.front() == ' ' ? 1 : 0);
            EXPECT_LE(word.size(), 64u) << line;
            ASSERT_EQ(word.rfind("=?utf-8?B?", 0), 0u) << line;
            // The word starts with the ten characters =?utf-8?B? and ends with the two characters
            // ?=, so size - 12 is the length of the Base64 payload.
            const std::string bytes = Base64Decode(word.substr(10, word.size() - 12));
            // A byte of the form 10xxxxxx continues a UTF-8 character, so a word that began with
            // one would have split a character across two words.
            EXPECT_NE(static_cast<unsigned char>(bytes.front()) & 0xC0, 0x80) << "starts inside a character: " << line;
            joined += bytes;
        }
        EXPECT_EQ(joined, name);
    }
    // Each of the 200 bytes becomes the three characters =C3, 600 in all, which can only fit in
    // 76-character lines through soft breaks.
    const std::string longLine(200, '\xC3');
    const std::string sent = EncodeRenderedMail("Subject: s\r\n\r\n" + longLine);
    for (const std::string& line : SplitLines(sent.substr(sent.find("\r\n\r\n") + 4)))
    {
        EXPECT_LE(line.size(), 76u) << line;
    }
}

// A name outside ASCII in the subject and the body of a rendered mail, and in the subject, body
// and attachment name of a composed one, reads back as it was written.
TEST(EmailMessageTest, Utf8NamesSurviveARealServer)
{
    test::TSmtpServer server({});
    ASSERT_TRUE(server.Ok()) << server.Error();
    test::TTempFolder folder;
    // Counts the mails the server has received so far; each name sends two, so it goes up twice
    // per pass.
    std::size_t sent = 0;
    for (const std::string name : kNames)
    {
        // The header claims iso-8859-1 and 7bit while the subject and body hold UTF-8, so
        // EncodeRenderedMail has to relabel the body and encode the subject.
        const std::string rendered = "From: sender@example.com\r\nTo: rcpt@example.org\r\nSubject: " + name +
                                     "\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                                     "Content-Transfer-Encoding: 7bit\r\n\r\n" +
                                     name;
        const auto parsed = SendAndParse(server, EncodeRenderedMail(rendered), sent++);
        ASSERT_EQ(parsed.count("error"), 0u) << parsed.at("error");
        EXPECT_EQ(parsed.at("defects"), "0") << name;
        EXPECT_EQ(parsed.at("subject"), name);
        EXPECT_EQ(parsed.at("part0.charset"), "utf-8");
        EXPECT_EQ(WithoutTrailingLineEnd(parsed.at("part0.text")), name);

        // A report mail names no charset of its own; the name still arrives as UTF-8.
        test::WriteWholeFile(folder.File(name + ".zip"), "PK");
        TEmailMessage message;
        Fill(message);
        message.SetSubject(name);
        message.SetBody(name);
        // The charset is set to iso-8859-1 after the body, yet the parsed part reports utf-8.
        message.SetCharset("iso-8859-1");
        message.Attachments.AddFile(folder.File(name + ".zip"), "application/zip");
        const auto report = SendAndParse(server, message.ComposeText(), sent++);
        ASSERT_EQ(report.count("error"), 0u) << report.at("error");
        EXPECT_EQ(report.at("defects"), "0") << name;
        EXPECT_EQ(report.at("subject"), name);
        EXPECT_EQ(report.at("part0.charset"), "utf-8");
        // Compared as it is, without stripping line ends, unlike the rendered mail above.
        EXPECT_EQ(report.at("part0.text"), name);
        // The attachment's base name contains the name, so it has to survive in both the filename
        // and Name parameters.
        EXPECT_EQ(report.at("part1.filename"), name + ".zip");
        EXPECT_EQ(report.at("part1.name"), name + ".zip");
    }
}
