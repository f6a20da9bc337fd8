#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/unitMutex.h"

namespace wardlark
{

class THTTPBackendInfo;

// Basic authentication in front of every request of the embedded server.
//
// A request without an Authorization header is challenged at once (401), as a browser's first
// request always is. Credentials are compared in constant time (both sides are hashed first, so
// neither their contents nor the stored password's length show in the time taken). A wrong user
// name or password is answered only after a delay that grows with the failures of the client
// address and is queued behind the delays it already has: parallel connections from one
// address get their answers one after another, not side by side. When the queue of an address
// reaches kAuthMaxWaitMs, its requests are refused at once (429) without their credentials
// being looked at, so no guess is judged until the address has waited. A success clears the
// record of its address; a record is forgotten kAuthForgetMs after its last failure. At most
// kAuthMaxAddresses addresses are remembered (the oldest go first).
//
// Thread safety: Judge may be called from any thread, several at once.

// The delay after the first failure of an address; each further one doubles it, up to
// kAuthMaxStepMs.
inline constexpr int kAuthBaseDelayMs = 1000;
inline constexpr int kAuthMaxStepMs = 16000;
inline constexpr int kAuthMaxWaitMs = 30000;
inline constexpr uint64_t kAuthForgetMs = 15 * 60 * 1000;
inline constexpr std::size_t kAuthMaxAddresses = 1024;
// The realm browsers show in their login prompt.
inline constexpr std::string_view kAuthRealm = "Wardlark";

enum class TAuthOutcome
{
    Allowed,   // the credentials are right: serve the request
    Challenge, // no credentials: answer 401 at once
    Wrong,     // wrong credentials: answer 401 after DelayMs
    Locked,    // the address is waiting for earlier failures: answer 429 at once
};

struct TAuthVerdict
{
    TAuthOutcome Outcome = TAuthOutcome::Challenge;
    int DelayMs = 0; // Wrong: the wait before the answer; Locked: the wait the address has left
};

// True when `a` and `b` hold the same bytes; the time taken does not depend on where they
// differ or on their lengths.
bool SameSecret(std::string_view a, std::string_view b);

class TBasicAuthGate
{
public:
    // `user` must not be empty. `baseDelayMs` replaces kAuthBaseDelayMs (tests use a short one);
    // the step cap and the longest wait scale with it.
    TBasicAuthGate(std::string user, std::string password, int baseDelayMs = kAuthBaseDelayMs);
    TBasicAuthGate(const TBasicAuthGate&) = delete;
    TBasicAuthGate& operator=(const TBasicAuthGate&) = delete;

    // The verdict on the credentials of `info` (user name and password from "Authorization:
    // Basic") sent from `address`, at `nowMs` of a monotonic clock.
    TAuthVerdict Judge(const THTTPBackendInfo& info, const std::string& address, uint64_t nowMs);

    // Fills `info` with the answer of a verdict other than Allowed: status 401 with
    // "WWW-Authenticate", or 429 with "Retry-After"; an empty body. After Wrong and Locked the
    // connection closes.
    static void FillRefusal(const TAuthVerdict& verdict, THTTPBackendInfo& info);

    // Addresses remembered now (for tests of the bound).
    std::size_t RememberedAddresses() const;

private:
    struct TRecord
    {
        int failures = 0;
        uint64_t lastFailureMs = 0;
        uint64_t nextAnswerMs = 0; // when the last queued answer is given
    };
    // Makes room for one more record: forgotten ones go, then the one failed longest ago.
    void MakeRoom(uint64_t nowMs) REQUIRES(lock_);

    const std::string user_;
    const std::string password_;
    const int baseDelayMs_;
    mutable TMutex lock_;
    std::unordered_map<std::string, TRecord> records_ GUARDED_BY(lock_);
};

} // namespace wardlark
