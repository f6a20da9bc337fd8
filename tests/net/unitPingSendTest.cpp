/*
 * Exercises the ICMP echo sender against loopback, mostly inside a private network namespace, so
 * that replies can be suppressed, errors forged and socket permissions narrowed without touching
 * the host. RunInFreshNetwork does the setup on a thread of its own and runs each test body there.
 * It returns a reason so that the test body can skip on its own thread when namespaces or /proc
 * writes are not available. The parameterised suites repeat each check for raw and datagram
 * sockets over IPv4 and IPv6. The error suite pairs a forger thread, which waits for the echo
 * request, with a ping that must report the forged ICMP error. The last tests use the host's own
 * loopback and name resolution.
 */
#include "net/unitPingSend.h"

#include <gtest/gtest.h>

#include "testBlocking.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace wardlark;

namespace
{

// Settings of a private network namespace that holds only loopback, so that pings that must
// go unanswered or draw ICMP errors never leave the machine or touch the host's settings.
struct TFreshNetwork
{
    // False writes 1 to both echo_ignore_all settings, so the kernel answers no echo request; the
    // time-out, abort and forged-error tests rely on this so that no real reply races theirs.
    bool answerEcho = true;
    const char* pingGroups = "0 2147483647"; // every group may open ICMP datagram sockets
    // When set, CAP_NET_RAW is removed from the body's thread only, so a raw socket cannot be
    // opened there and the automatic socket choice has to use something else.
    bool dropRawCapability = false;
};

// The flush makes a refused write show in the stream state before it is read, so a setting that
// did not take makes the caller skip instead of testing a namespace set up wrongly.
bool WriteSetting(const char* path, const std::string& value)
{
    std::ofstream file(path);
    file << value;
    file.flush();
    return static_cast<bool>(file);
}

// Drops CAP_NET_RAW from the calling thread's effective set (capabilities are per thread).
bool DropRawCapability()
{
    // Version 3 of the capability interface uses two data words per set to cover 64 capabilities,
    // and pid 0 in the header means the calling thread; CAP_NET_RAW is below 32, so its bit lies
    // in the first word.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // Only the effective set is narrowed; the permitted set is written back as it was read.
    data[0].effective &= ~(1U << CAP_NET_RAW);
    return syscall(SYS_capset, &header, data) == 0;
}

// Runs `body` on a thread of its own inside a new network namespace set up as `network` says.
// Returns "" when the body ran, otherwise why it could not (the caller skips the test).
std::string RunInFreshNetwork(const TFreshNetwork& network, const std::function<void()>& body)
{
    std::string why;
    // unshare and the capability drop both affect only the calling thread, so they happen on this
    // throwaway thread, and the test's own thread and every later test stay in the host namespace.
    std::thread thread(
        [&]
        {
            if (unshare(CLONE_NEWNET) != 0)
            {
                why = std::string("no network namespace: ") + std::strerror(errno);
                return;
            }
            const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq request{};
            std::strcpy(request.ifr_name, "lo");
            request.ifr_flags = IFF_UP;
            const bool up = control >= 0 && ioctl(control, SIOCSIFFLAGS, &request) == 0;
            if (control >= 0)
                close(control);
            // The same value goes to the IPv4 and IPv6 ignore settings, so both families answer or
            // both stay silent.
            const std::string ignore = network.answerEcho ? "0" : "1";
            if (!up || !WriteSetting("/proc/sys/net/ipv4/icmp_echo_ignore_all", ignore) ||
                !WriteSetting("/proc/sys/net/ipv6/icmp/echo_ignore_all", ignore) ||
                !WriteSetting("/proc/sys/net/ipv4/ping_group_range", network.pingGroups))
            {
                why = "cannot set up loopback in the namespace";
                return;
            }
            // Done after the namespace setup, so only the body runs without CAP_NET_RAW.
            if (network.dropRawCapability && !DropRawCapability())
            {
                why = "cannot drop CAP_NET_RAW";
                return;
            }
            body();
        });
    // Joined before returning, so `why` and anything the body captured by reference are complete
    // when the caller reads them.
    thread.join();
    return why;
}

// One socket kind and loopback address; name becomes the suffix of the generated test's name.
struct TKindCase
{
    const char* name;
    TPingSocketKind kind;
    const char* address;
};

std::string KindCaseName(const ::testing::TestParamInfo<TKindCase>& p)
{
    return p.param.name;
}

// Each explicit socket kind over each family; UsedSocketKind is checked against the requested
// kind, so a fallback cannot hide a kind that is broken.
const TKindCase kKindCases[] = {
    {"RawIPv4", TPingSocketKind::Raw, "127.0.0.1"},
    {"RawIPv6", TPingSocketKind::Raw, "::1"},
    {"DatagramIPv4", TPingSocketKind::Datagram, "127.0.0.1"},
    {"DatagramIPv6", TPingSocketKind::Datagram, "::1"},
};

class PingSendKind : public ::testing::TestWithParam<TKindCase>
{
};

TEST_P(PingSendKind, LoopbackAnswersWithEveryDataSize)
{
    const TKindCase& c = GetParam();
    const std::string why = RunInFreshNetwork({},
                                              [&]
                                              {
                                                  TPINGSend ping;
                                                  ping.SetSocketKind(c.kind);
                                                  ping.SetTimeout(5000);
                                                  // Sizes run from an empty payload to 65500 bytes,
                                                  // which with 8 bytes of ICMP header and 20 of IPv4
                                                  // header makes a 65528-byte datagram, just under the
                                                  // 65535 limit. Reusing one TPINGSend also checks
                                                  // that each call's results are its own.
                                                  for (int size : {0, 32, 1500, 65500})
                                                  {
                                                      ping.SetPacketSize(size);
                                                      EXPECT_TRUE(ping.Ping(c.address))
                                                          << size << ": " << ping.LastErrorDesc()
                                                          << ping.ReplyErrorDesc();
                                                      EXPECT_EQ(ping.UsedSocketKind(), c.kind);
                                                      // ReplyFrom is the replier's address as text, so
                                                      // loopback must answer from exactly the address that
                                                      // was pinged.
                                                      EXPECT_EQ(ping.ReplyFrom(), c.address);
                                                      EXPECT_GT(ping.TTL(), 0);
                                                      EXPECT_GE(ping.PingTime(), 0);
                                                      EXPECT_EQ(ping.ReplyError(), ieNoError);
                                                      EXPECT_EQ(ping.LastError(), 0);
                                                  }
                                              });
    if (!why.empty())
        GTEST_SKIP() << why;
}

TEST_P(PingSendKind, TimeOutWhenNothingAnswers)
{
    const TKindCase& c = GetParam();
    TFreshNetwork network;
    network.answerEcho = false;
    const std::string why = RunInFreshNetwork(network,
                                              [&]
                                              {
                                                  TPINGSend ping;
                                                  ping.SetSocketKind(c.kind);
                                                  // Nothing can answer in this namespace, so a short
                                                  // time-out keeps the test quick.
                                                  ping.SetTimeout(300);
                                                  EXPECT_FALSE(ping.Ping(c.address));
                                                  // A time-out is a reply condition, not a socket
                                                  // failure: ReplyError carries it while LastError
                                                  // stays 0, and ReplyFrom and PingTime take their
                                                  // no-reply values.
                                                  EXPECT_EQ(ping.ReplyError(), ieOther);
                                                  EXPECT_EQ(ping.ReplyErrorDesc(), "Request timed out.");
                                                  EXPECT_EQ(ping.LastError(), 0);
                                                  EXPECT_EQ(ping.ReplyFrom(), "");
                                                  EXPECT_EQ(ping.PingTime(), -1);
                                              });
    if (!why.empty())
        GTEST_SKIP() << why;
}

// The lent token, raised from another thread while the ping waits for its reply, ends a ping
// that would otherwise wait 60 s, and every later one.
TEST_P(PingSendKind, AbortFromAnotherThread)
{
    const TKindCase& c = GetParam();
    TFreshNetwork network;
    network.answerEcho = false;
    const std::string why = RunInFreshNetwork(network,
                                              [&]
                                              {
                                                  TAbortToken abort;
                                                  TPINGSend ping;
                                                  ping.SetAbortToken(&abort);
                                                  ping.SetSocketKind(c.kind);
                                                  // With a 60 s time-out, a Ping that returns false
                                                  // promptly can only have been ended by the abort.
                                                  ping.SetTimeout(60000);
                                                  // Constructed before Ping, so the abort can be
                                                  // raised while Ping is waiting for its reply.
                                                  test::TAbortWhenBlocked aborter(abort);
                                                  EXPECT_FALSE(ping.Ping(c.address));
                                                  EXPECT_TRUE(aborter.Join()) << "the ping never blocked";
                                                  EXPECT_EQ(ping.LastError(), kNetErrAborted);
                                                  EXPECT_EQ(ping.ReplyError(), ieOther);
                                                  // The token stays raised, so a second Ping fails
                                                  // again with the abort error.
                                                  EXPECT_FALSE(ping.Ping(c.address));
                                                  EXPECT_EQ(ping.LastError(), kNetErrAborted);
                                              });
    if (!why.empty())
        GTEST_SKIP() << why;
}

INSTANTIATE_TEST_SUITE_P(Cases, PingSendKind, ::testing::ValuesIn(kKindCases), KindCaseName);

// Answers the first echo request seen on loopback with an ICMP error message quoting it, sent
// from `router` (an address of loopback).
void ForgeError(int family, const char* router, uint8_t type, uint8_t code, std::promise<void>& listening)
{
    // A bound raw socket sees only datagrams to its own address: one socket listens, a second
    // one bound to the router's address answers.
    const int protocol = family == AF_INET ? static_cast<int>(IPPROTO_ICMP) : static_cast<int>(IPPROTO_ICMPV6);
    const int fd = socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
    const int sender = socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
    sockaddr_storage from{};
    socklen_t fromLength = 0;
    if (family == AF_INET)
    {
        auto* address = reinterpret_cast<sockaddr_in*>(&from);
        address->sin_family = AF_INET;
        inet_pton(AF_INET, router, &address->sin_addr);
        fromLength = sizeof(sockaddr_in);
    }
    else
    {
        auto* address = reinterpret_cast<sockaddr_in6*>(&from);
        address->sin6_family = AF_INET6;
        inet_pton(AF_INET6, router, &address->sin6_addr);
        fromLength = sizeof(sockaddr_in6);
    }
    ASSERT_GE(fd, 0);
    ASSERT_GE(sender, 0);
    ASSERT_EQ(bind(sender, reinterpret_cast<sockaddr*>(&from), fromLength), 0) << std::strerror(errno);
    // Signalled only after both sockets exist, so the pinger cannot send its request before the
    // listener is able to see it.
    listening.set_value();

    uint8_t packet[2048];
    for (;;)
    {
        pollfd wait{fd, POLLIN, 0};
        // If nothing reaches the listener for 5 s, the test fails instead of hanging; unrelated
        // ICMP packets go round the loop again through continue.
        ASSERT_EQ(poll(&wait, 1, 5000), 1) << "no echo request seen";
        sockaddr_storage requester{};
        socklen_t requesterLength = sizeof(requester);
        const ssize_t length =
            recvfrom(fd, packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&requester), &requesterLength);
        ASSERT_GT(length, 0);
        std::vector<uint8_t> error(8, 0);
        error[0] = type;
        error[1] = code;
        if (family == AF_INET)
        {
            // IPv4 raw sockets deliver the IP header as well. Its low nibble counts 32-bit words,
            // so 0x45 gives 20 bytes, and the ICMP type follows that header. Type 8 is an echo
            // request; any other packet is skipped.
            const size_t headerLength = static_cast<size_t>(packet[0] & 0x0F) * 4;
            if (packet[headerLength] != 8)
                continue;
            if (type == 5) // a redirect names its gateway
                std::memcpy(error.data() + 4, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, 4);
            // An ICMP error quotes the offending IP header plus the first 8 bytes of its payload,
            // which hold the echo request's type, code, checksum, identifier and sequence, so the
            // pinger can match the error to its request. With a 20-byte header the message is 8 +
            // 20 + 8 = 36 bytes; its length is always even because the header length is a multiple
            // of 4.
            error.insert(error.end(), packet, packet + headerLength + 8);
            // Internet checksum over the whole message with the checksum field still zero: the
            // 16-bit big-endian words are summed, the carries are folded back into the low 16
            // bits, and the complement is stored in bytes 2 and 3.
            uint32_t sum = 0;
            for (size_t i = 0; i + 1 < error.size(); i += 2)
                sum += static_cast<uint32_t>((error[i] << 8) | error[i + 1]);
            while ((sum >> 16) != 0)
                sum = (sum & 0xFFFF) + (sum >> 16);
            error[2] = static_cast<uint8_t>((~sum >> 8) & 0xFF);
            error[3] = static_cast<uint8_t>(~sum & 0xFF);
        }
        else
        {
            // IPv6 raw sockets hand over the ICMPv6 message alone, so byte 0 is already its type;
            // 128 is an echo request.
            if (packet[0] != 128)
                continue;
            // The kernel does not hand the IPv6 header to a raw socket: rebuild the request's.
            uint8_t header[40]{};
            // A fixed IPv6 header: version 6 in the top nibble, payload length from the received
            // size, next header 58 (ICMPv6) and hop limit 64. On loopback the request went from
            // ::1 to ::1, so the requester's address fills both the source and the destination.
            header[0] = 0x60;
            header[4] = static_cast<uint8_t>(length >> 8);
            header[5] = static_cast<uint8_t>(length & 0xFF);
            header[6] = 58;
            header[7] = 64;
            std::memcpy(header + 8, &reinterpret_cast<sockaddr_in6*>(&requester)->sin6_addr, 16);
            std::memcpy(header + 24, &reinterpret_cast<sockaddr_in6*>(&requester)->sin6_addr, 16);
            error.insert(error.end(), header, header + 40);
            error.insert(error.end(), packet, packet + length);
        }
        ASSERT_GT(
            sendto(sender, error.data(), error.size(), 0, reinterpret_cast<sockaddr*>(&requester), requesterLength), 0)
            << std::strerror(errno);
        // Only the first echo request is answered; the loop exists only to pass over unrelated
        // packets.
        break;
    }
    close(fd);
    close(sender);
}

