/*
 * Feeds TTelnetDecoder server bytes, whole or in pieces, and checks the two strings it appends to:
 * the readable text and the answers to send back. Each row of the table names a case, gives the
 * pieces in feeding order, and gives the text and answers expected once all of them are fed.
 */
#include "net/unitTelnetSend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace wardlark;

namespace
{

// Builds a string from small integers so that bytes above 127 can be written as numbers; each
// value is narrowed to char, so 255 becomes the byte 0xFF.
std::string B(std::initializer_list<int> bytes)
{
    std::string text;
    for (const int byte : bytes)
        text += static_cast<char>(byte);
    return text;
}

} // namespace

TEST(TelnetDecoder, SeparatesTextAndAnswersOnce)
{
    const struct
    {
        const char* name;
        std::vector<std::string> pieces; // fed one after another
        std::string text;
        std::string answers;
    } cases[] = {
        {"plain text", {"login: "}, "login: ", ""},
        {"doubled 255 is data", {B({'a', 255, 255, 'b'})}, B({'a', 255, 'b'}), ""},
        {"NUL after CR dropped", {B({'a', '\r', 0, 'b', 0})}, B({'a', '\r', 'b', 0}), ""},
        {"terminal type offered once", {B({255, 253, 24, 255, 253, 24})}, "", B({255, 251, 24})},
        {"other options refused once",
         {B({255, 253, 31, 255, 253, 31, 255, 251, 5, 255, 251, 5})},
         "",
         B({255, 252, 31, 255, 254, 5})},
        {"echo and suppress-go-ahead accepted",
         {B({255, 251, 1, 255, 251, 3, 255, 252, 1})},
         "",
         B({255, 253, 1, 255, 253, 3, 255, 254, 1})},
        {"terminal type sent when asked",
         {B({255, 253, 24, 255, 250, 24, 1, 255, 240})},
         "",
         B({255, 251, 24, 255, 250, 24, 0}) + "xterm" + B({255, 240})},
        {"terminal type not sent before it was agreed", {B({255, 250, 24, 1, 255, 240})}, "", ""},
        {"withdrawn terminal type acknowledged",
         {B({255, 253, 24, 255, 254, 24, 255, 254, 24})},
         "",
         B({255, 251, 24, 255, 252, 24})},
        {"other subnegotiations skipped, long ones too",
         {B({255, 250, 31}) + std::string(100000, 'x') + B({255, 255, 255, 240}) + "ok"},
         "ok",
         ""},
        {"commands split across reads",
         {B({255}), B({253}), B({24, 'h', 255}), B({250, 24}), B({1, 255}), B({240, 'i'})},
         "hi",
         B({255, 251, 24, 255, 250, 24, 0}) + "xterm" + B({255, 240})},
        {"one-byte commands carry nothing", {B({'a', 255, 241, 'b', 255, 249})}, "ab", ""},
    };
    for (const auto& c : cases)
    {
        // Each row gets a fresh decoder, so no row sees what an earlier one agreed; "xterm" is the
        // value that comes back in the answers when the terminal type is asked for.
        TTelnetDecoder decoder("xterm");
        std::string text;
        std::string answers;
        // Every piece goes into the same two strings, which the decoder appends to; in the split
        // row, a command cut between calls must be held until the rest of it arrives.
        for (const std::string& piece : c.pieces)
            decoder.Feed(piece, text, answers);
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(answers, c.answers) << c.name;
    }
}
