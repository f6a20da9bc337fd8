/*
 * Resolves host names and IP literals into IPv4 and IPv6 socket addresses, and gives the network
 * layer's error codes their text. A literal is parsed by a numeric-only getaddrinfo on the
 * caller's thread. Any other name is looked up by getaddrinfo on a detached thread, which fills a
 * shared TLookupState and signals it through a condition variable and, when one could be created,
 * an eventfd. The caller waits in WaitForLookup until the state is finished, the deadline passes
 * or the abort token is raised, then copies the result out under the state's lock.
 */
#include "net/unitResolver.h"

#include "support/unitMutex.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace wardlark
{

// The network layer's own codes get fixed texts; any other value is treated as an errno and handed
// to strerror_r.
std::string NetErrorText(int code)
{
    switch (code)
    {
    case kNetErrOk:
        return "";
    case kNetErrTimeout:
        return "Operation timed out";
    case kNetErrHostNotFound:
        return "Host not found";
    case kNetErrResolveFailed:
        return "Name resolution failed";
    case kNetErrTls:
        return "TLS error";
    case kNetErrLineTooLong:
        return "Line too long";
    case kNetErrAborted:
        return "Operation aborted";
    case kNetErrClosed:
        return "Connection closed by the peer";
    case kNetErrInvalidAddress:
        return "Invalid address or port";
    case kNetErrProxy:
        return "Proxy tunnel failed";
    default:
        break;
    }
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    return strerror_r(code, buffer, sizeof(buffer));
}

TNetAddress::TNetAddress()
{
    std::memset(&storage_, 0, sizeof(storage_));
    storage_.ss_family = AF_UNSPEC;
}

// A null address, a length larger than sockaddr_storage or a family other than AF_INET or AF_INET6
// leaves the object empty: family AF_UNSPEC, length 0.
TNetAddress::TNetAddress(const sockaddr* address, socklen_t length) : TNetAddress()
{
    if (address != nullptr && length <= sizeof(storage_) &&
        (address->sa_family == AF_INET || address->sa_family == AF_INET6))
    {
        std::memcpy(&storage_, address, length);
        length_ = length;
    }
}

int TNetAddress::Family() const
{
    return storage_.ss_family;
}

std::string TNetAddress::IP() const
{
    if (IsEmpty())
    {
        return "";
    }
    char host[NI_MAXHOST];
    // NI_NUMERICHOST keeps getnameinfo from doing a reverse lookup, so only the numeric text comes
    // back; any failure yields "".
    if (getnameinfo(Data(), length_, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0)
    {
        return "";
    }
    return host;
}

uint16_t TNetAddress::Port() const
{
    if (storage_.ss_family == AF_INET)
    {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
    }
    if (storage_.ss_family == AF_INET6)
    {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
    }
    return 0;
}

void TNetAddress::SetPort(uint16_t port)
{
    if (storage_.ss_family == AF_INET)
    {
        reinterpret_cast<sockaddr_in*>(&storage_)->sin_port = htons(port);
    }
    else if (storage_.ss_family == AF_INET6)
    {
        reinterpret_cast<sockaddr_in6*>(&storage_)->sin6_port = htons(port);
    }
}

const sockaddr* TNetAddress::Data() const
{
    return reinterpret_cast<const sockaddr*>(&storage_);
}

bool IsIPAddress(const std::string& text)
{
    unsigned char buffer[sizeof(in6_addr)];
    if (inet_pton(AF_INET, text.c_str(), buffer) == 1)
    {
        return true;
    }
    const std::string::size_type zone = text.find('%');
    if (zone != std::string::npos && zone + 1 == text.size())
    {
        return false;
    }
    return inet_pton(AF_INET6, text.substr(0, zone).c_str(), buffer) == 1;
}

namespace
{

int FamilyValue(TAddressFamily family)
{
    switch (family)
    {
    case TAddressFamily::IPv4:
        return AF_INET;
    case TAddressFamily::IPv6:
        return AF_INET6;
    case TAddressFamily::Any:
        break;
    }
    return AF_UNSPEC;
}

// Runs getaddrinfo and turns its answer into addresses; used for literals (numeric only, so it
// never blocks) and on the helper thread.
int Lookup(const std::string& name, int family, bool numericOnly, std::vector<TNetAddress>& addresses,
           std::string& errorText)
{
    addresses.clear();
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    // With AI_NUMERICHOST, getaddrinfo only parses and never asks DNS. SOCK_STREAM keeps one entry
    // per address instead of one per socket type.
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    addrinfo* list = nullptr;
    const int status = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (status != 0)
    {
        // These codes mean the name has no usable address of the wanted family, so the caller sees
        // host not found rather than a resolver failure.
        if (status == EAI_NONAME || status == EAI_NODATA || status == EAI_FAMILY || status == EAI_ADDRFAMILY)
        {
            return kNetErrHostNotFound;
        }
        // EAI_SYSTEM carries its cause in errno, so its text is taken from there; the other codes
        // have their own text from gai_strerror.
        errorText = status == EAI_SYSTEM ? NetErrorText(errno) : gai_strerror(status);
        return kNetErrResolveFailed;
    }
    for (const addrinfo* item = list; item != nullptr; item = item->ai_next)
    {
        TNetAddress address(item->ai_addr, item->ai_addrlen);
        if (address.IsEmpty())
        {
            continue;
        }
        // Ports are zeroed before the comparison, so entries that differ only in port count as
        // duplicates, and every result has port 0.
        address.SetPort(0);
        // Each new entry is compared byte for byte with every address of equal length kept so far;
        // two identical 16-byte AF_INET entries keep only the first.
        bool duplicate = false;
        for (const TNetAddress& known : addresses)
        {
            duplicate = duplicate || (known.Length() == address.Length() &&
                                      std::memcmp(known.Data(), address.Data(), address.Length()) == 0);
        }
        if (!duplicate)
        {
            addresses.push_back(address);
        }
    }
    freeaddrinfo(list);
    // A list whose entries were all skipped as non-IP counts as host not found.
    return addresses.empty() ? kNetErrHostNotFound : kNetErrOk;
}

// State shared between a caller and its lookup thread; whichever lets go last frees it.
struct TLookupState
{
    TMutex lock;
    std::condition_variable done;
    bool finished GUARDED_BY(lock) = false;
    int result GUARDED_BY(lock) = kNetErrResolveFailed;
    std::vector<TNetAddress> addresses GUARDED_BY(lock);
    std::string errorText GUARDED_BY(lock);
    // Readable once the lookup has finished, so a caller can poll it with an abort token.
    int doneFd = -1;

    // Runs when the last of the caller and the helper drops its shared_ptr, so the eventfd stays
    // open for as long as the helper may still write to it.
    ~TLookupState()
    {
        if (doneFd >= 0)
        {
            close(doneFd);
        }
    }
};

// Returns kNetErrOk once the helper has finished, otherwise kNetErrAborted, kNetErrTimeout or the
// errno of a failed poll. The finished flag is checked first on every pass, so a completed lookup
// wins over a raised abort or an expired deadline.
int WaitForLookup(TLookupState& state, int timeoutMs, const TAbortToken* abort)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true)
    {
        {
            TMutexLock guard(state.lock);
            if (state.finished)
            {
                return kNetErrOk;
            }
        }
        if (abort != nullptr && abort->IsAborted())
        {
            return kNetErrAborted;
        }
        int waitMs = -1;
        if (timeoutMs > 0)
        {
            // ceil rounds up, so a remaining 0.4 ms still waits 1 ms. Example: timeoutMs 120 with
            // 30 ms spent gives left 90 and a wait of 90 ms; timeoutMs 0 or less keeps -1, which
            // means no limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
            {
                return kNetErrTimeout;
            }
            waitMs = static_cast<int>(left);
        }
        // Without a descriptor to poll, look at the flags in short slices.
        const bool sliced = state.doneFd < 0 || (abort != nullptr && abort->Fd() < 0);
        // Slicing cuts an unlimited or long wait to 50 ms so the abort flag and the deadline are
        // rechecked at that rate; a 90 ms wait becomes 50.
        if (sliced && (waitMs < 0 || waitMs > 50))
        {
            waitMs = 50;
        }
        // With no eventfd, the helper's notify_all ends this wait. finished is rechecked under the
        // lock, so a notification sent before the wait began is not missed.
        if (state.doneFd < 0)
        {
            TMutexLock guard(state.lock);
            if (!state.finished)
                guard.WaitFor(state.done, std::chrono::milliseconds(waitMs));
            continue;
        }
        // poll ignores a negative descriptor, so a null token or one without a descriptor leaves
        // only doneFd watched. The eventfd is never drained; it stays readable, and the next pass
        // returns because finished is already set.
        pollfd fds[2] = {{state.doneFd, POLLIN, 0}, {abort != nullptr ? abort->Fd() : -1, POLLIN, 0}};
        const int count = poll(fds, 2, waitMs);
        // EINTR just restarts the pass; any other poll failure is returned as its errno value.
        if (count < 0 && errno != EINTR)
        {
            return errno;
        }
    }
}

} // namespace

