#pragma once

#include <string_view>

namespace wardlark
{

// The keys of the mail server, the addresses and the launched programs. The global settings
// hold them, and a monitor's general list holds the same keys to override them (see gs:: and
// mo::, which take them from here).
namespace ak
{
inline constexpr std::string_view kSMTPHost = "SMTPHost";
inline constexpr std::string_view kSMTPPort = "SMTPPort";
inline constexpr std::string_view kSMTPUser = "SMTPUser";
inline constexpr std::string_view kSMTPPass = "SMTPPass"; // scrambled
inline constexpr std::string_view kSMTPSSL = "SMTPSSL";
inline constexpr std::string_view kShortMessage = "Short Message";
inline constexpr std::string_view kRecipient = "Recipient";
inline constexpr std::string_view kSender = "Sender";
inline constexpr std::string_view kLaunchOnFailure = "LOF";
inline constexpr std::string_view kLaunchOnFailureFilename = "LOF Filename";
inline constexpr std::string_view kLaunchOnRestore = "LOR";
inline constexpr std::string_view kLaunchOnRestoreFilename = "LOR Filename";
} // namespace ak

} // namespace wardlark
