// Fuzzes what a client of the JSON API controls: the method, the path and the body of a request
// to the management API, served by the real handler over a real project (without monitoring) in
// a scratch data folder. The first byte chooses the method, the bytes up to the first NUL the
// path below "/api/v1/", the rest is the body. Nothing may crash, hang or leak; every answer is
// valid JSON with one of the API's status codes, an error answer has an "error" text, and no
// answer shows a password.
#include "config/unitGlobalSettings.h"
#include "config/unitOptionsList.h"
#include "project/unitManagementAPI.h"
#include "project/unitManagementJson.h"
#include "project/unitProject.h"
#include "server/unitHTTPRequest.h"
#include "support/unitMainThread.h"
#include "support/unitTextRoutines.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{

using namespace wardlark;

struct TFixture
{
    TFixture()
    {
        char pattern[] = "/tmp/wardlark-fuzz-XXXXXX";
        folder = std::string(mkdtemp(pattern)) + "/";
        globals.WriteString(gs::kWebServerUser, "admin");
        globals.WriteString(gs::kWebServerPassword, "c2VjcmV0");
        project = std::make_unique<TProject>(loop, folder, globals, "", "", true);
        api = std::make_unique<TManagementAPI>(loop, *project, globals);
    }

    std::string folder;
    THeadlessLoop loop; // this thread is its main thread: the handler's calls run at once
    TOptionsList globals;
    std::unique_ptr<TProject> project;
    std::unique_ptr<TManagementAPI> api;
};

TFixture& Fixture()
{
    static TFixture fixture;
    return fixture;
}

void CheckNoSecret(const TJson& monitor)
{
    for (const char* list : {"options", "general"})
        if (monitor.contains(list))
            for (const auto& [key, value] : monitor[list].items())
                if (SameText(key, "Pass") || SameText(key, "ProxyPass") || SameText(key, "SMTPPass"))
                    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const char* const kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t nul = input.find('\0');
    const std::string path = input.substr(0, nul);
    const std::string body = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    // The editor's check of a saved content file creates its folder; the fuzzer must not
    // scatter folders over the disk, so such requests are left out (after JSON's escapes).
    TJson parsed;
    std::string error;
    if (ParseJsonRequest(body, parsed, error) && LowerCase(DumpJson(parsed)).find("savecontent") != std::string::npos)
        return 0;

    TFixture& fixture = Fixture();
    // A bounded project: the list starts again once it has grown.
    if (fixture.project->Monitors().Count() > 64)
        while (fixture.project->Monitors().Count() > 0)
            fixture.project->RemoveMonitor(fixture.project->Monitors().Monitor(0));

    THTTPBackendInfo info;
    info.Method = kMethods[data[0] % 5];
    info.URL = "/api/v1/" + path;
    DecodeQuery(info.URL, info.Query);
    info.RequestBody().WriteBuffer(body.data(), static_cast<int32_t>(body.size()));
    info.RequestBody().Seek(0, soBeginning);
    fixture.api->Handle(info);

    const int status = info.StatusCode;
    if (status != 200 && status != 201 && status != 400 && status != 404 && status != 405 && status != 409 &&
        status != 413)
        std::abort();
    TJson answer;
    if (!ParseJsonRequest(info.ResponseBody().AsString(), answer, error) || !answer.is_object())
        std::abort();
    if (status >= 400 && (!answer.contains("error") || !answer["error"].is_string()))
        std::abort();
    CheckNoSecret(answer);
    if (answer.contains("monitors") && answer["monitors"].is_array())
        for (const TJson& monitor : answer["monitors"])
            CheckNoSecret(monitor);
    return 0;
}
