#pragma once

#include "config/unitAlertKeys.h"
#include "config/unitOptionsList.h"

#include <string>
#include <string_view>

namespace wardlark
{

// Keys of the global settings ("config.dat"), with the values readers use when a key is
// missing. Keys are compared without regard to case.
namespace gs
{
inline constexpr std::string_view kSkin = "Skin";
inline constexpr std::string_view kIconsSet = "IconsSet";
inline constexpr std::string_view kShowHints = "Show Hints";
inline constexpr std::string_view kCloseToTray = "Close To Tray";
inline constexpr std::string_view kDisableSkins = "DisableSkins";
inline constexpr std::string_view kShowFiltersPanel = "ShowFiltersPanel";
inline constexpr std::string_view kExtendedBorders = "ExtendedBorders";
inline constexpr std::string_view kMinimizeOnStartup = "Minimize On Startup";
inline constexpr std::string_view kQuickHide = "QuickHide";
inline constexpr std::string_view kFormLayout = "Form Layout";
inline constexpr std::string_view kTreeLayout = "Tree Layout";
inline constexpr std::string_view kRepoLayout = "Repo Layout";
inline constexpr std::string_view kCtrlLayout = "Ctrl Layout";
inline constexpr std::string_view kClientHeight = "CleintHeight";
inline constexpr std::string_view kClientWidth = "CleintWidth";
inline constexpr std::string_view kSummaryReportDir = "Summary Report Dir";
inline constexpr std::string_view kUseProxy = "UseProxy";
inline constexpr std::string_view kProxyHost = "ProxyHost";
inline constexpr std::string_view kProxyPort = "ProxyPort";
inline constexpr std::string_view kProxyUser = "ProxyUser";
inline constexpr std::string_view kProxyPass = "ProxyPass"; // scrambled
inline constexpr std::string_view kUpServers = "UpServers";
inline constexpr std::string_view kICFOverride = "ICFOverride";
inline constexpr std::string_view kICFInterval = "ICFInterval"; // seconds
inline constexpr std::string_view kICFAlerts = "ICFAlerts";
inline constexpr std::string_view kSoundDefault = "Sound_Default";
// "TRUE": checks over TLS verify the server's certificate unless the monitor says otherwise
// (its own "VerifyCertificate"). Missing: no verification, as monitored services often use
// self-signed certificates.
inline constexpr std::string_view kVerifyCertificates = "VerifyCertificates";
// The most checks that run at once (worker threads); due monitors beyond it wait in order.
inline constexpr std::string_view kMaxWorkers = "MaxWorkers";
using ak::kLaunchOnFailure;
using ak::kLaunchOnFailureFilename;
using ak::kLaunchOnRestore;
using ak::kLaunchOnRestoreFilename;
using ak::kRecipient;
using ak::kSender;
using ak::kShortMessage;
using ak::kSMTPHost;
using ak::kSMTPPass;
using ak::kSMTPPort;
using ak::kSMTPSSL;
using ak::kSMTPUser;
inline constexpr std::string_view kEnableLogging = "Enable Logging";
inline constexpr std::string_view kLogFilename = "Log Filename";
inline constexpr std::string_view kFailureLogTemplate = "Failure Log Template";
inline constexpr std::string_view kSuccessLogTemplate = "Success Log Template";
inline constexpr std::string_view kLogOnlyRestores = "Log Only Restores";
inline constexpr std::string_view kWebServer = "WebServer";
inline constexpr std::string_view kWebServerPort = "WebServer Port";
// Remote viewing behind Basic authentication: with a user set, every request must carry this
// user and the password (scrambled like "ProxyPass"); without one the pages ask for no login.
inline constexpr std::string_view kWebServerUser = "WebServer User";
inline constexpr std::string_view kWebServerPassword = "WebServer Password"; // scrambled
// The interface remote viewing listens on: an IPv4 or IPv6 address or a host name; empty
// listens on every interface. The command line's "--web-bind" takes precedence.
inline constexpr std::string_view kWebServerBind = "WebServer Bind";
// "TRUE": remote viewing speaks HTTPS with the certificate chain and key of these PEM files
// (relative names are taken from the data folder).
inline constexpr std::string_view kWebServerTLS = "WebServer TLS";
inline constexpr std::string_view kWebServerCertificate = "WebServer Certificate";
inline constexpr std::string_view kWebServerKey = "WebServer Key";
inline constexpr std::string_view kStatisReports = "StatisReports";
inline constexpr std::string_view kStatisReportsFolder = "StatisReports Folder";
inline constexpr std::string_view kStatisReportsInterval = "StatisReports Interval"; // seconds
inline constexpr std::string_view kCheckForUpdates = "Check For Updates";
inline constexpr std::string_view kOnUpdateAction = "On Update Action";
inline constexpr std::string_view kUpdateOptional = "Update Optional";

inline constexpr int kDefaultICFInterval = 60;
inline constexpr int kDefaultWebServerPort = 50080;
inline constexpr int kDefaultStatisReportsInterval = 600;
inline constexpr int kDefaultMaxWorkers = 512;
inline constexpr int kMaxMaxWorkers = 4096;
inline constexpr std::string_view kDefaultCtrlLayout = "350|220";
} // namespace gs

// The process-wide settings list. It belongs to the main thread; other threads get copies.
TOptionsList& GlobalOptions();

// Loads `dataFolder` + "config.dat" into GlobalOptions(): the list is cleared, the file read
// (20 attempts, 50 ms apart) and checked against its ".crc" companion; on a mismatch the
// ".bkp" copy is loaded instead. Then the keys set at load ("Skin", "IconsSet",
// "Show Hints", "Close To Tray", "DisableSkins", "ShowFiltersPanel", "Check For Updates")
// are written with their defaults when missing or empty. Errors record a keypoint and keep
// what was loaded. Main thread only.
void LoadGlobalSettings(const std::string& dataFolder);
// The same on any list, for tests and tools.
void LoadSettingsFile(TOptionsList& options, const std::string& path);

// Writes GlobalOptions() to `dataFolder` + "config.dat" with its ".crc" and ".bkp"
// companions (each file replaced whole). Returns true when all three were written; errors
// record a keypoint. Main thread only.
bool SaveGlobalSettings(const std::string& dataFolder);
bool SaveSettingsFile(const TOptionsList& options, const std::string& path);

// The recheck interval after failures in seconds: "ICFInterval", or 60 when it is missing,
// not a number or below 1.
int ICFIntervalSeconds(const TOptionsList& options);
// "WebServer Port", or 50080 when missing or not a number.
int WebServerPort(const TOptionsList& options);
// "MaxWorkers", or 512 when missing, not a number or below 1; at most 4096.
int MaxWorkers(const TOptionsList& options);

} // namespace wardlark
