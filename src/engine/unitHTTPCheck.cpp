/*
 * Runs an HTTP or HTTPS check for one monitor. RunHTTPCheck loads the HTTP options into the
 * worker's current options, rejects incomplete settings, then hands a client to RunRequests.
 * RunRequests sends one request per round, following 301 and 302 redirects while its budget lasts.
 * A 200 response goes to AcceptPage, which tests the final URL, saves the body if asked and passes
 * it to ValidateContent. Every other result ends as an outcome on the worker, so each path leaves
 * exactly one verdict.
 */
#include "engine/unitHTTPCheck.h"

#include "config/unitMonitorOptions.h"
#include "config/unitOptionsList.h"
#include "engine/unitContentValidation.h"
#include "engine/unitMonitorThread.h"
#include "net/unitHTTP.h"
#include "net/unitURL.h"
#include "support/unitKeypoint.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "text/unitAddressRedaction.h"

#include <cstdio>
#include <exception>
#include <string_view>

namespace wardlark
{
namespace
{

constexpr uint32_t kKeypointNoURL = 0x51A0C330;
constexpr int kCodeException = -1;
// Sent as the user agent on every request of the check, redirects included.
constexpr std::string_view kCheckUserAgent = "Mozilla/4.0 (compatible)";

std::string HTTPErrorText(int code)
{
    // For example, code 404 gives "HTTP error 404: " followed by the client's status text for 404.
    return "HTTP error " + std::to_string(code) + ": " + HTTPStatusText(code);
}

// A failed status: the outcome and every response header line as debug lines.
void ReportHTTPError(TMonitorThread& worker, const THTTPClient& client)
{
    // The header lines follow as debug lines at indent 2, so the log shows what the server
    // answered.
    worker.SetOutcome(HTTPErrorText(client.ResultCode()), lkError, 0);
    for (const std::string& line : client.Headers)
        worker.AddLogLine(line, lkDebug, 2);
}

// The value of the first "Location:" header line.
std::string LocationOf(const THTTPClient& client)
{
    // Only the first matching line counts, and it must read "Location: " with exactly one space,
    // compared ignoring case; "Location:x" is not found.
    for (const std::string& line : client.Headers)
        if (line.size() >= 10 && UpperCase(std::string_view(line).substr(0, 10)) == "LOCATION: ")
            return Trim(std::string_view(line).substr(10));
    return {};
}

// The request body of one round; false when the check has ended.
bool PrepareBody(TMonitorThread& worker, THTTPClient& client, const TOptionsList& options)
{
    client.MimeType = "application/x-www-form-urlencoded";
    TMemoryStream& body = client.Document();
    // Any mode other than "File", compared ignoring case, sends the configured text as the body.
    if (!SameText(options.ReadString(mo::kPostDataMode), "File"))
    {
        const std::string text = options.ReadString(mo::kPostDataText);
        body.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
        return true;
    }
    const std::string file = options.ReadString(mo::kPostDataFile);
    worker.AddLogLine("Loading POST data from file (" + file + ")", lkInfo, 0);
    // A file that cannot be loaded becomes a warning outcome and ends the check, rather than
    // sending the request without its body.
    try
    {
        body.LoadFromFile(file, 1, 100);
    }
    catch (const std::exception& error)
    {
        worker.SetOutcome(error.what(), lkWarning, 0);
        return false;
    }
    worker.AddLogLine(std::to_string(body.Size()) + " bytes successfully loaded.", lkInfo, 2);
    return true;
}

// Handles a 200 response: the final-URL test, the size line, saving and content validation.
void AcceptPage(TMonitorThread& worker, THTTPClient& client, const TOptionsList& options, const std::string& url)
{
    // Compares the URL of the last request as an exact string, so a final URL that differs only in
    // case or by a trailing slash fails.
    if (options.ReadBool(mo::kAllowRedirects) && options.ReadBool(mo::kCheckFinalURL) &&
        url != options.ReadString(mo::kFinalRedirectedURL))
    {
        worker.SetOutcome("Redirect URL doesn't match the specified string.", lkError, 0);
        return;
    }
    TMemoryStream& body = client.Document();
    worker.SetOutcome(std::to_string(body.Size()) + " bytes successfully downloaded.", lkInfo, 0);
    // The client was built with kCheckBodyLimit, so a larger page is reported as cut rather than
    // failing the check.
    if (client.MaxSizeExceeded())
        worker.AddLogLine("The content was cut at " + std::to_string(kCheckBodyLimit) + " bytes.", lkWarning, 2);
    if (options.ReadBool(mo::kSaveContent))
    {
        const std::string file = options.ReadString(mo::kContentFilename);
        worker.AddLogLine("Saving the content to " + file, lkInfo, 0);
        try
        {
            // A failed save is only logged; the content is still validated below.
            body.SaveToFile(file, 1, 100);
        }
        catch (const std::exception& error)
        {
            worker.AddLogLine(error.what(), lkWarning, 2);
        }
    }
    // An empty body may have no memory, so the view then points at an empty literal instead of
    // null.
    const char* data = reinterpret_cast<const char*>(body.Memory());
    ValidateContent(worker, std::string_view(data == nullptr ? "" : data, static_cast<size_t>(body.Size())));
}

// False when a configuration mistake ended the check.
bool CheckConfiguration(TMonitorThread& worker, const TOptionsList& options)
{
    // The checks run in this order before any connection is made; the first one that fails sets
    // the outcome.
    if (Trim(options.ReadString(mo::kURL)).empty())
    {
        worker.SetOutcome("URL is not specified.", lkWarning, 0);
        AddKeypoint(kKeypointNoURL, kCodeException);
        return false;
    }
    if (options.ReadBool(mo::kAllowRedirects) && options.ReadBool(mo::kCheckFinalURL) &&
        Trim(options.ReadString(mo::kFinalRedirectedURL)).empty())
    {
        worker.SetOutcome("Redirect URL is not specified.", lkWarning, 0);
        return false;
    }
    if (SameText(options.ReadString(mo::kRequestType), "POST") &&
        SameText(options.ReadString(mo::kPostDataMode), "File") && !FileExists(options.ReadString(mo::kPostDataFile)))
    {
        worker.SetOutcome("POST data file not exists (" + options.ReadString(mo::kPostDataFile) + ")", lkWarning, 0);
        return false;
    }
    return true;
}

void RunRequests(TMonitorThread& worker, THTTPClient& client, const TOptionsList& options)
{
    // The budget counts redirects that may be followed: with 2, the first and second redirects
    // drop it to 1 and 0 and are followed, and a third drops it to -1 and ends the check.
    int budget = options.ReadBool(mo::kAllowRedirects) ? options.ReadInteger(mo::kMaxRedirectsCount, 1) : 0;
    THTTPProxy proxy = DefaultProxy(worker);
    // "Custom" replaces all four fields of the worker's default proxy, empty ones included.
    if (SameText(options.ReadString(mo::kProxyMode), "Custom"))
        proxy = {options.ReadString(mo::kProxyHost), options.ReadString(mo::kProxyPort),
                 options.ReadString(mo::kProxyUser), options.ReadPassword(mo::kProxyPass)};
    std::string method = Trim(options.ReadString(mo::kRequestType));
    if (method.empty())
        method = "GET";
    const bool post = SameText(method, "POST");
    const bool useSSL = options.ReadBool(mo::kUseSSL);
    // Certificate verification is only asked for on a secure connection.
    const bool verify = useSSL && VerifiesCertificate(worker, options);
    std::string url = options.ReadString(mo::kURL);

    for (;;)
    {
        // Each round sets the client up again before its request, and a POST prepares its body
        // again for the new URL.
        SetUpClient(client, worker.Monitor().Timeout, std::string(kCheckUserAgent), proxy);
        client.FullSSL = useSSL;
        client.AutoSSL = false;
        client.VerifyCertificate = verify;
        if (post && !PrepareBody(worker, client, options))
            return;

        worker.AddLogLine("Downloading " + RedactAddresses(url), lkInfo, 0);
        if (useSSL)
        {
            worker.AddLogLine("Using secure connection on port " + options.ReadString(mo::kPort) + ".", lkInfo, 2);
            if (verify)
                worker.AddLogLine("Verifying the server's certificate.", lkInfo, 2);
        }
        LogProxy(worker, proxy);

        if (!client.SendRequest(method, url))
        {
            ReportNoResponse(worker, client);
            return;
        }
        const int code = client.ResultCode();
        // Only 301 and 302 are followed; any other status, including other redirects, is reported
        // below as an HTTP error.
        if (code == 301 || code == 302)
        {
            if (!options.ReadBool(mo::kAllowRedirects))
            {
                ReportHTTPError(worker, client);
                return;
            }
            if (--budget < 0)
            {
                worker.SetOutcome("Maximum redirects count reached.", lkError, 0);
                return;
            }
            // A relative Location is resolved against the URL that was just requested.
            const std::string target = ResolveUrl(url, LocationOf(client));
            if (target.empty())
            {
                // An empty target ends the check with an info outcome, not an error.
                worker.SetOutcome("Redirect to an empty URL found.", lkInfo, 0);
                return;
            }
            worker.AddLogLine("Redirecting to " + RedactAddresses(target), lkInfo, 0);
            url = target;
            continue;
        }
        if (code == 200)
            AcceptPage(worker, client, options, url);
        else
            ReportHTTPError(worker, client);
        return;
    }
}

} // namespace

THTTPProxy DefaultProxy(const TMonitorThread& worker)
{
    return {worker.ProxyHost(), worker.ProxyPort(), worker.ProxyUser(), worker.ProxyPassword()};
}

void LogProxy(TMonitorThread& worker, const THTTPProxy& proxy)
{
    // Without a proxy host nothing is logged, matching a request sent without a proxy.
    if (proxy.Host.empty())
        return;
    worker.AddLogLine("Using HTTP proxy:", lkInfo, 2);
    worker.AddLogLine("Host: " + proxy.Host, lkInfo, 4);
    worker.AddLogLine("Port: " + proxy.Port, lkInfo, 4);
    worker.AddLogLine("Username: " + proxy.User, lkInfo, 4);
    // The password is only logged masked.
    worker.AddLogLine("Password: " + MaskPassword(proxy.Password), lkInfo, 4);
}

void SetUpClient(THTTPClient& client, int timeoutMs, const std::string& userAgent, const THTTPProxy& proxy)
{
    client.Reset(false);
    client.Timeout = timeoutMs;
    client.UserAgent = userAgent;
    client.ProxyHost = proxy.Host;
    client.ProxyPort = proxy.Port;
    client.ProxyUser = proxy.User;
    client.ProxyPass = proxy.Password;
}

void ReportNoResponse(TMonitorThread& worker, THTTPClient& client)
{
    // The client knows why the request failed: a socket error, or one of its own limits (a
    // line or header block too long), which leaves the socket without an error.
    if (worker.AbortRequested())
        worker.SetOutcome("Aborted by the user.", lkError, 0);
    else if (client.LastError() != 0)
    {
        char prefix[48];
        std::snprintf(prefix, sizeof prefix, "Socket error %d: ", client.LastError());
        worker.SetOutcome(prefix + client.LastErrorDesc(), lkError, 0);
    }
    else
    {
        worker.SetOutcome("Unknown download error.", lkError, 0);
        if (!client.ResultString().empty())
            worker.AddLogLine(client.ResultString(), lkDebug, 2);
    }
}

void RunHTTPCheck(TMonitorThread& worker)
{
    TOptionsList& options = worker.CurrentOptions();
    // ValidateContent reads the same current options later, so these must be loaded before the
    // request runs.
    options.SetText(worker.Monitor().TypeOptions[mtHTTP]);
    if (!CheckConfiguration(worker, options))
        return;
    try
    {
        // The abort token lets a user abort end a request that is still waiting.
        THTTPClient client(0, kCheckBodyLimit);
        client.SetAbortToken(&worker.AbortToken());
        RunRequests(worker, client, options);
    }
    catch (const std::exception& error)
    {
        // Any std::exception from the requests becomes an error outcome; other exceptions
        // propagate to the caller.
        worker.SetOutcome(error.what(), lkError, 0);
    }
}

} // namespace wardlark