int ResolveHost(const std::string& name, TAddressFamily family, int timeoutMs, const TAbortToken* abort,
                std::vector<TNetAddress>& addresses, std::string* errorText)
{
    addresses.clear();
    // Brackets are stripped first, so "[::1]" is handled as "::1"; "[]" becomes empty and is
    // refused.
    std::string text = name;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    {
        text = text.substr(1, text.size() - 2);
    }
    if (text.empty())
    {
        return kNetErrInvalidAddress;
    }
    if (abort != nullptr && abort->IsAborted())
    {
        return kNetErrAborted;
    }
    std::string detail;
    // Literals skip the helper thread because a numeric-only lookup cannot block; time-out and
    // abort no longer apply past the check above.
    if (IsIPAddress(text))
    {
        const int result = Lookup(text, FamilyValue(family), true, addresses, detail);
        if (errorText != nullptr)
        {
            *errorText = detail;
        }
        return result;
    }

    // Caller and helper both own the state, so a caller that returns on time-out or abort leaves
    // the helper writing into memory that is still alive.
    auto state = std::make_shared<TLookupState>();
    // If eventfd fails, doneFd stays -1 and WaitForLookup falls back to the condition variable.
    state->doneFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int familyValue = FamilyValue(family);
    try
    {
        // The lambda copies the shared_ptr, the name and the family, so nothing it uses lives in
        // the caller's frame. The lookup runs without the lock; only publishing its results is
        // guarded.
        std::thread(
            [state, text, familyValue]
            {
                std::vector<TNetAddress> found;
                std::string foundText;
                const int result = Lookup(text, familyValue, false, found, foundText);
                TMutexLock guard(state->lock);
                state->result = result;
                state->addresses = std::move(found);
                state->errorText = std::move(foundText);
                state->finished = true;
                state->done.notify_all();
                // The write comes after finished is set and while the lock is held, so a poll that
                // wakes on doneFd always finds finished true.
                if (state->doneFd >= 0)
                {
                    const uint64_t one = 1;
                    [[maybe_unused]] const ssize_t written = write(state->doneFd, &one, sizeof(one));
                }
            })
            .detach();
    }
    catch (const std::system_error& error)
    {
        // std::thread reports a thread it could not start as std::system_error; the state then has
        // a single owner and is freed on return.
        if (errorText != nullptr)
        {
            *errorText = error.what();
        }
        return kNetErrResolveFailed;
    }

    // On time-out, abort or poll failure, addresses stays empty and errorText is left untouched.
    const int waited = WaitForLookup(*state, timeoutMs, abort);
    if (waited != kNetErrOk)
    {
        return waited;
    }
    TMutexLock guard(state->lock);
    if (errorText != nullptr)
    {
        *errorText = state->errorText;
    }
    if (state->result == kNetErrOk)
    {
        addresses = state->addresses;
    }
    return state->result;
}

} // namespace wardlark
