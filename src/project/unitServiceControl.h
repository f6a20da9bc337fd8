#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace wardlark
{

// The watchdog service that keeps the monitoring program running while nobody is logged on,
// and the operations the monitoring program needs on it: open (does it exist), query its
// state, create it with its registration, start, stop and delete it.
//
// Two back ends carry the operations:
//   - systemd: a system unit "WardlarkService.service" in the system unit folder, managed
//     through systemctl; used when systemd is the init system and this process may manage it
//     (it runs as root, or the unit exists already, so that its state can be read);
//   - built-in: a registration file, a detached start of the watchdog, its pid file (locked by
//     the watchdog while it runs), SIGTERM to stop; used everywhere else.
// The environment variable WARDLARK_SERVICE_BACKEND ("builtin" or "systemd") forces one, and
// WARDLARK_SERVICE_DIR moves the built-in back end's folder (tests run in a temporary one).
//
// Every operation reports failure by its result and a reason for the user; none throws.

inline constexpr const char* kServiceName = "WardlarkService";
inline constexpr const char* kServiceDisplayName = "Wardlark";
inline constexpr const char* kServiceProgramName = "WardlarkSvc";
inline constexpr const char* kMonitoringProgramName = "Wardlark";
// The switch the watchdog starts the monitoring program with.
inline constexpr const char* kServiceSwitch = "/service";

enum class TServiceState
{
    Missing,  // no such service
    Stopped,  // registered, not running (also: failed)
    Starting, // start pending
    Running,
    Stopping, // stop pending
};

// What a service is created with.
struct TServiceRegistration
{
    std::string Name = kServiceName;
    std::string DisplayName = kServiceDisplayName;
    std::string ExecStart; // full path of the watchdog program
    std::string User;      // account the watchdog, and the program it starts, run as
};

class IServiceBackEnd
{
public:
    virtual ~IServiceBackEnd() = default;
    // "systemd" or "built-in", for messages.
    virtual std::string Name() const = 0;
    virtual TServiceState State() = 0;
    bool Exists() { return State() != TServiceState::Missing; }
    // Each returns false with the reason in `why` when the operation did not happen.
    virtual bool Create(const TServiceRegistration& registration, std::string& why) = 0;
    // Starting a running service, and stopping a stopped one, succeed without doing anything.
    virtual bool Start(std::string& why) = 0;
    virtual bool Stop(std::string& why) = 0;
    // Deletes the registration (the caller stops the service first).
    virtual bool Delete(std::string& why) = 0;
};

// The built-in back end over `folder` (with or without "/"): "WardlarkService.service" holds
// the registration as Name=Value lines, "WardlarkService.pid" the watchdog's process
// identifier (the watchdog holds an exclusive lock on it while it runs, so a stale file never
// counts as running), "WardlarkService.lock" serialises the operations of several callers.
class TBuiltInServiceBackEnd : public IServiceBackEnd
{
public:
    explicit TBuiltInServiceBackEnd(std::string folder);

    std::string Name() const override { return "built-in"; }
    TServiceState State() override;
    bool Create(const TServiceRegistration& registration, std::string& why) override;
    bool Start(std::string& why) override;
    bool Stop(std::string& why) override;
    bool Delete(std::string& why) override;

    const std::string& Folder() const { return folder_; }
    std::string RegistrationFile() const;
    std::string PidFile() const;
    // The watchdog's process identifier while it runs, else 0.
    pid_t RunningPid() const;
    // The registration as stored; false when there is none or it cannot be read.
    bool ReadRegistration(TServiceRegistration& registration) const;

private:
    std::string folder_;
};

// The systemd back end: the unit file `<unitFolder>/WardlarkService.service`, managed through
// the program `systemctl` (a name on PATH or a path).
class TSystemdServiceBackEnd : public IServiceBackEnd
{
public:
    explicit TSystemdServiceBackEnd(std::string unitFolder = "/etc/systemd/system/",
                                    std::string systemctl = "systemctl");

    std::string Name() const override { return "systemd"; }
    TServiceState State() override;
    // Writes the unit, then daemon-reload and enable.
    bool Create(const TServiceRegistration& registration, std::string& why) override;
    bool Start(std::string& why) override;
    bool Stop(std::string& why) override;
    // Disables the unit, removes its file and reloads the daemon.
    bool Delete(std::string& why) override;

    std::string UnitFile() const;

private:
    // Runs systemctl with `arguments`; its first output line goes to `output`. False with the
    // reason in `why` when it could not run or ended with another status than 0.
    bool Systemctl(const std::vector<std::string>& arguments, std::string& output, std::string& why);

    std::string unitFolder_;
    std::string systemctl_;
};

// The unit text of the systemd back end. Throws std::invalid_argument when a value cannot be
// written into a unit (a line break or another control character, an empty program path).
std::string SystemdUnitText(const TServiceRegistration& registration);

// True when systemd runs as the init system.
bool SystemdIsInit();

// The built-in back end's folder: WARDLARK_SERVICE_DIR when set and absolute, else
// $XDG_CONFIG_HOME (or ~/.config) + "/corvex/service/"; empty without a home folder.
std::string BuiltInServiceFolder();

// The back end the operations use now (see above).
std::unique_ptr<IServiceBackEnd> OpenServiceBackEnd();

// True when the service exists and runs. Any failure gives false (and keypoint -1).
bool IsServiceRunning();

// Where and for whom SetRunAsService works; filled from the running program by default.
struct TServiceContext
{
    std::string ProgramPath;    // the monitoring program; the hand-over files go beside it
    std::string WatchdogPath;   // the watchdog program beside it
    std::string UserName;       // the installing user
    std::string UserDataFolder; // that user's application-data folder, with "/"
};

// The context of the running program. Run by root through sudo, the installing user is the
// one who called sudo (SUDO_USER), with the application-data folder of their home folder, so
// that the service does not monitor as root.
TServiceContext CurrentServiceContext();

// Switches the service on or off, silently: a failure records keypoint -1 and leaves
// everything as it was; `why` receives the reason for the interfaces that tell the user.
//   on: an existing service that is stopped is started; a missing one is created with the
//       watchdog beside the program, started, and then "<program>.usr" (the user name, no line
//       end) and "<program>.dir" (the user's application-data folder, with "/") are written
//       anew. The files are written only when the service was created.
//   off: an existing service is stopped and deleted; the hand-over files stay.
// Returns true when the service is in the asked state afterwards.
bool SetRunAsService(bool on, std::string* why = nullptr);
bool SetRunAsService(bool on, IServiceBackEnd& backEnd, const TServiceContext& context, std::string* why);

// Running processes of the program `name` started from `folder` (with "/") by this process's
// user: their name, lower-cased, matches the lower-cased `name` as a mask (MatchesMask; the
// kernel keeps 15 characters of a name, and so does the comparison) and their executable lies
// in `folder`. Processes of other users or other installations are not this program's
// instances: they have their own data folders. Zombies do not count.
std::vector<pid_t> FindProgramProcesses(const std::string& folder, const std::string& name);

// Number of running processes of the monitoring program of this installation and user, this
// process included when it is one.
int CountProgramProcesses();

} // namespace wardlark
