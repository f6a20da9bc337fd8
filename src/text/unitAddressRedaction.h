#pragma once

#include <string>
#include <string_view>

namespace wardlark
{

// Addresses as pages and reports may show them. A monitor's address, host, options and check
// log may hold the credentials it logs in with ("http://user:password@host/", a token in the
// query); whoever can read a page must not learn them.
//
// RedactAddresses returns `text` with every address in it made safe to show:
//   - the userinfo of every URL is removed ("scheme://user:password@host/p" becomes
//     "scheme://host/p"), wherever in the text the URL stands;
//   - a word of the form "user:password@host" loses the part up to its last "@";
//   - the value of every query parameter of a URL whose name looks like a secret
//     (IsSecretParameterName) becomes "***" (an empty value stays empty).
// Words are separated by white space and the characters " ' < > ` |. Every other byte is kept
// as it is, so a text without an address comes back unchanged. Never raises beyond
// std::bad_alloc; safe to call from any thread.
std::string RedactAddresses(std::string_view text);

// True when a query parameter of this name (after URL decoding, in any case) usually carries a
// secret: it contains "pass", "pwd", "token", "secret", "auth", "key", "sig", "sess", "cred",
// "cookie" or "otp".
bool IsSecretParameterName(std::string_view name);

// The text shown instead of a secret value.
inline constexpr std::string_view kRedactedValue = "***";

} // namespace wardlark
