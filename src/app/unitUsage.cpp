#include "unitUsage.h"

#include "unitVersion.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace wardlark
{

namespace
{

constexpr TUsageEntry kSynopsis[] = {
    {"Wardlark [--headless] [--web-server[=PORT]] [--web-bind ADDRESS] [--example-monitors]", ""},
    {"Wardlark --set-web-password [--web-user NAME]", ""},
    {"Wardlark --install-service | --remove-service", ""},
    {"Wardlark COMMAND [ARGUMENTS] [--json]", ""},
    {"Wardlark --version | --help", ""},
};

constexpr TUsageEntry kDescription[] = {
    {"", "Monitors the servers and services of the monitor list in its data folder: it pings hosts, downloads web "
         "pages, logs in to mail, file-transfer and terminal servers, opens TCP connections, runs console commands and "
         "queries remote agents; failures raise alerts, and statistics feed charts, reports and an embedded web "
         "server."},
    {"", "With a display (DISPLAY or WAYLAND_DISPLAY) it shows its window; with --headless, or without a display, it "
         "runs without one until it is stopped with SIGTERM or Ctrl+C and prints one line per finished check. One "
         "instance runs per data folder: a start while an instance runs on the same data folder hands its arguments "
         "over to that instance and ends."},
};

constexpr TUsageEntry kOptions[] = {
    {"--headless", "Runs without a window even where a display answers."},
    {"--web-server[=PORT]",
     "Turns remote viewing on for this run (the settings keep their own \"WebServer\" switch), on PORT or the port "
     "of the settings (default 50080), for this computer only (127.0.0.1). The pages include /metrics for "
     "Prometheus and, once the settings hold a user and a password, the JSON API under /api/v1/."},
    {"--web-bind ADDRESS",
     "Listens on ADDRESS instead (0.0.0.0: every interface), so that other computers can reach the pages; without "
     "it the settings' \"WebServer Bind\" holds."},
    {"--example-monitors",
     "Adds a few monitors of this computer when the data folder has never had a monitor list (a ping of "
     "127.0.0.1, the remote viewing page, the free disk space)."},
    {"--set-web-password",
     "Reads a password from standard input (one line) and makes remote viewing, /metrics included, ask for it; it "
     "is stored scrambled in config.dat. Run it while no instance runs on the data folder."},
    {"--web-user NAME",
     "The user remote viewing asks for, with --set-web-password (default: the user already set, else "
     "\"admin\")."},
    {"--install-service",
     "Installs and starts the watchdog service WardlarkSvc, which keeps this program running (systemd as root, "
     "else a built-in service of this user)."},
    {"--remove-service", "Stops and removes the watchdog service."},
    {"--service",
     "Also spelled /service: the start by the watchdog. The program runs hidden on the data of the user who "
     "installed the service and ends by itself once the service stops, unless a user has taken it over."},
    {"--version", "Prints the program's name and version."},
    {"--help, -h", "Prints this text."},
};

constexpr TUsageEntry kCommands[] = {
    {"", "A command works on the monitor list of the data folder. With a running instance on the data folder it goes "
         "to that instance through its control socket; with none, it works on the files, which it locks for the "
         "moment. Monitors are named by their name or UIN."},
    {"monitors", "The monitors with their status (also: list)."},
    {"show NAME", "One monitor with its settings, never its passwords."},
    {"add TYPE TARGET [--name NAME] [--description TEXT] [--interval SECONDS] [--timeout MS] [--disabled] "
     "[KEY=VALUE...]",
     "A new monitor. TYPE is ping, http, ftp, pop3, imap, smtp, telnet, sftp, tcp (custom), console or agent; "
     "TARGET the host, the URL (http) or the command line (console); KEY=VALUE an option of the type (Port=25)."},
    {"set NAME KEY=VALUE...",
     "Changes settings: name, description, enabled, interval, timeout, or an option of the monitor (Port=8080, "
     "UseSSL=true); --name, --description, --interval, --timeout, --enabled and --disabled work too."},
    {"remove | enable | disable NAME", "Removes, enables or disables the monitor."},
    {"check NAME", "Checks the monitor at once (needs a running instance)."},
    {"failures [--limit N]", "The failures of this run, newest first (100 without --limit)."},
    {"status", "The program's state."},
    {"export [FILE]", "The monitor list as a backup file (to standard output without FILE)."},
    {"restore FILE [--overwrite]",
     "Adds the monitors of a backup file; --overwrite replaces those that exist already."},
    {"import FILE --template TEXT [--dry-run] [--yes]",
     "Ping, HTTP and FTP monitors from any list of servers: the template (lower-case literal text and "
     "placeholders such as {{Ping Host}}, {{HTTP URL}}, {{FTP Host}}, {{Name}}) is matched again and again "
     "through the file; prints the monitors found, then adds them (--dry-run: only prints; 1000 or more need "
     "--yes)."},
    {"--json", "Prints the answer as JSON."},
};

constexpr TUsageEntry kFiles[] = {
    {"~/.local/share/corvex/Wardlark/",
     "The data folder ($XDG_DATA_HOME/corvex/Wardlark/ when XDG_DATA_HOME is set), private to the user: the "
     "settings config.dat, the monitor list wardlarks.dat, maintenances.dat and reports.dat (each with .crc and "
     ".bkp companions), check logs in logs/, statistics in stats/, the application log assertions.dat, "
     "keypoints.dat and the control socket wardlark.sock."},
    {"PREFIX/share/corvex/Wardlark/",
     "The shared folder: report templates and images. The program finds it from its own folder "
     "(PREFIX/bin/); run from a build tree, it uses the repository's resources/."},
    {"/var/lib/wardlark/.local/share/corvex/Wardlark/",
     "The data folder of the daemon wardlark.service, which runs the program headless as the user wardlark."},
    {"~/.config/corvex/registry",
     "Values that move the data folder (\"AppData\"); /etc/xdg/corvex/registry moves the shared folder "
     "(\"Common AppData\")."},
    {"~/.config/autostart/Wardlark.desktop", "The desktop program's autostart entry."},
    {"/etc/systemd/system/WardlarkService.service",
     "The watchdog's unit, written by --install-service as root; the built-in service keeps its registration in "
     "~/.config/corvex/service/."},
    {"PREFIX/bin/Wardlark.usr, PREFIX/bin/Wardlark.dir",
     "The user and the application-data folder the installed watchdog works for."},
};

constexpr TUsageEntry kEnvironment[] = {
    {"HOME, XDG_DATA_HOME", "Where the data folder lies (see FILES)."},
    {"XDG_CONFIG_HOME, XDG_CONFIG_DIRS",
     "Where the registry files, the autostart entry and the built-in service's folder lie."},
    {"DISPLAY, WAYLAND_DISPLAY",
     "The desktop the window shows on; without one that answers, the program runs headless."},
    {"QT_QPA_PLATFORM", "A Qt platform other than xcb or wayland (offscreen, vnc) counts as a display."},
    {"SSL_CERT_FILE, SSL_CERT_DIR", "The trusted authorities of checks that verify certificates."},
    {"SUDO_USER", "--install-service run through sudo installs the service for this user."},
    {"WARDLARK_SERVICE_BACKEND",
     "\"systemd\" or \"builtin\": the service back end of --install-service and --remove-service."},
    {"WARDLARK_SERVICE_DIR", "The built-in service back end's folder."},
};

constexpr TUsageEntry kExitStatus[] = {
    {"0", "Done; the program ended normally."},
    {"1", "Failed: a file could not be read or written, the data folder cannot be made, the running instance took no "
          "hand-over, or the service could not be switched."},
    {"2", "Wrong command line."},
    {"3", "No such monitor."},
    {"4", "Refused: an invalid setting, a name or UIN that exists, another user."},
    {"5", "An instance runs on the data folder but does not answer."},
};

constexpr TUsageSection kSections[] = {
    {"SYNOPSIS", kSynopsis}, {"DESCRIPTION", kDescription}, {"OPTIONS", kOptions},        {"COMMANDS", kCommands},
    {"FILES", kFiles},       {"ENVIRONMENT", kEnvironment}, {"EXIT STATUS", kExitStatus},
};

// Terms wider than this stand on a line of their own in --help.
constexpr size_t kTermColumn = 28;
constexpr size_t kIndent = 2;

// Appends `text` wrapped to `width` columns; `out` stands at `column` (0: a line's start, which
// is then indented) and every further line starts with `indent` blanks.
void Wrap(std::string& out, std::string_view text, size_t indent, size_t width, size_t column)
{
    if (column == 0)
    {
        out.append(indent, ' ');
        column = indent;
    }
    bool lineEmpty = true;
    size_t at = 0;
    while (at < text.size())
    {
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty())
            continue;
        if (!lineEmpty && column + 1 + word.size() > width)
        {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty)
        {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    out += '\n';
}

// "EXIT STATUS" -> "Exit status".
std::string HelpTitle(std::string_view title)
{
    std::string text(title);
    for (size_t i = 1; i < text.size(); ++i)
        text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    return text;
}

// Text for roff: backslashes and minus signs escaped, a leading control character neutralised.
std::string RoffEscape(std::string_view text)
{
    std::string out;
    for (const char c : text)
    {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out.insert(0, "\\&");
    return out;
}

// A term in bold with its placeholders (runs of two or more upper-case letters) in italics and
// its punctuation (blanks, brackets, bars, commas) in roman.
std::string RoffTerm(std::string_view term, bool placeholders)
{
    enum TFont
    {
        Roman,
        Bold,
        Italic
    };
    std::vector<TFont> fonts(term.size(), Bold);
    for (size_t i = 0; i < term.size(); ++i)
        if (std::string_view(" []|,").find(term[i]) != std::string_view::npos)
            fonts[i] = Roman;
    if (placeholders)
    {
        const auto upper = [&](size_t i)
        { return std::isupper(static_cast<unsigned char>(term[i])) || term[i] == '_'; };
        const auto letter = [&](size_t i) { return std::isalnum(static_cast<unsigned char>(term[i])) != 0; };
        for (size_t i = 0; i < term.size();)
        {
            size_t end = i;
            while (end < term.size() && upper(end))
                ++end;
            if (end - i >= 2 && (i == 0 || !letter(i - 1)) && (end == term.size() || !letter(end)))
                std::fill(fonts.begin() + static_cast<std::ptrdiff_t>(i),
                          fonts.begin() + static_cast<std::ptrdiff_t>(end), Italic);
            i = std::max(end, i + 1);
        }
    }
    static constexpr const char* kFontEscape[] = {"\\fR", "\\fB", "\\fI"};
    std::string out;
    for (size_t i = 0; i < term.size();)
    {
        size_t end = i;
        while (end < term.size() && fonts[end] == fonts[i])
            ++end;
        out += kFontEscape[fonts[i]];
        out += RoffEscape(term.substr(i, end - i));
        i = end;
    }
    out += "\\fR";
    return out;
}

} // namespace

std::span<const TUsageSection> UsageSections()
{
    return kSections;
}

std::string UsageText(size_t width)
{
    std::string out;
    for (const TUsageSection& section : kSections)
    {
        if (section.Title == "SYNOPSIS")
        {
            for (size_t i = 0; i < section.Entries.size(); ++i)
            {
                out += i == 0 ? "Usage: " : "       ";
                Wrap(out, section.Entries[i].Term, 11, width, 7);
            }
            continue;
        }
        out += '\n';
        if (section.Title != "DESCRIPTION")
            out += HelpTitle(section.Title) + ":\n";
        for (const TUsageEntry& entry : section.Entries)
        {
            if (entry.Term.empty())
            {
                Wrap(out, entry.Text, 0, width, 0);
                if (&entry != &section.Entries.back())
                    out += '\n';
                continue;
            }
            out.append(kIndent, ' ');
            const size_t column = kIndent + entry.Term.size();
            if (column + 1 > kIndent + kTermColumn)
            {
                // A long term takes lines of its own (wrapped, too), the text starts below it.
                Wrap(out, entry.Term, kIndent + 2, width, kIndent);
                Wrap(out, entry.Text, kIndent + kTermColumn, width, 0);
            }
            else
            {
                out += entry.Term;
                out.append(kIndent + kTermColumn - column, ' ');
                Wrap(out, entry.Text, kIndent + kTermColumn, width, kIndent + kTermColumn);
            }
        }
    }
    return out;
}

std::string ManualPage()
{
    std::string out = ".\\\" Written by \"Wardlark --man\" from the table of its --help text; do not edit.\n";
    out += ".TH WARDLARK 1 \"\" \"" + std::string(kProgramName) + " " + kVersionText + "\" \"User Commands\"\n";
    // No hyphenation and a ragged right edge: switches and paths must read exactly as typed.
    out += ".nh\n.ad l\n";
    out += ".SH NAME\nWardlark \\- watches servers and network services\n";
    for (const TUsageSection& section : kSections)
    {
        out += ".SH \"" + std::string(section.Title) + "\"\n";
        const bool placeholders = section.Title != "ENVIRONMENT" && section.Title != "EXIT STATUS";
        for (const TUsageEntry& entry : section.Entries)
        {
            if (section.Title == "SYNOPSIS")
                out += RoffTerm(entry.Term, true) + "\n.br\n";
            else if (entry.Term.empty())
                out += ".PP\n" + RoffEscape(entry.Text) + "\n";
            else
                out += ".TP\n" + RoffTerm(entry.Term, placeholders) + "\n" + RoffEscape(entry.Text) + "\n";
        }
    }
    out += ".SH \"SEE ALSO\"\n";
    out += "\\fBsystemctl\\fR(1), \\fBjournalctl\\fR(1); the README in the shared folder.\n";
    return out;
}

} // namespace wardlark
