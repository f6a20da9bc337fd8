#include "config/unitMonitorDisplay.h"

#include "config/unitWardlark.h"

#include <gtest/gtest.h>

namespace wardlark
{
namespace
{

// The lists show (and the agent check connects to) what the editor derives from the options.
TEST(MonitorDisplay, FieldsFollowTheTypeOptions)
{
    const struct
    {
        int type;
        const char* options;
        const char* host;
        int port;
        const char* address;
    } cases[] = {
        {mtPing, "Host=10.0.0.1", "10.0.0.1", -1, "10.0.0.1"},
        {mtHTTP, "URL=https://www.Example.org:8443/x?y=1\r\nPort=443", "example.org", 443,
         "https://www.Example.org:8443/x?y=1"},
        // A password in the URL never becomes the shown host.
        {mtHTTP, "URL=http://user:secret@host.example/", "host.example", 80, "http://user:secret@host.example/"},
        {mtHTTP, "URL=http://[::1]:8080/", "[::1]", 80, "http://[::1]:8080/"},
        {mtFTP, "Host=ftp.example\r\nAction=Download\r\nServerFile=/pub/a.txt", "ftp.example", 21,
         "ftp://ftp.example:21/pub/a.txt"},
        {mtFTP, "Host=ftp.example\r\nServerFile=/pub/a.txt", "ftp.example", 21, "ftp://ftp.example:21/"},
        {mtSFTP, "Host=s.example\r\nPort=2222\r\nAction=Download\r\nServerFile=f", "s.example", 2222,
         "sftp://s.example:2222/f"},
        {mtPOP3, "Host=mail.example", "mail.example", 110, "mail.example:110"},
        {mtCustom, "Host=db.example\r\nPort=5432", "db.example", 5432, "db.example:5432"},
        {mtConsole, "CommandLine=/bin/check --all\r\nCurrentDir=/srv/", "/srv/", -1, "/bin/check --all"},
        {mtAgent, "Host=pc7", "pc7", 53280, "agent://pc7:53280"},
    };
    for (const auto& c : cases)
    {
        TWardlark monitor;
        monitor.Type = c.type;
        monitor.TypeOptions[static_cast<size_t>(c.type)] = c.options;
        DeriveDisplayFields(monitor);
        EXPECT_EQ(monitor.DisplayHost, c.host) << c.options;
        EXPECT_EQ(monitor.DisplayPort, c.port) << c.options;
        EXPECT_EQ(monitor.DisplayAddress, c.address) << c.options;
    }
}

} // namespace
} // namespace wardlark
