/*
 * Tests the embedded text resources: lookup of mail templates by exact, case-sensitive name, their
 * CR LF line-end rule, rendering one template through RenderTml with a TOptionsList of variables,
 * and the CMake script that turns .tml files into C++ source. ResourceString hands back a
 * reference to one stored string per name and throws EWardlarkError for unknown names.
 */
#include "support/unitResources.h"

#include <gtest/gtest.h>

#include "config/unitOptionsList.h"
#include "support/unitErrors.h"
#include "testFixtures.h"
#include "text/unitOLInserter.h"

#include <cstdlib>
#include <string>

using namespace wardlark;

TEST(ResourcesTest, MailTemplatesAreBuiltIn)
{
    const char* names[] = {"STR_FAILURE_MAIL_TML", "STR_SUCCESS_MAIL_TML", "STR_FAILURE_MAILS_TML",
                           "STR_SUCCESS_MAILS_TML", "STR_SMTP_TEST_TML"};
    for (const char* name : names)
    {
        const std::string& text = ResourceString(name);
        SCOPED_TRACE(name);
        // rfind from position 0 can only match at the start, so a result of 0 means the text
        // begins with this header.
        EXPECT_EQ(text.rfind("Date: {{Date}}\r\nFrom: {{Sender}}\r\nTo: {{Recipient}}\r\nSubject: [Wardlark] ", 0), 0u);
        // Every line ends with CR LF but the last, which has no line end.
        for (std::size_t i = 0; i < text.size(); ++i)
        {
            if (text[i] == '\n')
            {
                // Each LF must follow a CR and each CR must precede an LF, so a lone line-end byte
                // of either kind fails.
                ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << i;
            }
            if (text[i] == '\r')
            {
                ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << i;
            }
        }
        // With the loop above, this rules out a final CR LF pair.
        EXPECT_NE(text.back(), '\n');
        // Loaded once: the same object every time.
        EXPECT_EQ(&ResourceString(name), &text);
    }
    EXPECT_EQ(ResourceString("STR_SMTP_TEST_TML"),
              "Date: {{Date}}\r\nFrom: {{Sender}}\r\nTo: {{Recipient}}\r\nSubject: [Wardlark] SMTP Monitor\r\n"
              "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 7bit\r\n\r\nName: {{Name}}");
    EXPECT_THROW(ResourceString("STR_NO_SUCH_TML"), EWardlarkError);
    EXPECT_THROW(ResourceString("str_smtp_test_tml"), EWardlarkError);
}

TEST(ResourcesTest, FailureTemplateRenders)
{
    TOptionsList variables;
    variables.WriteString("Date", "Wed, 9 Dec 2026 23:51:00 +0000");
    variables.WriteString("Sender", "wardlark@example.com");
    variables.WriteString("Recipient", "ops@example.com");
    variables.WriteString("Name", "Web site");
    variables.WriteString("Protocol", "HTTP");
    variables.WriteString("Host", "www.example.com");
    // A two-line value: the expected output shows its second line indented under the first value's
    // column.
    variables.WriteString("Reason", "Line one\r\nLine two");
    variables.WriteString("LastCheckLog", "0|0|10:00:00|Checking");
    const std::string text = RenderTml(ResourceString("STR_FAILURE_MAIL_TML"), variables);
    EXPECT_EQ(text, "Date: Wed, 9 Dec 2026 23:51:00 +0000\r\nFrom: wardlark@example.com\r\nTo: ops@example.com\r\n"
                    "Subject: [Wardlark] Monitor Failed\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                    "Content-Transfer-Encoding: 7bit\r\n\r\nName:     Web site\r\nProtocol: HTTP\r\n"
                    "Host:     www.example.com\r\nReason:   Line one\r\n           Line two\r\n\r\n"
                    "Last Check Log\r\n--------------\r\n0|0|10:00:00|Checking\r\nOperation failed.");
}

// The build step that embeds the texts: any line end becomes CR LF and the last one is dropped.
TEST(ResourcesTest, EmbedScriptNormalisesLineEnds)
{
    test::TTempFolder folder;
    // One file mixes CR LF, a lone CR, a lone LF and two non-ASCII bytes; the other is empty, to
    // see an empty entry.
    test::WriteWholeFile(folder.File("STR_X.tml"), "a\r\nb\rc\n\xC3\xA9\n");
    test::WriteWholeFile(folder.File("STR_EMPTY.tml"), "");
    // WARDLARK_SOURCE_DIR is joined by string-literal concatenation, so it must expand to a
    // literal ending in a path separator.
    const std::string command = "cmake -DINPUT_DIR=" + folder.Path() + " -DOUTPUT=" + folder.File("out.cpp") +
                                " -P " WARDLARK_SOURCE_DIR "cmake/EmbedResources.cmake";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string source = test::ReadWholeFile(folder.File("out.cpp"));
    // Each source line becomes its own escaped literal ending in CR LF, the last one without a
    // line end, so the stored length is 3 × 3 + 2 = 11.
    EXPECT_NE(source.find("\"\\x61\\x0d\\x0a\"\n    \"\\x62\\x0d\\x0a\"\n    \"\\x63\\x0d\\x0a\"\n    \"\\xc3\\xa9\";"),
              std::string::npos)
        << source;
    EXPECT_NE(source.find("{\"STR_X\", std::string_view(kResource1, 11)}"), std::string::npos) << source;
    EXPECT_NE(source.find("{\"STR_EMPTY\", std::string_view(kResource0, 0)}"), std::string::npos) << source;
}
