#include "text/unitAddressRedaction.h"

#include <string>

#include <gtest/gtest.h>

namespace wardlark
{
namespace
{

struct TRedactionCase
{
    const char* text;
    const char* shown;
};

// Credentials in an address must never reach a page: userinfo goes, secret query values are
// masked, and everything else (texts without addresses above all) stays byte for byte.
TEST(AddressRedactionTest, RedactsCredentialsOnly)
{
    const TRedactionCase cases[] = {
        {"http://user:pass@host/p?q=1", "http://host/p?q=1"},
        {"https://u@h:8443/x", "https://h:8443/x"},
        {"ftp://a:b@c@host/", "ftp://host/"},
        {"sftp://joe:s3cr%40t@[::1]:22", "sftp://[::1]:22"},
        {"http://host/p?token=abc&x=1&Password=s3&api_key=k#frag",
         "http://host/p?token=***&x=1&Password=***&api_key=***#frag"},
        {"http://host/p?%70wd=1;sig=2&empty_token=", "http://host/p?%70wd=***;sig=***&empty_token="},
        {"Downloading http://u:p@h/x?sig=1", "Downloading http://h/x?sig=***"},
        {"curl 'http://u:p@h/' -o x", "curl 'http://h/' -o x"},
        {"0|0|12:00:00|Redirecting to https://a:b@h/?next=http://c:d@i/?token=z",
         "0|0|12:00:00|Redirecting to https://h/?next=http://i/?token=***"},
        {"<a href=\"http://x:y@h\">", "<a href=\"http://h\">"},
        {"admin:secret@10.0.0.1:21", "10.0.0.1:21"},
        {"--url=http://u:p@h/", "--url=http://h/"},
        // Left alone: no credentials in them.
        {"bob@example.com", "bob@example.com"},
        {"/path/user:x@y", "/path/user:x@y"},
        {"http://host/a@b?q=1", "http://host/a@b?q=1"},
        {"http://host/?author_name=x", "http://host/?author_name=***"},
        {"http://host/?name=x&page=2", "http://host/?name=x&page=2"},
        {"no address here: 1 2 3", "no address here: 1 2 3"},
        {"", ""},
        {"://@", "://"},
        {"a@", "a@"},
    };
    for (const TRedactionCase& c : cases)
        EXPECT_EQ(RedactAddresses(c.text), c.shown) << c.text;
}

TEST(AddressRedactionTest, SecretParameterNames)
{
    for (const char* name : {"pass", "password", "PASSWD", "pwd", "access_token", "secret", "Authorization", "key",
                             "apiKey", "sig", "signature", "sessionid", "credentials", "cookie", "otp"})
        EXPECT_TRUE(IsSecretParameterName(name)) << name;
    for (const char* name : {"q", "page", "name", "id", "user", "url", ""})
        EXPECT_FALSE(IsSecretParameterName(name)) << name;
}

} // namespace
} // namespace wardlark
