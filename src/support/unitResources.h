#pragma once

#include <span>
#include <string>
#include <string_view>

namespace wardlark
{

// One text compiled into the program: the build turns every resources/strings/<NAME>.tml file
// into the resource NAME, with CR LF line ends and no line end after the last line.
struct TEmbeddedResource
{
    std::string_view Name;
    std::string_view Text;
};

// Every built-in text, in the order of their names. The table is generated at build time.
std::span<const TEmbeddedResource> EmbeddedResources();

// The built-in text named `name` (for example "STR_FAILURE_MAIL_TML"), compared exactly. The
// texts are loaded once; the reference stays valid for the life of the process. Throws
// EWardlarkError "Resource "<name>" not found." for an unknown name. Safe to call from any
// thread.
const std::string& ResourceString(std::string_view name);

} // namespace wardlark