// type and code are the raw ICMP or ICMPv6 values to forge, and expected is the TICMPError the
// ping must map them to.
struct TErrorCase
{
    const char* name;
    int family;
    uint8_t type;
    uint8_t code;
    TICMPError expected;
};

// Builds names such as "Redirect4_Raw" from the case name and the socket kind.
std::string ErrorCaseName(const ::testing::TestParamInfo<std::tuple<TErrorCase, TPingSocketKind>>& p)
{
    return std::string(std::get<0>(p.param).name) +
           (std::get<1>(p.param) == TPingSocketKind::Raw ? "_Raw" : "_Datagram");
}

class PingSendError : public ::testing::TestWithParam<std::tuple<TErrorCase, TPingSocketKind>>
{
};

// An ICMP error about our request ends the ping with its kind and the router's address;
// redirects and source quenches are reported only once the time-out has passed.
TEST_P(PingSendError, ErrorMessageAboutTheRequest)
{
    const TErrorCase& c = std::get<0>(GetParam());
    const TPingSocketKind kind = std::get<1>(GetParam());
    const char* target = c.family == AF_INET ? "127.0.0.1" : "::1";
    // IPv4 uses a second loopback address as the router, so ReplyFrom shows the error's sender
    // rather than the target. IPv6 loopback has only ::1, so there the router and the target are
    // the same address.
    const char* router = c.family == AF_INET ? "127.0.0.2" : "::1";
    TFreshNetwork network;
    network.answerEcho = false;
    const std::string why =
        RunInFreshNetwork(network,
                          [&]
                          {
                              std::promise<void> listening;
                              std::future<void> ready = listening.get_future();
                              // The forger answers the first echo request and exits; waiting on
                              // the promise keeps Ping from sending before the forger's sockets
                              // exist.
                              std::thread forger([&] { ForgeError(c.family, router, c.type, c.code, listening); });
                              ready.wait();
                              TPINGSend ping;
                              ping.SetSocketKind(kind);
                              const bool advisory = c.expected == ieRedirect || c.expected == ieSourceQuench;
                              // Advisory errors do not end the ping, so the time-out has to pass,
                              // and 500 ms keeps that short. Every other error must end the ping
                              // early, so 10 s only bounds a failing run.
                              ping.SetTimeout(advisory ? 500 : 10000);
                              EXPECT_FALSE(ping.Ping(target));
                              // Joined before the checks, so the forger has sent its error and
                              // closed its sockets by then.
                              forger.join();
                              EXPECT_EQ(ping.ReplyError(), c.expected);
                              EXPECT_EQ(ping.ReplyErrorDesc(), ICMPErrorText(c.expected));
                              EXPECT_EQ(ping.ReplyFrom(), router);
                              EXPECT_EQ(ping.LastError(), 0) << ping.LastErrorDesc();
                          });
    if (!why.empty())
        GTEST_SKIP() << why;
}

