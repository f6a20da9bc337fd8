#pragma once

#include <cstdlib>
#include <string>

#include "testFixtures.h"

namespace wardlark::test
{

// A throwaway certificate authority and a server certificate it signed for 127.0.0.1 (as its
// IP address and common name), made with the openssl tool in `folder`: "ca.pem", "server.pem"
// and "server.key" (plus "other.key", a key of no certificate). False when the tool is missing
// or failed.
inline bool MakeTestCertificates(const std::string& folder)
{
    const std::string f = "'" + folder + "'";
    const std::string command =
        "cd " + f +
        " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key"
        " -out ca.pem -days 2 -subj /CN=Wardlark-Test-CA"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key"
        " -out server.csr -subj /CN=127.0.0.1"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
        " -extfile san.ext"
        " && openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:prime256v1 -out other.key"
        " && chmod 600 server.key other.key ca.key";
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

inline bool OpensslInstalled()
{
    return std::system("openssl version >/dev/null 2>&1") == 0;
}

} // namespace wardlark::test
