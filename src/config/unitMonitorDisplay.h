#pragma once

#include <string>

namespace wardlark
{

class TWardlark;

// Fills a monitor's display fields (the host, port and address the lists and reports show)
// from its type options, as the editor does when it saves a monitor:
//   - host: the "Host" option; for HTTP the URL's host (after "://" and any "user:pass@", up
//     to the port or the path, lower-cased, a leading "www." removed); for a console monitor
//     its current folder;
//   - port: the "Port" option (the type's default when missing); -1 for ping and console;
//   - address: the URL (HTTP), "ftp://host:port/file" and "sftp://host:port/file" (the file only
//     when the monitor downloads one), "agent://host:port" (agent), the command line (console),
//     the host (ping), "host:port" for the other types.
// The agent check connects to the displayed host and port, so they must follow the options.
void DeriveDisplayFields(TWardlark& monitor);

// The host part of an HTTP URL as the lists show it (see above).
std::string DisplayHostOfURL(const std::string& url);

} // namespace wardlark
