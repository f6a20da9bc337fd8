/*
 * Turns a subcommand's words into one control request, sends it to the running instance over its
 * Unix control socket, and prints the answer as text or JSON, mapping its status to an exit code.
 * Parse builds the request and the TParsed flags; RunCommandLine first does the file work locally:
 * PrepareImport parses and serializes an import, and a restore reads its file, both base64 encoded
 * into the request. It then connects, or claims the instance lock and runs the request offline.
 * When another process holds the lock, it polls the socket until a deadline. Print turns the
 * answer into output and exit code, writing export bytes to a file or stdout.
 */
#include "unitCommandLine.h"

#include "project/unitControlServer.h"
#include "project/unitManagementJson.h"
#include "support/unitStreams.h"
#include "support/unitTextRoutines.h"
#include "text/unitMonitorImport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace wardlark
{

namespace
{

using TJson = nlohmann::json;

// The longest wait for an instance that holds the lock to open its socket (it does so once its
// monitor list is loaded).
constexpr int kConnectWaitMs = 10000;
// The longest wait for an answer: a restore of a large list takes its time.
constexpr int kAnswerTimeoutMs = 120000;

// Subcommands that take exactly one argument, a monitor key, sent on unchanged as the request's
// "op".
const std::set<std::string> kKeyCommands = {"show", "remove", "enable", "disable", "check"};

// An import source larger than this is not read (a list of servers is far smaller).
constexpr std::uintmax_t kImportSourceLimit = 64u << 20;
// From this many monitors on, an import asks before adding them (or wants --yes).
constexpr size_t kImportAskCount = 1000;

// Parse's result: error non-empty means a usage error and request is then not to be sent.
struct TParsed
{
    // The control request; "op" is always set when error is empty, and Print and RunCommandLine
    // branch on it.
    TJson request;
    // Empty for export means the decoded bytes go to stdout.
    std::string file; // export target, restore or import source
    std::string importTemplate;
    // Import only: print the preview and stop before anything is sent.
    bool dryRun = false;
    // Import only: skips the confirmation kImportAskCount would otherwise ask for.
    bool yes = false;
    // Set by --json anywhere on the line; changes only the output, not the request.
    bool json = false;
    std::string error;
};

// Takes `flag` out of `words`; true when it was there.
bool TakeFlag(std::vector<std::string>& words, const char* flag)
{
    const auto found = std::find(words.begin(), words.end(), flag);
    if (found == words.end())
        return false;
    words.erase(found);
    return true;
}

// Reads the options shared by add and set into `change`; the rest must be KEY=VALUE.
bool ReadChange(const std::vector<std::string>& words, size_t from, TJson& change, std::string& error)
{
    // Monitor settings collect here and join `change` as one "settings" object at the end.
    TJson settings = TJson::object();
    for (size_t i = from; i < words.size(); ++i)
    {
        const std::string& word = words[i];
        // Returns the word after the option and advances i past it, so the loop does not read the
        // value again as an argument.
        const auto value = [&]() -> const std::string*
        {
            if (i + 1 >= words.size())
            {
                error = word + " needs a value.";
                return nullptr;
            }
            return &words[++i];
        };
        if (word == "--name" || word == "--description")
        {
            const std::string* text = value();
            if (text == nullptr)
                return false;
            // "--name Shop" becomes change["name"]; substr(2) drops the dashes.
            change[word.substr(2)] = *text;
        }
        else if (word == "--interval" || word == "--timeout")
        {
            const std::string* text = value();
            if (text == nullptr)
                return false;
            // Interval and timeout stay strings, put into settings beside the KEY=VALUE pairs
            // rather than at the top level.
            settings[word.substr(2)] = *text;
        }
        else if (word == "--enabled" || word == "--disabled")
            change["enabled"] = word == "--enabled";
        else if (word.size() > 1 && word.find('=') != std::string::npos && word.front() != '-' && word.front() != '=')
            settings[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
        else
        {
            error = "Unexpected argument \"" + word + "\" (settings are KEY=VALUE).";
            return false;
        }
    }
    // An empty settings object is left out, so a change with only --name carries no "settings".
    if (!settings.empty())
        change["settings"] = std::move(settings);
    return true;
}

TParsed Parse(std::vector<std::string> words)
{
    TParsed parsed;
    // --json is removed before the command word and counts are read, so it may stand anywhere.
    const auto json = std::find(words.begin(), words.end(), "--json");
    if (json != words.end())
    {
        parsed.json = true;
        words.erase(json);
    }
    std::string command = words.front();
    // "list" is renamed before any message is built, so its errors name "monitors".
    if (command == "list")
        command = "monitors";
    const auto expect = [&](size_t minimum, size_t maximum)
    {
        // Counts the words after the command; on a mismatch it records the error and the chain
        // moves on, and the last branch keeps that message instead of reporting an unknown
        // command.
        if (words.size() - 1 < minimum || words.size() - 1 > maximum)
            parsed.error = "Wrong number of arguments for \"" + command + "\".";
        return parsed.error.empty();
    };
    if (command == "monitors" && expect(0, 0))
        parsed.request = {{"op", "list"}};
    else if (command == "status" && expect(0, 0))
        parsed.request = {{"op", "status"}};
    else if (command == "failures")
    {
        // Default limit is 100; "failures --limit 25" gives 25.
        parsed.request = {{"op", "failures"}, {"limit", 100}};
        // Digits only and fewer than 10 of them, so the largest value, 999999999, always fits
        // std::stoul without throwing.
        if (words.size() == 3 && words[1] == "--limit" && !words[2].empty() &&
            std::all_of(words[2].begin(), words[2].end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            words[2].size() < 10)
            parsed.request["limit"] = std::stoul(words[2]);
        else if (words.size() != 1)
            parsed.error = "Usage: failures [--limit N]";
    }
    else if (kKeyCommands.count(command) != 0 && expect(1, 1))
        parsed.request = {{"op", command}, {"key", words[1]}};
    else if (command == "add")
    {
        if (words.size() < 3)
            parsed.error = "Usage: add TYPE TARGET [--name NAME] [--interval SECONDS] [KEY=VALUE...]";
        else
        {
            // Type and target are the two words after "add"; the options start at index 3.
            TJson monitor = {{"type", words[1]}, {"target", words[2]}};
            if (ReadChange(words, 3, monitor, parsed.error))
                parsed.request = {{"op", "add"}, {"monitor", std::move(monitor)}};
        }
    }
    else if (command == "set")
    {
        // words[1] is the monitor key; the change is read from index 2, so "set" needs at least
        // one option.
        TJson change = TJson::object();
        if (words.size() < 3)
            parsed.error = "Usage: set NAME KEY=VALUE... (or --name, --interval, --timeout, --enabled, --disabled)";
        else if (ReadChange(words, 2, change, parsed.error))
            parsed.request = {{"op", "set"}, {"key", words[1]}, {"change", std::move(change)}};
    }
    else if (command == "export" && expect(0, 1))
    {
        parsed.request = {{"op", "export"}};
        // With no file the export goes to stdout.
        if (words.size() == 2)
            parsed.file = words[1];
    }
    else if (command == "restore")
    {
        // --overwrite is taken out first, so it may come before or after the file.
        const bool overwrite = TakeFlag(words, "--overwrite");
        if (expect(1, 1))
        {
            parsed.file = words[1];
            parsed.request = {{"op", "restore"}, {"overwrite", overwrite}};
        }
    }
    else if (command == "import")
    {
        parsed.dryRun = TakeFlag(words, "--dry-run");
        parsed.yes = TakeFlag(words, "--yes");
        // When --template is the last word it stays in words, so the count check below reports
        // usage.
        const auto flag = std::find(words.begin(), words.end(), "--template");
        if (flag != words.end() && flag + 1 != words.end())
        {
            parsed.importTemplate = *(flag + 1);
            words.erase(flag, flag + 2);
        }
        // Exactly the command and the file must remain, and an empty template text is also a usage
        // error.
        if (words.size() != 2 || parsed.importTemplate.empty())
            parsed.error = "Usage: import FILE --template TEXT [--dry-run] [--yes]";
        else
        {
            parsed.file = words[1];
            parsed.request = {{"op", "import"}};
        }
    }
    else if (parsed.error.empty())
        parsed.error = "Unknown command \"" + command + "\".";
    return parsed;
}

// -1 when no instance listens (no socket, or a stale one), else a connected descriptor.
int Connect(const std::string& path)
{
    sockaddr_un address{};
    // sun_path must also hold the terminating NUL that memcpy copies below.
    if (path.size() >= sizeof(address.sun_path))
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A socket file with no listener fails here, the same as a missing one.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

bool Exchange(int fd, const TJson& request, TJson& answer)
{
    std::string text;
    // The frame is sent and the answer read, each with a two-minute limit; the second step runs
    // only if the first succeeded.
    const bool ok = SendControlFrame(fd, DumpJson(request), kAnswerTimeoutMs) &&
                    ReceiveControlFrame(fd, text, kControlMaxFrame, kAnswerTimeoutMs);
    // The descriptor is closed on every path, so callers never close it.
    close(fd);
    if (!ok)
        return false;
    // Parsing without exceptions yields a discarded value on bad text, which is_object rejects.
    answer = TJson::parse(text, nullptr, false);
    return answer.is_object();
}

int ExitCodeOf(const std::string& status)
{
    if (status == "ok")
        return kExitOk;
    if (status == "usage")
        return kExitUsage;
    if (status == "not-found")
        return kExitNotFound;
    if (status == "invalid" || status == "conflict" || status == "refused")
        return kExitRefused;
    // Any other status, including a missing one (""), counts as a failure.
    return kExitFailed;
}

std::string Text(const TJson& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return "";
    // Non-string values are dumped as JSON, so 60 prints "60" and true prints "true"; missing and
    // null print "".
    return found->is_string() ? found->get<std::string>() : DumpJson(*found);
}

// The characters of a UTF-8 text (continuation bytes not counted).
size_t Characters(const std::string& text)
{
    // Counts bytes that are not 10xxxxxx continuation bytes: "é" is two bytes and counts 1.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Pads `text` with blanks to `width` characters.
std::string Pad(const std::string& text, size_t width)
{
    const size_t characters = Characters(text);
    // Longer text is returned whole, never cut.
    return characters >= width ? text : text + std::string(width - characters, ' ');
}

void PrintList(const TJson& monitors)
{
    std::vector<std::vector<std::string>> rows = {{"STATUS", "NAME", "TYPE", "TARGET", "INTERVAL", "RESPONSE", "UIN"}};
    for (const TJson& monitor : monitors)
    {
        // A monitor without an address shows its host as the target.
        std::string target = Text(monitor, "address");
        if (target.empty())
            target = Text(monitor, "host");
        // A missing response_time defaults to -1 and prints "N/A".
        const int response = monitor.value("response_time", -1);
        rows.push_back({Text(monitor, "status_text"), Text(monitor, "name"), Text(monitor, "type"), target,
                        Text(monitor, "interval") + " s", response < 0 ? "N/A" : std::to_string(response) + " ms",
                        Text(monitor, "uin")});
    }
    // Each column is as wide as its widest cell, header included.
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], Characters(row[i]));
    for (const auto& row : rows)
    {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? Pad(row[i], widths[i] + 2) : row[i];
        std::printf("%s\n", line.c_str());
    }
    std::printf("%zu monitors\n", monitors.size());
}

void PrintMonitor(const TJson& monitor)
{
    for (const char* key : {"name", "uin", "type", "description", "enabled", "status_text", "reason", "host", "port",
                            "address", "interval", "timeout", "response_time"})
        std::printf("%-14s %s\n", (std::string(key) + ":").c_str(), Text(monitor, key).c_str());
    for (const char* list : {"options", "general"})
    {
        std::printf("%s:\n", list);
        if (monitor.contains(list))
            for (const auto& [key, value] : monitor[list].items())
                std::printf("  %s=%s\n", key.c_str(), value.is_string() ? value.get<std::string>().c_str() : "");
    }
    // Only the names of set passwords are printed, never values.
    if (monitor.contains("secrets_set") && !monitor["secrets_set"].empty())
    {
        std::string names;
        for (const TJson& name : monitor["secrets_set"])
            names += (names.empty() ? "" : ", ") + name.get<std::string>();
        std::printf("passwords set: %s\n", names.c_str());
    }
}

bool WriteFileBytes(const std::string& path, const std::string& bytes)
{
    // The file is created or truncated with mode 0600, readable by the owner only.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        // A partial write continues from `done`; an error or zero stops the loop and the short
        // count fails below.
        if (written <= 0)
            break;
        done += static_cast<size_t>(written);
    }
    return close(fd) == 0 && done == bytes.size();
}

int Print(const TParsed& parsed, const TJson& answer)
{
    const std::string status = Text(answer, "status");
    const int code = ExitCodeOf(status);
    const std::string op = parsed.request["op"].get<std::string>();
    if (op == "export" && code == kExitOk)
    {
        // An export's "data" holds the list base64 encoded; it is written raw, even with --json.
        const std::string bytes = Base64Decode(Text(answer, "data"));
        if (parsed.file.empty())
        {
            if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
                return kExitFailed;
        }
        else if (!WriteFileBytes(parsed.file, bytes))
        {
            std::fprintf(stderr, "Cannot write %s: %s\n", parsed.file.c_str(), std::strerror(errno));
            return kExitFailed;
        }
        else if (!parsed.json)
            std::printf("Exported the monitor list to %s (%zu bytes)\n", parsed.file.c_str(), bytes.size());
        // A successful export returns here, so its answer is never printed as JSON.
        return kExitOk;
    }
    if (parsed.json)
    {
        // With --json the whole answer is printed, and the exit code still follows its status.
        std::printf("%s\n", DumpJson(answer).c_str());
        return code;
    }
    if (code != kExitOk)
    {
        std::fprintf(stderr, "%s\n", Text(answer, "message").c_str());
        return code;
    }
    // The key is echoed from the request, not the answer, for remove, enable, disable and check.
    const std::string key = Text(parsed.request, "key");
    if (op == "list")
        PrintList(answer["monitors"]);
    else if (op == "show")
        PrintMonitor(answer["monitor"]);
    else if (op == "add" || op == "set")
        std::printf("%s %s (%s)\n", op == "add" ? "Added" : "Changed", Text(answer["monitor"], "name").c_str(),
                    Text(answer["monitor"], "uin").c_str());
    else if (op == "remove" || op == "enable" || op == "disable")
        std::printf("%s %s\n", op == "remove" ? "Removed" : op == "enable" ? "Enabled" : "Disabled", key.c_str());
    else if (op == "check")
        std::printf("A check of %s starts within a second.\n", key.c_str());
    else if (op == "failures")
    {
        for (const TJson& failure : answer["failures"])
            std::printf("%s  %s  %s  %s\n", Text(failure, "time").c_str(), Text(failure, "name").c_str(),
                        Text(failure, "status_text").c_str(), Text(failure, "reason").c_str());
        std::printf("%zu failures\n", answer["failures"].size());
    }
    else if (op == "status")
        for (const auto& [name, value] : answer["program"].items())
            std::printf("%-16s %s\n", (name + ":").c_str(), Text(answer["program"], name.c_str()).c_str());
    else if (op == "restore")
        std::printf("Restored: %s added, %s overwritten, %s skipped\n", Text(answer, "added").c_str(),
                    Text(answer, "overwritten").c_str(), Text(answer, "skipped").c_str());
    else if (op == "import")
        std::printf("Imported %s monitors\n", Text(answer, "added").c_str());
    return kExitOk;
}

// The import is parsed here, in the command's own process: the running instance only adds the
// finished monitors (as the import dialog's OK does), so a large source never holds its main
// thread. Prints the preview; returns -1 when the monitors are to be sent (in
// parsed.request), else the exit code.
int PrepareImport(TParsed& parsed)
{
    std::error_code error;
    // The size is read through an error code, so a missing file is reported, not thrown.
    const std::uintmax_t size = std::filesystem::file_size(parsed.file, error);
    std::ifstream in(parsed.file, std::ios::binary);
    if (error || !in)
    {
        std::fprintf(stderr, "Cannot read %s\n", parsed.file.c_str());
        return kExitFailed;
    }
    if (size > kImportSourceLimit)
    {
        std::fprintf(stderr, "%s is larger than %ju MiB; nothing was imported.\n", parsed.file.c_str(),
                     kImportSourceLimit >> 20);
        return kExitFailed;
    }
    // The whole source is read only after the 64 MiB check.
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    TImportResult result = ParseMonitorImport(source, parsed.importTemplate);
    TJson preview = TJson::array();
    for (const TImportLine& line : result.Preview)
    {
        if (parsed.json)
            preview.push_back(line.Text);
        else
            std::printf("%s\n", line.Text.c_str());
    }
    const size_t count = result.Monitors.size();
    // With --json and no --dry-run nothing prints here; the answer from the instance is printed
    // later by Print.
    if (parsed.json && parsed.dryRun)
        std::printf("%s\n", DumpJson({{"status", "ok"},
                                      {"monitors", count},
                                      {"skipped", result.Skipped},
                                      {"truncated", result.Truncated},
                                      {"message", result.Message},
                                      {"preview", std::move(preview)}})
                                .c_str());
    else if (!parsed.json)
    {
        std::printf("%zu monitors found, %d entries skipped%s\n", count, result.Skipped,
                    result.Truncated ? " (the source holds more; it was cut)" : "");
        if (!result.Message.empty())
            std::printf("%s\n", result.Message.c_str());
    }
    // Flushed so the preview appears before the prompt written to stderr.
    std::fflush(stdout);
    if (parsed.dryRun)
        return kExitOk;
    if (count == 0)
    {
        std::fprintf(stderr, "Nothing to import.\n");
        return kExitRefused;
    }
    // With 1000 or more monitors and no --yes, a non-terminal stdin refuses outright rather than
    // blocking on a read.
    if (count >= kImportAskCount && !parsed.yes)
    {
        if (!isatty(STDIN_FILENO))
        {
            std::fprintf(stderr, "Adding %zu monitors needs --yes.\n", count);
            return kExitRefused;
        }
        std::fprintf(stderr, "Add %zu monitors? [y/N] ", count);
        char answer[16] = {};
        // Only an answer starting with y or Y goes on; end of input refuses.
        if (std::fgets(answer, sizeof answer, stdin) == nullptr || (answer[0] != 'y' && answer[0] != 'Y'))
        {
            std::fprintf(stderr, "Nothing was imported.\n");
            return kExitRefused;
        }
    }
    // The monitors are moved into a list and serialized in this process, so the instance receives
    // the finished list.
    TWardlarkList list;
    for (auto& monitor : result.Monitors)
        list.Add(std::move(monitor));
    TMemoryStream stream;
    list.SaveToStream(stream);
    const std::string bytes = stream.AsString();
    // Base64 grows data by 4/3, so raw bytes above three quarters of kControlMaxFrame would not
    // fit one frame; the 1024 bytes leave room for the request's JSON around the data.
    if (bytes.size() > kControlMaxFrame / 4 * 3 - 1024)
    {
        std::fprintf(stderr, "%zu monitors are too many for one import; split the source.\n", count);
        return kExitRefused;
    }
    parsed.request["data"] = Base64Encode(bytes);
    // -1 tells RunCommandLine to send the request, which now carries "data".
    return -1;
}

} // namespace

bool IsCommandLineCommand(const std::string& word)
{
    // The same words Parse accepts, "list" included as the alias of "monitors".
    static const std::set<std::string> commands = {"monitors", "list",   "show",    "add",   "set",
                                                   "remove",   "enable", "disable", "check", "failures",
                                                   "status",   "export", "restore", "import"};
    return commands.count(word) != 0;
}

int RunCommandLine(const std::vector<std::string>& arguments, const TCommandContext& context)
{
    TParsed parsed = Parse(arguments);
    if (!parsed.error.empty())
    {
        std::fprintf(stderr, "%s\nSee --help.\n", parsed.error.c_str());
        return kExitUsage;
    }
    // The import is prepared before connecting; any code of 0 or more, including a dry run, ends
    // the command here.
    if (parsed.request["op"] == "import")
    {
        if (const int code = PrepareImport(parsed); code >= 0)
            return code;
    }
    if (parsed.request["op"] == "restore")
    {
        std::ifstream in(parsed.file, std::ios::binary);
        if (!in)
        {
            std::fprintf(stderr, "Cannot read %s\n", parsed.file.c_str());
            return kExitFailed;
        }
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The same frame cap as an import, with the same 4/3 base64 growth.
        if (bytes.size() > kControlMaxFrame / 4 * 3 - 1024)
        {
            std::fprintf(stderr, "%s is too large to restore\n", parsed.file.c_str());
            return kExitFailed;
        }
        parsed.request["data"] = Base64Encode(bytes);
    }
    const std::string path = ControlSocketPath(context.DataFolder);
    TJson answer;
    int fd = Connect(path);
    if (fd < 0)
    {
        // With no one listening, holding the lock means no instance runs, so the request is
        // carried out on the files in this process.
        if (context.ClaimInstance())
            return Print(parsed, context.RunOffline(parsed.request));
        // An instance holds the data folder: it opens its socket once its list is loaded.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectWaitMs);
        while (fd < 0 && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            fd = Connect(path);
        }
        if (fd < 0)
        {
            std::fprintf(stderr, "An instance runs on %s but its control socket does not answer.\n",
                         context.DataFolder.c_str());
            return kExitNoConnection;
        }
    }
    // Exchange closes fd itself, whether it succeeds or not.
    if (!Exchange(fd, parsed.request, answer))
    {
        std::fprintf(stderr, "The running instance did not answer.\n");
        return kExitNoConnection;
    }
    return Print(parsed, answer);
}

} // namespace wardlark