// Eleven forged messages, each run with both socket kinds, make 22 tests. The IPv6 rows use ICMPv6
// numbering, so the same TICMPError comes from a different type and code in each family, as
// NetUnreachable4 (3, 0) and NoRoute6 (1, 0) show.
const TErrorCase kErrorCases[] = {
    {"NetUnreachable4", AF_INET, 3, 0, ieUnreachNet},
    {"HostUnreachable4", AF_INET, 3, 1, ieUnreachHost},
    {"PortUnreachable4", AF_INET, 3, 3, ieUnreachPort},
    {"Prohibited4", AF_INET, 3, 13, ieUnreachAdmin},
    {"TimeExceeded4", AF_INET, 11, 0, ieTTLExceeded},
    {"ParameterProblem4", AF_INET, 12, 0, ieParameter},
    {"Redirect4", AF_INET, 5, 1, ieRedirect},
    {"NoRoute6", AF_INET6, 1, 0, ieUnreachNet},
    {"AddressUnreachable6", AF_INET6, 1, 3, ieUnreachHost},
    {"TimeExceeded6", AF_INET6, 3, 0, ieTTLExceeded},
    {"ParameterProblem6", AF_INET6, 4, 0, ieParameter},
};

INSTANTIATE_TEST_SUITE_P(Cases, PingSendError,
                         ::testing::Combine(::testing::ValuesIn(kErrorCases),
                                            ::testing::Values(TPingSocketKind::Raw, TPingSocketKind::Datagram)),
                         ErrorCaseName);

