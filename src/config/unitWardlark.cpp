/*
 * Gives each monitor type its fixed texts, makes monitor identities, and streams, copies and
 * resets monitor records through one field list. A monitor's ID and Name go through TNamedObject
 * first; every other field follows in the order of kFields, so that order is the record's stream
 * format. Fields fall into a configuration group and a status group, so CopyConfiguration,
 * ResetStatus and CopyStatus each touch one part while Clear and Assign take both. Per-type option
 * texts become TOptionsList objects only when asked for, and are stored back as text.
 */
#include "config/unitWardlark.h"

#include "config/unitRecordFields.h"
#include "support/unitCrc32.h"
#include "support/unitRandom.h"

#include <cstdio>
#include <ctime>

namespace wardlark
{

namespace
{

// The fixed texts of one monitor type: dialog caption, log name, protocol name and summary flag
// name.
struct TTypeTexts
{
    const char* caption;
    const char* logName;
    const char* protocol;
    const char* summaryFlag;
};

// Row i belongs to monitor type i, so the rows must stay in the order of the type numbers.
constexpr TTypeTexts kTypeTexts[kMonitorTypeCount] = {
    {"Add Ping Monitor", "ICMP", "ICMP", "PingSummary"},
    {"Add HTTP Monitor", "HTTP", "HTTP", "HTTPSummary"},
    {"Add FTP Monitor", "FTP", "FTP", "FTPSummary"},
    {"Add POP3 Monitor", "POP3", "POP3", "POPSummary"},
    {"Add IMAP Monitor", "IMAP", "IMAP", "IMAPSummary"},
    {"Add SMTP Monitor", "SMTP", "SMTP", "SMTPSummary"},
    {"Add Telnet Monitor", "Telnet", "Telnet", "TelnetSummary"},
    {"Add SFTP Monitor", "SFTP", "SFTP", "SFTPSummary"},
    {"Add Custom Monitor", "TCP", "Custom", "CustomSummary"},
    {"Add Console Monitor", "Console", "Console", "ConsoleSummary"},
    {"Add Agent Monitor", "Agent", "Agent", "AgentSummary"},
};

// Null for a type outside 0..kMonitorTypeCount-1; each caller below picks its own fallback.
const TTypeTexts* TextsOf(int type)
{
    return type >= 0 && type < kMonitorTypeCount ? &kTypeTexts[type] : nullptr;
}

} // namespace

std::string MonitorTypeCaption(int type)
{
    const TTypeTexts* texts = TextsOf(type);
    return texts != nullptr ? texts->caption : "";
}

// Unlike the caption and summary flag, which fall back to the empty text, an unknown type is
// logged as "Unknown".
std::string MonitorTypeLogName(int type)
{
    const TTypeTexts* texts = TextsOf(type);
    return texts != nullptr ? texts->logName : "Unknown";
}

std::string MonitorTypeProtocol(int type)
{
    const TTypeTexts* texts = TextsOf(type);
    return texts != nullptr ? texts->protocol : "Unknown";
}

std::string MonitorTypeSummaryFlag(int type)
{
    const TTypeTexts* texts = TextsOf(type);
    return texts != nullptr ? texts->summaryFlag : "";
}

// Both Internet failure states share one text; any other status value gives the empty text.
std::string MonitorStatusText(int status)
{
    switch (status)
    {
    case msNotChecked:
        return "Not checked yet";
    case msOK:
        return "OK";
    case msConfigError:
        return "Configuration error";
    case msFailure:
        return "Failure";
    case msInetFailure:
    case msInetFailureQuiet:
        return "Internet connection failure";
    default:
        return "";
    }
}

// The UIN is built from the local year, month and day plus a random part, all in upper-case
// hexadecimal.
std::string NewMonitorUIN()
{
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[32];
    // The year part is the year modulo 1000 in at least three digits, the month is always one
    // digit (1..C), the day two digits, and the random part (0..0xFFFFE) four or five digits, so a
    // UIN is 10 or 11 characters long.
    std::snprintf(text, sizeof text, "%03X%X%02X%04X", static_cast<unsigned>((local.tm_year + 1900) % 1000),
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                  static_cast<unsigned>(RandomBelow(0xFFFFF)));
    return text;
}

// The ID is the CRC-32 of the UIN read as signed, so a CRC of 0x80000000 or above gives a negative
// ID.
int32_t MonitorIDOf(const std::string& uin)
{
    return static_cast<int32_t>(Crc32(uin));
}

// --- TWardlark -----------------------------------------------------------------------------

namespace
{

// Field groups: what CopyConfiguration copies and what ResetStatus and CopyStatus touch.
constexpr unsigned kConfiguration = kDefaultFieldGroup;
// A bit apart from kConfiguration; the fields that name no group in kFields are configuration.
constexpr unsigned kStatus = 2;

// The stream order after ID and Name.
// clang-format off
constexpr TRecordFields kFields{
    fields::Integer(&TWardlark::Type),
    fields::Integer(&TWardlark::Enabled),
    fields::Integer(&TWardlark::InProgress, kStatus),
    fields::WideText(&TWardlark::DisplayName),
    fields::WideText(&TWardlark::Description),
    fields::Text(&TWardlark::Reserved1),
    fields::Text(&TWardlark::DisplayHost),
    fields::Integer(&TWardlark::DisplayPort),
    fields::Text(&TWardlark::DisplayAddress),
    fields::Integer(&TWardlark::Interval),
    fields::Integer(&TWardlark::Timeout),
    fields::Double(&TWardlark::ReservedDouble),
    fields::Integer(&TWardlark::ReservedIntegers),
    fields::Integer(&TWardlark::AlertState, kStatus),
    fields::Integer(&TWardlark::LastCheckTick, kStatus),
    fields::Text(&TWardlark::LastCheckLog, kStatus),
    fields::Integer(&TWardlark::ResponseTime, kStatus),
    fields::Text(&TWardlark::Reason, kStatus),
    fields::Integer(&TWardlark::Status, kStatus),
    fields::Text(&TWardlark::TypeOptions),
    fields::Text(&TWardlark::SpareOptions),
    fields::Text(&TWardlark::GeneralOptions),
};
// clang-format on

} // namespace

TWardlark::TWardlark() = default;

// Resets every group of kFields, status included, to a new monitor's values after the base fields.
void TWardlark::Clear()
{
    TNamedObject::Clear();
    kFields.Reset(*this);
}

// When `other` is not a TWardlark only the base fields are copied and this monitor's own fields
// keep their values.
void TWardlark::Assign(const TNamedObject& other)
{
    TNamedObject::Assign(other);
    if (const auto* monitor = dynamic_cast<const TWardlark*>(&other))
        kFields.Copy(*this, *monitor);
}

// Status fields (InProgress, AlertState, the last check's tick, log, response time, reason and
// status) are left as they are.
void TWardlark::CopyConfiguration(const TWardlark& other)
{
    CopyNamedFields(other);
    kFields.Copy(*this, other, kConfiguration);
}

// Touches only the status group; configuration and the base fields are kept.
void TWardlark::ResetStatus()
{
    kFields.Reset(*this, kStatus);
}

void TWardlark::CopyStatus(const TWardlark& other)
{
    kFields.Copy(*this, other, kStatus);
    // A copy into a grown buffer keeps its spare room; every monitor of a long list holds a
    // check log for the whole run, so it keeps just what the log needs.
    LastCheckLog.shrink_to_fit();
}

// The name is set first because the ID is derived from it.
void TWardlark::AssignNewIdentity()
{
    Name = NewMonitorUIN();
    ID = MonitorIDOf(Name);
}

// Must add up the same fields that SaveToStream writes, in the same way.
int64_t TWardlark::StreamSize() const
{
    return TNamedObject::StreamSize() + kFields.Size(*this);
}

// Base fields first, then kFields in list order; reordering kFields changes the stored format.
void TWardlark::SaveToStream(TStream& stream) const
{
    TNamedObject::SaveToStream(stream);
    kFields.Write(stream, *this);
}

// A short or mistyped value throws from kFields.Read, leaving the fields read before it changed.
void TWardlark::LoadFromStream(TStream& stream)
{
    TNamedObject::LoadFromStream(stream);
    kFields.Read(stream, *this);
}

// TypeOptions holds one option text per type; a Type outside the range gives an empty list.
TOptionsList TWardlark::TypeOptionList() const
{
    TOptionsList options;
    if (Type >= 0 && Type < kMonitorTypeCount)
        options.SetText(TypeOptions[static_cast<size_t>(Type)]);
    return options;
}

// A Type outside the range leaves every stored text unchanged.
void TWardlark::SetTypeOptionList(const TOptionsList& options)
{
    if (Type >= 0 && Type < kMonitorTypeCount)
        TypeOptions[static_cast<size_t>(Type)] = options.Text();
}

TOptionsList TWardlark::GeneralOptionList() const
{
    TOptionsList options;
    options.SetText(GeneralOptions);
    return options;
}

void TWardlark::SetGeneralOptionList(const TOptionsList& options)
{
    GeneralOptions = options.Text();
}

// --- TWardlarkList -------------------------------------------------------------------------

int TWardlarkList::LoadFromStream(TStream& stream, int count)
{
    return ReadRecords(stream, count);
}

// The item factory of the list: each created item is a default-constructed TWardlark.
std::unique_ptr<TNamedObject> TWardlarkList::CreateItem() const
{
    return std::make_unique<TWardlark>();
}

} // namespace wardlark
