/*
 * Turns a monitor's type options into the host, port and address that lists and reports show. For
 * HTTP the host is cut from the URL by DisplayHostOfURL; the other types build the address from
 * "Host" and "Port", and a missing port falls back to the type's default.
 */
#include "config/unitMonitorDisplay.h"

#include "config/unitMonitorOptions.h"
#include "config/unitWardlark.h"
#include "support/unitTextRoutines.h"

namespace wardlark
{

std::string DisplayHostOfURL(const std::string& url)
{
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    const size_t end = url.find_first_of("/?#", start);
    std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A user-information part ("user:pass@") is never shown as the host.
    const size_t at = host.rfind('@');
    if (at != std::string::npos)
        host.erase(0, at + 1);
    // The port goes; an IPv6 address keeps its brackets.
    const size_t colon = host.find(':', host.rfind(']') == std::string::npos ? 0 : host.rfind(']'));
    if (colon != std::string::npos)
        host.erase(colon);
    LowerCaseInPlace(host);
    if (host.rfind("www.", 0) == 0)
        host.erase(0, 4);
    return host;
}

void DeriveDisplayFields(TWardlark& monitor)
{
    const TOptionsList options = monitor.TypeOptionList();
    const std::string host = options.ReadString(mo::kHost);
    const int port = options.ReadInteger(mo::kPort, mo::DefaultPort(monitor.Type));
    const std::string hostAndPort = host + ":" + std::to_string(port);
    const auto fileAddress = [&](const char* scheme)
    {
        std::string address = std::string(scheme) + hostAndPort + "/";
        if (SameText(options.ReadString(mo::kAction), "Download"))
        {
            std::string file = options.ReadString(mo::kServerFile);
            while (!file.empty() && file.front() == '/')
                file.erase(0, 1);
            address += file;
        }
        return address;
    };
    monitor.DisplayHost = host;
    monitor.DisplayPort = port;
    switch (monitor.Type)
    {
    case mtPing:
        monitor.DisplayPort = -1;
        monitor.DisplayAddress = host;
        break;
    case mtHTTP:
        monitor.DisplayAddress = options.ReadString(mo::kURL);
        monitor.DisplayHost = DisplayHostOfURL(monitor.DisplayAddress);
        break;
    case mtFTP:
        monitor.DisplayAddress = fileAddress("ftp://");
        break;
    case mtSFTP:
        monitor.DisplayAddress = fileAddress("sftp://");
        break;
    case mtConsole:
        monitor.DisplayHost = options.ReadString(mo::kCurrentDir);
        monitor.DisplayPort = -1;
        monitor.DisplayAddress = options.ReadString(mo::kCommandLine);
        break;
    case mtAgent:
        monitor.DisplayAddress = "agent://" + hostAndPort;
        break;
    default:
        monitor.DisplayAddress = hostAndPort;
        break;
    }
}

} // namespace wardlark