// Without CAP_NET_RAW the automatic choice falls back to the datagram socket; with the group
// outside ping_group_range as well, the ping fails with the socket's error.
TEST(PingSend, AutoFallsBackToDatagramAndReportsWhenNeitherIsAllowed)
{
    TFreshNetwork network;
    network.dropRawCapability = true;
    // With CAP_NET_RAW gone but the default group range, the automatic choice must end on a
    // datagram socket.
    std::string why = RunInFreshNetwork(network,
                                        [&]
                                        {
                                            TPINGSend ping;
                                            EXPECT_TRUE(ping.Ping("127.0.0.1")) << ping.LastErrorDesc();
                                            EXPECT_EQ(ping.UsedSocketKind(), TPingSocketKind::Datagram);
                                        });
    if (!why.empty())
        GTEST_SKIP() << why;
    // A low end above the high end leaves the range empty, so no group may open ICMP datagram
    // sockets either.
    network.pingGroups = "1 0";
    why = RunInFreshNetwork(network,
                            [&]
                            {
                                TPINGSend ping;
                                EXPECT_FALSE(ping.Ping("127.0.0.1"));
                                // With neither kind opened, UsedSocketKind stays Auto and the
                                // datagram socket's EACCES is reported, together with a hint that
                                // names ping_group_range.
                                EXPECT_EQ(ping.UsedSocketKind(), TPingSocketKind::Auto);
                                EXPECT_EQ(ping.LastError(), EACCES);
                                EXPECT_NE(ping.LastErrorDesc().find("ping_group_range"), std::string::npos);
                                EXPECT_EQ(ping.ReplyError(), ieOther);
                            });
    // The same setup succeeded in the first run, so a failure here is a test error and not a
    // reason to skip.
    EXPECT_EQ(why, "");
}

