/*
 * Decides per request whether Basic credentials let it through, and remembers failures per client
 * address to delay or refuse further tries. Judge checks for the header, then under the lock
 * either refuses a locked address at once, clears the record on success, or adds a failure and
 * queues a doubled delay behind earlier ones. MakeRoom keeps the record table bounded when a new
 * address fails. FillRefusal turns any non-Allowed verdict into the 401 or 429 response.
 */
#include "server/unitBasicAuth.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>

#include "server/unitHTTPRequest.h"
#include "support/unitTextRoutines.h"

namespace wardlark
{

namespace
{

// Matches the header name case-insensitively against the start of each raw header line.
bool HasAuthorizationHeader(const THTTPBackendInfo& info)
{
    constexpr std::string_view kName = "authorization:";
    for (const std::string& line : info.RequestHeaders)
    {
        if (line.size() >= kName.size() && SameText(std::string_view(line).substr(0, kName.size()), kName))
        {
            return true;
        }
    }
    return false;
}

} // namespace

bool SameSecret(std::string_view a, std::string_view b)
{
    // Hashing first makes the comparison's time independent of both lengths; the digests are
    // then compared without an early exit.
    unsigned char digestA[SHA256_DIGEST_LENGTH];
    unsigned char digestB[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), digestA);
    SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), digestB);
    return CRYPTO_memcmp(digestA, digestB, sizeof(digestA)) == 0;
}

// A base delay of at least 1 keeps the scaled step cap and longest wait above zero.
TBasicAuthGate::TBasicAuthGate(std::string user, std::string password, int baseDelayMs)
    : user_(std::move(user)), password_(std::move(password)), baseDelayMs_(std::max(baseDelayMs, 1))
{
}

TAuthVerdict TBasicAuthGate::Judge(const THTTPBackendInfo& info, const std::string& address, uint64_t nowMs)
{
    if (!HasAuthorizationHeader(info))
    {
        return {TAuthOutcome::Challenge, 0};
    }
    // The caps scale with the base delay: a base of 100 ms gives a longest wait of 3000 ms and a
    // step cap of 1600 ms.
    const uint64_t maxWait = static_cast<uint64_t>(baseDelayMs_) * kAuthMaxWaitMs / kAuthBaseDelayMs;
    const uint64_t maxStep = static_cast<uint64_t>(baseDelayMs_) * kAuthMaxStepMs / kAuthBaseDelayMs;
    TMutexLock guard(lock_);
    auto found = records_.find(address);
    // Example with the default base: an address whose queue ends 30 s or more from now is answered
    // 429 without its credentials being compared.
    if (found != records_.end() && found->second.nextAnswerMs >= nowMs + maxWait)
    {
        return {TAuthOutcome::Locked, static_cast<int>(found->second.nextAnswerMs - nowMs)};
    }
    // Both comparisons always run, so the time taken does not tell which of them failed.
    const bool userRight = SameSecret(info.UserName, user_);
    const bool passwordRight = SameSecret(info.Password, password_);
    if (userRight && passwordRight)
    {
        if (found != records_.end())
        {
            records_.erase(found);
        }
        return {TAuthOutcome::Allowed, 0};
    }
    if (found == records_.end())
    {
        if (records_.size() >= kAuthMaxAddresses)
        {
            MakeRoom(nowMs);
        }
        found = records_.emplace(address, TRecord{}).first;
    }
    TRecord& record = found->second;
    // A record idle longer than kAuthForgetMs restarts from its first failure.
    if (record.failures > 0 && nowMs - record.lastFailureMs > kAuthForgetMs)
    {
        record = TRecord{};
    }
    ++record.failures;
    record.lastFailureMs = nowMs;
    // Capping the doublings at 30 keeps the shift in range. Default steps: 1, 2, 4, 8, then 16 s
    // from the fifth failure on.
    const int doublings = std::min(record.failures - 1, 30);
    const uint64_t step = std::min<uint64_t>(static_cast<uint64_t>(baseDelayMs_) << doublings, maxStep);
    // Queues behind earlier answers: two failures at the same moment wait 1 s and then 1 + 2 = 3
    // s.
    record.nextAnswerMs = std::max(record.nextAnswerMs, nowMs) + step;
    return {TAuthOutcome::Wrong, static_cast<int>(record.nextAnswerMs - nowMs)};
}

void TBasicAuthGate::MakeRoom(uint64_t nowMs)
{
    // Forgotten records go first: idle past kAuthForgetMs with no answer still queued.
    std::erase_if(records_, [nowMs](const auto& entry)
                  { return nowMs - entry.second.lastFailureMs > kAuthForgetMs && entry.second.nextAnswerMs <= nowMs; });
    if (records_.size() < kAuthMaxAddresses)
    {
        return;
    }
    // Otherwise a linear scan drops the record whose last failure is oldest.
    auto oldest = records_.begin();
    for (auto it = records_.begin(); it != records_.end(); ++it)
    {
        if (it->second.lastFailureMs < oldest->second.lastFailureMs)
        {
            oldest = it;
        }
    }
    records_.erase(oldest);
}

std::size_t TBasicAuthGate::RememberedAddresses() const
{
    TMutexLock guard(lock_);
    return records_.size();
}

void TBasicAuthGate::FillRefusal(const TAuthVerdict& verdict, THTTPBackendInfo& info)
{
    info.ResponseBody().Clear();
    info.ResponseContentType.clear();
    if (verdict.Outcome == TAuthOutcome::Locked)
    {
        info.StatusCode = 429;
        // Rounds up to whole seconds: 1500 ms left gives "Retry-After: 2".
        info.ResponseHeaders.push_back("Retry-After: " + std::to_string((verdict.DelayMs + 999) / 1000));
    }
    else
    {
        info.StatusCode = 401;
        info.ResponseHeaders.push_back("WWW-Authenticate: Basic realm=\"" + std::string(kAuthRealm) +
                                       "\", charset=\"UTF-8\"");
    }
    if (verdict.Outcome != TAuthOutcome::Challenge)
    {
        // A guesser must come back through the connection limits.
        info.KeepAlive = false;
    }
}

} // namespace wardlark
