/*
 * Runs a headless browser as a child process and talks to it over two pipes, sending commands as
 * NUL-terminated JSON and reading answers and events with a small JSON parser of its own.
 * StartBrowser spawns the browser and waits for its first answer. Call sends one command, then
 * reads messages until the answer with the same id arrives, handing id-less events to a TLoad on
 * the way. Load opens a fresh context and page for each URL, enables the event domains, navigates,
 * reads events until the page has settled, then reads the title, an optional expression and an
 * optional screenshot. A failure mid-way stops the browser, so the next Load starts it again.
 */
#include "testBrowser.h"
#include "testWait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "support/unitTextRoutines.h"

// Handed to posix_spawn so that the browser gets the test process's environment.
extern char** environ;

namespace wardlark::test
{

// A parsed JSON value; enough of JSON for the DevTools protocol.
struct TBrowser::TJson
{
    // Says which field holds the value: boolean for Bool, number for Number, text for String,
    // items for Array, members for Object; Null uses none of them.
    enum class TKind
    {
        Null,
        Bool,
        Number,
        String,
        Array,
        Object
    };
    TKind kind = TKind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<TJson> items;
    std::map<std::string, TJson> members;

    // The member `name`, or a null value.
    const TJson& operator[](const std::string& name) const
    {
        // A static null returned by reference lets chained lookups such as message["a"]["b"] run
        // over missing members without copying; it lives until the program ends.
        static const TJson null;
        const auto it = members.find(name);
        return it == members.end() ? null : it->second;
    }
    bool IsNull() const { return kind == TKind::Null; }
    const std::string& Text() const { return text; }
    // The static_cast truncates toward zero, so 3.9 gives 3; any kind other than Number gives 0.
    int Int() const { return kind == TKind::Number ? static_cast<int>(number) : 0; }
};

namespace
{

using TJson = TBrowser::TJson;
using TClock = std::chrono::steady_clock;

// Taken from steady_clock, so deadlines do not move when the wall clock is set; only differences
// between two values mean anything.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now().time_since_epoch()).count();
}

// A recursive-descent parser over a borrowed string. position_ only moves forward; on failure the
// value may be left partly filled and must not be used.
class TJsonParser
{
public:
    explicit TJsonParser(const std::string& text) : text_(text) {}

    // Succeeds only when one value covers the whole text apart from trailing white space, so "{}
    // x" fails; the comma operator skips the space before position_ is compared with the size.
    bool Parse(TJson& value) { return ParseValue(value, 0) && (SkipSpace(), position_ == text_.size()); }

private:
    void SkipSpace()
    {
        // strchr also finds the terminating NUL, so a NUL byte would count as space; messages from
        // Receive never hold one because they are split on it.
        while (position_ < text_.size() && std::strchr(" \t\r\n", text_[position_]) != nullptr)
            ++position_;
    }

    // Consumes the word only on an exact match, so "tru" fails; "trueX" matches here and then
    // fails at the next separator check.
    bool Literal(const char* word)
    {
        const std::size_t length = std::strlen(word);
        if (text_.compare(position_, length, word) != 0)
            return false;
        position_ += length;
        return true;
    }