// The host's own loopback, with whatever socket the process may open.
TEST(PingSend, HostLoopback)
{
    for (const char* address : {"127.0.0.1", "::1"})
    {
        TPINGSend ping;
        ping.SetTimeout(5000);
        const bool replied = ping.Ping(address);
        // This runs in the host namespace, where the process may have neither CAP_NET_RAW nor a
        // fitting ping group; EACCES or EPERM from the socket then skips the test instead of
        // failing it.
        if (ping.LastError() == EACCES || ping.LastError() == EPERM)
            GTEST_SKIP() << "no ICMP socket: " << ping.LastErrorDesc();
        EXPECT_TRUE(replied) << ping.LastErrorDesc() << ping.ReplyErrorDesc();
        EXPECT_EQ(ping.ReplyFrom(), address);
        EXPECT_GT(ping.TTL(), 0);
        EXPECT_GE(ping.PingTime(), 0);
    }
}

TEST(PingSend, UnresolvableNameGivesZeroAddress)
{
    TPINGSend ping;
    ping.SetTimeout(5000);
    // Names under .invalid never resolve, so resolution fails, returns the all-zero IPv4 address
    // and sets LastError; a numeric address passes through unchanged, and that call resets
    // LastError to 0.
    EXPECT_EQ(ping.ResolveName("no-such-host.invalid"), "0.0.0.0");
    EXPECT_NE(ping.LastError(), 0);
    EXPECT_EQ(ping.ResolveName("::1"), "::1");
    EXPECT_EQ(ping.LastError(), 0);
    // Ping resolves the name first, so an unresolvable name leaves a resolver error in LastError
    // and the generic ReplyError.
    EXPECT_FALSE(ping.Ping("no-such-host.invalid"));
    EXPECT_NE(ping.LastError(), 0);
    EXPECT_EQ(ping.ReplyError(), ieOther);
}

} // namespace
