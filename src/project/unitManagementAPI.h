#pragma once

#include "config/unitOptionsList.h"
#include "support/unitMainThread.h"

#include <cstdint>
#include <string>

namespace wardlark
{

class THTTPBackendInfo;
class TProject;

// The JSON API of the embedded web server, under "/api/v1/", over the management layer:
//
//   GET    /api/v1/status                      the program's state
//   GET    /api/v1/monitors                    every monitor (no options)
//   POST   /api/v1/monitors                    adds one monitor (an object) or several (an array,
//                                              all or none); 201
//   GET    /api/v1/monitors/{uin or name}      one monitor with its options
//   PUT    /api/v1/monitors/{uin or name}      replaces its settings (the type's options are
//                                              rebuilt from the body; passwords not given kept)
//   PATCH  /api/v1/monitors/{uin or name}      changes the fields given
//   DELETE /api/v1/monitors/{uin or name}      removes it
//   POST   /api/v1/monitors/{id}/enable, /disable, /check
//   GET    /api/v1/failures?limit=N            the failures of this run, newest first
//   GET    /api/v1/statistics?from=&to=&monitor=
//                                              statistics summaries for a period (local
//                                              "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM[:SS]"; the last
//                                              24 hours by default)
//
// The path segment {uin or name} is percent-decoded. Answers are JSON; errors are
// {"error": "..."} with 400 (bad JSON, unknown field, a refused setting), 403 (the API is off),
// 404 (no such route or monitor), 405 (method; with "Allow"), 409 (duplicate name or UIN,
// ambiguous name, a disabled monitor to check), 413 (body over kApiMaxBody) or 500.
//
// The API is on only while the settings hold a user and a password for remote viewing
// ("WebServer User", "WebServer Password"); whoever answers for the credentials stands in front
// of every route of the server, so this handler only asks whether they are set.
//
// Thread safety: Handle runs on the server's connection threads, several at once; JSON is read
// and written there, and each operation runs on the main thread while the connection waits.
class TManagementAPI
{
public:
    TManagementAPI(IMainThreadDispatcher& dispatcher, TProject& project, TOptionsList& globalOptions);

    static constexpr int64_t kApiMaxBody = 1048576;

    // True for a request target of the API ("/api/" and below).
    static bool IsApiPath(const std::string& url);
    // The JSON body of an answer the server gives itself to an API request (400, 413, 501).
    static std::string RefusalBody(int statusCode, const std::string& url);
    // True when a user and a password are set. Main thread.
    static bool Configured(const TOptionsList& globalOptions);

    void Handle(THTTPBackendInfo& info);
    // Releases the requests waiting for the main thread (they end with 503) and refuses later
    // ones; called on the main thread before the server stops.
    void Cancel() { caller_.Cancel(); }

private:
    TMainThreadCaller caller_;
    TProject& project_;
    TOptionsList& globalOptions_;
};

} // namespace wardlark