    // Picks the UTF-8 length from the code point's range. For example, U+00E9 gives 0xC0|(0xE9>>6)
    // = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
    static void AppendUtf8(std::string& out, uint32_t code)
    {
        if (code < 0x80)
            out += static_cast<char>(code);
        else if (code < 0x800)
        {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        else if (code < 0x10000)
        {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Reads exactly four hex digits, most significant first, so "00e9" gives 0xE9. It fails when
    // fewer than four characters remain or one is not a hex digit.
    bool Hex4(uint32_t& code)
    {
        if (position_ + 4 > text_.size())
            return false;
        code = 0;
        for (int i = 0; i < 4; ++i)
        {
            const char c = text_[position_++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // Expects position_ on the opening quote. It appends to `out` without clearing it, and fails
    // on a string whose closing quote never comes.
    bool ParseString(std::string& out)
    {
        ++position_; // the opening quote
        while (position_ < text_.size())
        {
            // Long strings (screenshots) are mostly plain: copy runs at once.
            const std::size_t stop = text_.find_first_of("\"\\", position_);
            if (stop == std::string::npos)
                return false;
            out.append(text_, position_, stop - position_);
            position_ = stop;
            if (text_[position_] == '"')
            {
                ++position_;
                return true;
            }
            // A backslash that is the last character of the text ends the parse with a failure.
            if (++position_ >= text_.size())
                return false;
            const char escape = text_[position_++];
            switch (escape)
            {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u':
            {
                uint32_t code = 0;
                if (!Hex4(code))
                    return false;
                if (code >= 0xD800 && code < 0xDC00 && text_.compare(position_, 2, "\\u") == 0)
                {
                    position_ += 2;
                    uint32_t low = 0;
                    if (!Hex4(low))
                        return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                AppendUtf8(out, code);
                break;
            }
            default:
                out += escape;
            }
        }
        return false;
    }

    bool ParseValue(TJson& value, int depth)
    {
        // The depth bound of 200 makes deeply nested input fail instead of exhausting the stack
        // through recursion.
        if (depth > 200)
            return false;
        SkipSpace();
        if (position_ >= text_.size())
            return false;
        const char c = text_[position_];
        if (c == '"')
        {
            value.kind = TJson::TKind::String;
            return ParseString(value.text);
        }
        if (c == '{')
        {
            value.kind = TJson::TKind::Object;
            ++position_;
            SkipSpace();
            // An empty object is answered here, because the loop below demands a name first.
            if (position_ < text_.size() && text_[position_] == '}')
            {
                ++position_;
                return true;
            }
            while (true)
            {
                SkipSpace();
                std::string name;
                if (position_ >= text_.size() || text_[position_] != '"' || !ParseString(name))
                    return false;
                SkipSpace();
                if (position_ >= text_.size() || text_[position_++] != ':')
                    return false;
                // members[name] creates the entry first, and the value is then parsed straight
                // into it.
                if (!ParseValue(value.members[name], depth + 1))
                    return false;
                SkipSpace();
                if (position_ >= text_.size())
                    return false;
                const char next = text_[position_++];
                if (next == '}')
                    return true;
                if (next != ',')
                    return false;
            }
        }
        if (c == '[')
        {
            value.kind = TJson::TKind::Array;
            ++position_;
            SkipSpace();
            if (position_ < text_.size() && text_[position_] == ']')
            {
                ++position_;
                return true;
            }
            while (true)
            {
                // The element is appended first and then parsed in place, which avoids a copy of a
                // possibly large subtree.
                value.items.emplace_back();
                if (!ParseValue(value.items.back(), depth + 1))
                    return false;
                SkipSpace();
                if (position_ >= text_.size())
                    return false;
                const char next = text_[position_++];
                if (next == ']')
                    return true;
                if (next != ',')
                    return false;
            }
        }
        if (Literal("true") || Literal("false"))
        {
            value.kind = TJson::TKind::Bool;
            // Literal("true") is tried first and consumes four characters ending in "ue", while
            // "false" ends in "se", so the last two characters tell which word matched.
            value.boolean = text_[position_ - 1] == 'e' && text_[position_ - 2] == 'u';
            return true;
        }
        // The kind is left as it was, which is Null for a freshly made value.
        if (Literal("null"))
            return true;
        // The text is NUL-terminated through c_str, so strtod stops at its end. end == begin means
        // no number starts here, for example at a stray '}'.
        const char* begin = text_.c_str() + position_;
        char* end = nullptr;
        value.number = std::strtod(begin, &end);
        if (end == begin)
            return false;
        value.kind = TJson::TKind::Number;
        position_ += static_cast<std::size_t>(end - begin);
        return true;
    }

    // A reference to the caller's text, so the parser must not outlive it; each caller builds and
    // uses the parser within one expression.
    const std::string& text_;
    std::size_t position_ = 0;
};

std::string JsonQuote(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (byte < 0x20)
        {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", byte);
            out += escape;
        }
        else
            out += c;
    }
    return out + "\"";
}

// %.6g keeps six significant digits: 1.5 gives "1.5", 1280 gives "1280" and 1234567 gives
// "1.23457e+06". All of these are valid JSON numbers, which matters because the result is also
// pasted into command parameters.
std::string FormatNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.6g", value);
    return text;
}

// The text of a console call's arguments, as the browser's console would show it.
std::string ConsoleText(const TJson& arguments)
{
    std::string text;
    // Arguments are joined by single spaces. Strings, numbers and booleans are taken from their
    // value; otherwise the description is used (as for objects), and failing that the type name,
    // such as "undefined".
    for (const TJson& argument : arguments.items)
    {
        if (!text.empty())
            text += ' ';
        const TJson& value = argument["value"];
        if (value.kind == TJson::TKind::String)
            text += value.text;
        else if (value.kind == TJson::TKind::Number)
            text += FormatNumber(value.number);
        else if (value.kind == TJson::TKind::Bool)
            text += value.boolean ? "true" : "false";
        else if (!argument["description"].IsNull())
            text += argument["description"].text;
        else
            text += argument["type"].text;
    }
    return text;
}

// F_SETFD replaces all of the descriptor's flags with FD_CLOEXEC; callers ignore the result.
bool SetCloseOnExec(int fd)
{
    return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

} // namespace

// The state of one Load: what its page said and asked for, gathered from the events.
class TBrowser::TLoad
{
public:
    explicit TLoad(std::string session) : session_(std::move(session)) {}

    // Takes one event; ignores events of other sessions.
    void Take(const TJson& message)
    {
        // Only this session's events are taken and only they restart the quiet-time clock below,
        // so other pages' traffic cannot delay settling.
        if (message["sessionId"].text != session_)
            return;
        // Any event of the session restarts the clock, not only network ones, so console output
        // also keeps the page unsettled.
        lastEventMs_ = NowMs();
        const std::string& method = message["method"].text;
        const TJson& params = message["params"];
        if (method == "Page.loadEventFired")
            loadFired_ = true;
        else if (method == "Runtime.consoleAPICalled")
        {
            // console.assert failures count as errors, as the browser's console shows them.
            std::string level = params["type"].text;
            if (level == "assert")
                level = "error";
            page.messages.push_back({"console", level, ConsoleText(params["args"]), ""});
        }
        else if (method == "Runtime.exceptionThrown")
        {
            const TJson& details = params["exceptionDetails"];
            std::string text = details["text"].text;
            if (!details["exception"]["description"].IsNull())
                text += " " + details["exception"]["description"].text;
            page.messages.push_back({"exception", "error", text, details["url"].text});
        }
        else if (method == "Log.entryAdded")
        {
            const TJson& entry = params["entry"];
            page.messages.push_back({entry["source"].text, entry["level"].text, entry["text"].text, entry["url"].text});
        }
        else if (method == "Network.requestWillBeSent")
        {
            const std::string& id = params["requestId"].text;
            // The first sight of a requestId adds a resource and remembers its index; a later
            // sight of the same id only updates its URL.
            if (indexes_.count(id) == 0)
            {
                indexes_[id] = page.resources.size();
                page.resources.push_back({params["request"]["url"].text, 0, "", params["type"].text});
            }
            else // a redirect: the same request goes on to a new URL
                page.resources[indexes_[id]].url = params["request"]["url"].text;
            // The request stays pending until a loadingFinished or a loadingFailed event carries
            // its id.
            pending_.insert(id);
        }
        else if (method == "Network.responseReceived")
        {
            const auto it = indexes_.find(params["requestId"].text);
            // Responses for ids never seen are ignored. Status and URL are overwritten, but the
            // type only when the event carries one.
            if (it != indexes_.end())
            {
                page.resources[it->second].status = params["response"]["status"].Int();
                page.resources[it->second].url = params["response"]["url"].text;
                if (!params["type"].IsNull())
                    page.resources[it->second].type = params["type"].text;
            }
        }
        else if (method == "Network.loadingFinished")
            pending_.erase(params["requestId"].text);
        else if (method == "Network.loadingFailed")
        {
            const auto it = indexes_.find(params["requestId"].text);
            if (it != indexes_.end())
                page.resources[it->second].error = params["errorText"].text;
            // A failed request also leaves the pending set, so a broken resource does not stop the
            // page from settling.
            pending_.erase(params["requestId"].text);
        }
    }

    bool LoadFired() const { return loadFired_; }
    // True once the load event fired and nothing has been pending or happening for `settleMs`.
    bool Settled(int settleMs) const { return loadFired_ && pending_.empty() && NowMs() - lastEventMs_ >= settleMs; }

    TBrowserPage page;

private:
    std::string session_;
    bool loadFired_ = false;
    // Starts at construction, so quiet time is counted from the session's start until the first
    // event comes.
    int64_t lastEventMs_ = NowMs();
    // Maps a requestId to its position in page.resources; positions stay valid because resources
    // only grow by push_back.
    std::map<std::string, std::size_t> indexes_;
    std::set<std::string> pending_;
};

// Keeps only level "error", which includes exceptions and console asserts, since Take files both
// under that level.
std::vector<TBrowserMessage> TBrowserPage::Errors() const
{
    std::vector<TBrowserMessage> errors;
    for (const TBrowserMessage& message : messages)
    {
        if (message.level == "error")
            errors.push_back(message);
    }
    return errors;
}

std::string TBrowserPage::ErrorsText() const
{
    std::string text;
    // Writes one line per error as "[source] text (url)", leaving out the bracketed URL when it is
    // empty, for example "[console] boom".
    for (const TBrowserMessage& message : Errors())
        text +=
            "[" + message.source + "] " + message.text + (message.url.empty() ? "" : " (" + message.url + ")") + "\n";
    return text;
}

std::vector<TBrowserResource> TBrowserPage::ResourcesEndingWith(const std::string& suffix) const
{
    std::vector<TBrowserResource> found;
    for (const TBrowserResource& resource : resources)
    {
        // The size check keeps compare in range; an empty suffix matches every resource.
        if (resource.url.size() >= suffix.size() &&
            resource.url.compare(resource.url.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(resource);
    }
    return found;
}

TBrowser::TBrowser() = default;

TBrowser::~TBrowser()
{
    // Closes the pipes, ends the browser's process group and removes the profile folder, in that
    // order.
    StopBrowser();
}

std::string TBrowser::Program()
{
    // A set, non-empty WARDLARK_CHROMIUM wins over the default path.
    if (const char* program = std::getenv("WARDLARK_CHROMIUM"); program != nullptr && *program != '\0')
        return program;
    return "/usr/bin/chromium";
}

bool TBrowser::Installed()
{
    // Checks only that the path exists and is executable for the real user; it does not start
    // anything.
    return access(Program().c_str(), X_OK) == 0;
}

std::string TBrowser::MissingText()
{
    return Program() + " is not installed (Debian package chromium); set WARDLARK_CHROMIUM to another browser";
}

std::string TBrowser::BrowserLog() const
{
    // Empty before the first start and after StopBrowser, which deletes the folder the log is in.
    if (profile_.empty())
        return {};
    std::ifstream in(profile_ + "browser.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TBrowser::StartBrowser(int64_t deadlineMs, std::string& error)
{
    if (profile_.empty())
    {
        // mkdtemp fills in the XXXXXX in place, which works because data() is writable; the folder
        // is made once per start because StopBrowser removes it.
        std::string pattern = (std::filesystem::temp_directory_path() / "wardlark-browser-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
        {
            error = "cannot make a profile folder";
            return false;
        }
        profile_ = pattern + "/";
    }
    // The browser reads commands on its descriptor 3 and writes answers on 4. The ends are
    // kept on high numbers so that moving them to 3 and 4 never meets one of them there.
    int commands[2] = {-1, -1};
    int answers[2] = {-1, -1};
    // If the first pipe fails, the second is never made and its ends stay -1, so the loop closes
    // only real descriptors.
    if (pipe(commands) != 0 || pipe(answers) != 0)
    {
        error = std::string("cannot make pipes: ") + std::strerror(errno);
        for (const int fd : {commands[0], commands[1], answers[0], answers[1]})
        {
            if (fd >= 0)
                close(fd);
        }
        return false;
    }
    // F_DUPFD_CLOEXEC gives the lowest free number of at least 10, marked close-on-exec. The
    // child's dup2 to 3 and 4 yields copies without that flag, while these originals close at
    // exec.
    const int childIn = fcntl(commands[0], F_DUPFD_CLOEXEC, 10);
    const int childOut = fcntl(answers[1], F_DUPFD_CLOEXEC, 10);
    close(commands[0]);
    close(answers[1]);
    // The parent's ends must not leak into the browser or other children: a stray copy of the
    // command pipe's write end would keep the browser from seeing end-of-file when StopBrowser
    // closes it.
    SetCloseOnExec(commands[1]);
    SetCloseOnExec(answers[0]);

    std::vector<std::string> arguments = {Program(),
                                          "--headless=new",
                                          "--remote-debugging-pipe",
                                          "--disable-gpu",
                                          "--user-data-dir=" + profile_ + "profile",
                                          "--no-first-run",
                                          "--no-default-browser-check",
                                          "--disable-extensions",
                                          "--disable-background-networking",
                                          "--disable-component-update",
                                          "--disable-sync",
                                          "--disable-dev-shm-usage",
                                          "--hide-scrollbars",
                                          "--mute-audio",
                                          "--window-size=1280,800",
                                          "about:blank"};
    // Only when the effective user is root is --no-sandbox added, right after the program name.
    if (geteuid() == 0)
        arguments.insert(arguments.begin() + 1, "--no-sandbox");
    // argv points into the strings of `arguments`, which must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard input reads /dev/null, standard output goes to the log, and standard
    // error is then made a copy of it; the order matters because the dup2 copies descriptor 1 only
    // after it was opened.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = profile_ + "browser.log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, childIn, 3);
    posix_spawn_file_actions_adddup2(&actions, childOut, 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // An empty mask keeps the browser from inheriting signals that the spawning test thread has
    // blocked.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // A group of its own, so that a time-out can end the browser with all its helper processes.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // argv[0] is used as a path, with no search of PATH. posix_spawn returns an error number
    // instead of setting errno, which is why strerror(spawned) is used below.
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child holds its own copies, so the parent closes these whether or not the spawn worked.
    close(childIn);
    close(childOut);
    if (spawned != 0)
    {
        close(commands[1]);
        close(answers[0]);
        error = "cannot start " + Program() + ": " + std::strerror(spawned);
        return false;
    }
    pid_ = pid;
    toBrowser_ = commands[1];
    fromBrowser_ = answers[0];
    // Cleared so that leftovers from an earlier browser are not read as answers.
    buffer_.clear();
    // The browser is ready when it answers its first command.
    TJson version;
    // Uses the caller's deadline, so the time to start counts against the whole Load.
    if (!Call("Browser.getVersion", "{}", "", deadlineMs, nullptr, version, error))
    {
        error = "browser did not start: " + error;
        StopBrowser();
        return false;
    }
    return true;
}

void TBrowser::StopBrowser()
{
    // Each resource is reset after it is released, so repeated calls, such as the destructor after
    // a failed Load, do nothing twice.
    if (toBrowser_ >= 0)
    {
        close(toBrowser_);
        toBrowser_ = -1;
    }
    if (fromBrowser_ >= 0)
    {
        close(fromBrowser_);
        fromBrowser_ = -1;
    }
    if (pid_ > 0)
    {
        // Closing the pipe makes the browser quit by itself; give it a moment, then end the
        // whole group.
        WaitUntil([this] { return waitpid(pid_, nullptr, WNOHANG) != 0; }, 1000);
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    if (!profile_.empty())
    {
        std::error_code ignored;
        // The error_code overload does not throw, so a folder that cannot be removed is simply
        // left behind.
        std::filesystem::remove_all(profile_, ignored);
        profile_.clear();
    }
}

int TBrowser::Send(const std::string& method, const std::string& params, const std::string& session, std::string& error)
{
    // Ids count up per browser object, so each answer can be matched to its command.
    const int id = nextId_++;
    std::string message =
        "{\"id\":" + std::to_string(id) + ",\"method\":" + JsonQuote(method) + ",\"params\":" + params;
    if (!session.empty())
        message += ",\"sessionId\":" + JsonQuote(session);
    message += "}";
    // The pipe protocol splits messages on a NUL byte, so every command ends with one.
    message += '\0';
    std::size_t sent = 0;
    // write may send only part of the message or be interrupted; the loop goes on from `sent`
    // until every byte is out.
    while (sent < message.size())
    {
        const ssize_t written = write(toBrowser_, message.data() + sent, message.size() - sent);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            error = std::string("cannot write to the browser: ") + std::strerror(errno);
            return -1;
        }
        sent += static_cast<std::size_t>(written);
    }
    return id;
}

bool TBrowser::Receive(int64_t deadlineMs, std::string& message, std::string& error)
{
    while (true)
    {
        // One read may bring several messages or only part of one; whatever follows the first NUL
        // stays in buffer_ for the next call.
        const std::size_t end = buffer_.find('\0');
        if (end != std::string::npos)
        {
            message.assign(buffer_, 0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        const int64_t left = deadlineMs - NowMs();
        if (left <= 0)
        {
            // Load compares against this exact text to tell a short wait running out from a real
            // failure.
            error = "timed out";
            return false;
        }
        pollfd fd{fromBrowser_, POLLIN, 0};
        // Each poll waits at most 1000 ms, which also keeps the timeout inside int, and the
        // deadline is rechecked after every wake-up.
        const int ready = poll(&fd, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
        if (ready < 0 && errno != EINTR)
        {
            error = std::string("poll failed: ") + std::strerror(errno);
            return false;
        }
        if (ready <= 0)
            continue;
        char chunk[65536];
        const ssize_t got = read(fromBrowser_, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 means end-of-file: the browser has closed its end of the pipe.
        if (got <= 0)
        {
            error = "the browser went away";
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

bool TBrowser::Call(const std::string& method, const std::string& params, const std::string& session,
                    int64_t deadlineMs, TLoad* load, TJson& result, std::string& error)
{
    // Reads messages until the answer with this id arrives; text that fails to parse and answers
    // to other ids are skipped.
    const int id = Send(method, params, session, error);
    if (id < 0)
        return false;
    std::string text;
    while (Receive(deadlineMs, text, error))
    {
        TJson message;
        if (!TJsonParser(text).Parse(message))
            continue;
        if (message["id"].IsNull())
        {
            // Events go to `load` when one is given, and are dropped otherwise.
            if (load != nullptr)
                load->Take(message);
            continue;
        }
        if (message["id"].Int() != id)
            continue;
        if (!message["error"].IsNull())
        {
            // A protocol error answer gives "method: message".
            error = method + ": " + message["error"]["message"].text;
            return false;
        }
        // Copies the result tree out of the local message before that message is destroyed.
        result = message["result"];
        return true;
    }
    error = method + ": " + error;
    return false;
}

TBrowserPage TBrowser::Load(const std::string& url, const std::string& screenshotPath, const TBrowserOptions& options)
{
    // One deadline covers the start, the setup, the settling and the screenshot. For example, with
    // timeoutMs 10000 and a browser that takes 2 s to answer, 8 s are left for the rest.
    const int64_t deadline = NowMs() + options.timeoutMs;
    TBrowserPage failed;
    // The browser is started lazily and kept between loads as long as nothing fails.
    if (pid_ <= 0 && !StartBrowser(deadline, failed.error))
        return failed;

    // Any failure below leaves the browser in an unknown state: the next Load starts afresh.
    const auto fail = [this](TBrowserPage page, const std::string& error)
    {
        page.error = error;
        page.screenshot.clear();
        StopBrowser();
        return page;
    };
    TJson result;
    std::string error;
    // A fresh context for each load keeps cookies and storage from carrying over between loads.
    if (!Call("Target.createBrowserContext", "{\"disposeOnDetach\":true}", "", deadline, nullptr, result, error))
        return fail(failed, error);
    const std::string context = result["browserContextId"].text;
    if (!Call("Target.createTarget", "{\"url\":\"about:blank\",\"browserContextId\":" + JsonQuote(context) + "}", "",
              deadline, nullptr, result, error))
        return fail(failed, error);
    const std::string target = result["targetId"].text;
    // flatten:true lets page commands travel over the same pipe tagged with a sessionId, which is
    // why Send can add one.
    if (!Call("Target.attachToTarget", "{\"targetId\":" + JsonQuote(target) + ",\"flatten\":true}", "", deadline,
              nullptr, result, error))
        return fail(failed, error);
    const std::string sessionId = result["sessionId"].text;
    TLoad load(sessionId);

    const std::string metrics = "{\"width\":" + std::to_string(options.width) +
                                ",\"height\":" + std::to_string(options.height) +
                                ",\"deviceScaleFactor\":" + FormatNumber(options.deviceScale) +
                                ",\"mobile\":" + (options.mobile ? "true" : "false") + "}";
    // The domains are enabled before navigating, so that events from the very start of the load
    // are received.
    const std::pair<const char*, std::string> setup[] = {
        {"Page.enable", "{}"},
        {"Runtime.enable", "{}"},
        {"Log.enable", "{}"},
        {"Network.enable", "{}"},
        {"Network.setCacheDisabled", "{\"cacheDisabled\":true}"},
        {"Emulation.setDeviceMetricsOverride", metrics},
        {"Emulation.setTouchEmulationEnabled", options.mobile ? "{\"enabled\":true}" : "{\"enabled\":false}"},
    };
    for (const auto& [method, params] : setup)
    {
        // `load` is passed even here, so events that arrive during setup are already counted.
        if (!Call(method, params, sessionId, deadline, &load, result, error))
            return fail(load.page, error);
    }
    if (!Call("Page.navigate", "{\"url\":" + JsonQuote(url) + "}", sessionId, deadline, &load, result, error))
        return fail(load.page, error);
    // A failed navigation closes the page and context but keeps the browser; the results of these
    // clean-up calls are ignored.
    if (!result["errorText"].IsNull() && !result["errorText"].text.empty())
    {
        load.page.error = "navigation failed: " + result["errorText"].text;
        Call("Target.closeTarget", "{\"targetId\":" + JsonQuote(target) + "}", "", deadline, nullptr, result, error);
        Call("Target.disposeBrowserContext", "{\"browserContextId\":" + JsonQuote(context) + "}", "", deadline, nullptr,
             result, error);
        return load.page;
    }
    // Events keep arriving while waiting; each wait is short so that the settling is noticed.
    while (!load.Settled(options.settleMs))
    {
        std::string text;
        // Each wait lasts at most 50 ms, so Settled is checked again about every 50 ms even when
        // nothing arrives.
        const int64_t wait = std::min<int64_t>(deadline, NowMs() + 50);
        if (Receive(wait, text, error))
        {
            TJson message;
            if (TJsonParser(text).Parse(message) && message["id"].IsNull())
                load.Take(message);
        }
        else if (error != "timed out")
            return fail(load.page, error);
        // The message tells whether the load event had fired before the deadline.
        if (NowMs() >= deadline)
            return fail(load.page, load.LoadFired() ? "timed out waiting for the page's requests"
                                                    : "timed out waiting for the load event");
    }
    // A failed title read is not fatal; the title then stays empty.
    if (Call("Runtime.evaluate", "{\"expression\":\"document.title\",\"returnByValue\":true}", sessionId, deadline,
             &load, result, error))
        load.page.title = result["result"]["value"].text;
    if (!options.evaluate.empty())
    {
        // The expression is wrapped in String(...) so that the value comes back as text: evaluate
        // "1+1" is sent as String(1+1) and gives "2".
        if (!Call("Runtime.evaluate",
                  "{\"expression\":" + JsonQuote("String(" + options.evaluate + ")") + ",\"returnByValue\":true}",
                  sessionId, deadline, &load, result, error))
            return fail(load.page, error);
        load.page.evaluated = result["result"]["value"].text;
    }

    if (!screenshotPath.empty())
    {
        std::string params = "{\"format\":\"png\"";
        if (options.fullPage)
        {
            if (!Call("Page.getLayoutMetrics", "{}", sessionId, deadline, &load, result, error))
                return fail(load.page, error);
            const TJson& size = result["cssContentSize"];
            // The clip is at least the viewport and grows to the content size: with a 1280x800
            // viewport and 1280x3000 content, the clip is 1280x3000.
            const double width = std::max<double>(options.width, size["width"].number);
            const double height = std::max<double>(options.height, size["height"].number);
            params += ",\"captureBeyondViewport\":true,\"clip\":{\"x\":0,\"y\":0,\"width\":" + FormatNumber(width) +
                      ",\"height\":" + FormatNumber(height) + ",\"scale\":1}";
        }
        params += "}";
        if (!Call("Page.captureScreenshot", params, sessionId, deadline, &load, result, error))
            return fail(load.page, error);
        const std::string png = Base64Decode(result["data"].text);
        std::ofstream out(screenshotPath, std::ios::binary | std::ios::trunc);
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
        out.close();
        // An empty decode also counts as failure. The partial file is removed, but the browser is
        // kept because its state is intact.
        if (!out || png.empty())
        {
            std::remove(screenshotPath.c_str());
            load.page.error = "cannot write " + screenshotPath;
            return load.page;
        }
        load.page.screenshot = screenshotPath;
    }
    // The || short-circuits, so when closing the page fails the context is not disposed, and the
    // browser is stopped instead.
    if (!Call("Target.closeTarget", "{\"targetId\":" + JsonQuote(target) + "}", "", deadline, nullptr, result, error) ||
        !Call("Target.disposeBrowserContext", "{\"browserContextId\":" + JsonQuote(context) + "}", "", deadline,
              nullptr, result, error))
    {
        // The page was seen in full; only the clean-up failed. Start afresh next time.
        StopBrowser();
    }
    return load.page;
}

std::string ScreenshotFolder()
{
    std::string folder;
    // A set, non-empty WARDLARK_SCREENSHOTS wins; otherwise "screenshots" is appended to
    // WARDLARK_BUILD_DIR without a separator.
    if (const char* chosen = std::getenv("WARDLARK_SCREENSHOTS"); chosen != nullptr && *chosen != '\0')
        folder = chosen;
    else
        folder = std::string(WARDLARK_BUILD_DIR) + "screenshots";
    // Both branches give a non-empty string, so back() is valid; the trailing slash lets callers
    // append file names directly.
    if (folder.back() != '/')
        folder += '/';
    std::error_code ignored;
    // Errors are ignored; a folder that cannot be made shows up later when the screenshot cannot
    // be written.
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

bool ReadPngSize(const std::string& path, int& width, int& height)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24] = {};
    // Needs the 8-byte signature, the 4-byte chunk length, the chunk name at offset 12, and then
    // width and height at offsets 16 and 20.
    if (!in.read(reinterpret_cast<char*>(head), sizeof(head)))
        return false;
    static const unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (std::memcmp(head, kSignature, sizeof(kSignature)) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return false;
    // Both sizes are big-endian: bytes 00 00 05 00 give 1280. On any failure above, width and
    // height are left untouched.
    width = (head[16] << 24) | (head[17] << 16) | (head[18] << 8) | head[19];
    height = (head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23];
    return true;
}

} // namespace wardlark::test
