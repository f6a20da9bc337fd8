/*
 * Holds scheduled reports: how a TReport is stored, when it is due, and how its schedule and
 * delivery are shown as text and HTML. Clear, Assign, StreamSize, SaveToStream and LoadFromStream
 * all go through the one kFields table after the TNamedObject part. A new field therefore needs
 * only one entry, placed in stream order. IsDue joins the time-of-day test, the date test and
 * LastRunDay so that a report runs once per day number. TReportList adds typed access, FirstDue
 * for the scheduler and AssignFrom to copy a list deeply.
 */
#include "reports/unitReport.h"

#include "config/unitRecordFields.h"
#include "support/unitTextRoutines.h"

#include <cmath>

namespace wardlark
{

namespace
{

constexpr int64_t kMsPerDay = 86400000;

// Empty once bytes 0 to 32 are trimmed from both ends.
bool IsBlank(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    return true;
}

// The stream order after ID and Name.
// clang-format off
constexpr TRecordFields kFields{
    fields::Integer(&TReport::Enabled),
    fields::WideText(&TReport::Title),
    fields::Text(&TReport::ArchiveName),
    fields::Double(&TReport::StartDate),
    fields::Double(&TReport::Time),
    fields::Integer(&TReport::Recurrence),
    fields::Integer(&TReport::WeekDays),
    fields::Integer(&TReport::Months),
    fields::Integer(&TReport::DailyMode),
    fields::Integer(&TReport::MonthlyMode),
    fields::Integer(&TReport::DayOfMonth),
    fields::Text(&TReport::OrdinalWeekday),
    fields::Integer(&TReport::EveryNDays),
    fields::Integer(&TReport::EveryNWeeks),
    fields::Text(&TReport::Period),
    fields::Integer(&TReport::PreviousDays),
    fields::Integer(&TReport::SaveReport),
    fields::Text(&TReport::SaveFolder),
    fields::Integer(&TReport::SendReport),
    fields::Text(&TReport::Recipients),
    fields::WideText(&TReport::Subject),
    fields::WideText(&TReport::Message),
    fields::Integer(&TReport::LastRunDay),
    fields::Integer(&TReport::ReservedInteger),
    fields::Text(&TReport::LastRunLog),
    fields::Text(&TReport::ReservedText),
};
// clang-format on

} // namespace

bool TReport::IsActiveTime(TDateTime t) const
{
    int32_t day = 0;
    int32_t ms = 0;
    // A Time that is not finite or is more than two days is never active.
    if (!SplitDateTime(t, day, ms) || !std::isfinite(Time) || Time > 2)
        return false;
    // Active from the report's time of day until the day ends: Time 0.5 gives 43200000 ms, so the
    // test holds from 12:00:00.000 until midnight.
    return ms >= std::llround(Time * static_cast<double>(kMsPerDay));
}

bool TReport::IsDue(TDateTime now) const
{
    int32_t day = 0;
    int32_t ms = 0;
    if (!Enabled || !SplitDateTime(now, day, ms))
        return false;
    // The day number from SplitDateTime feeds the date test and the LastRunDay check, so once
    // LastRunDay holds today's number the report is not due again until the day changes.
    return IsActiveTime(now) && IsActiveDate(day) && LastRunDay != day;
}

std::string TReport::ScheduleText() const
{
    return ShortDateText(StartDate) + " [" + TimeOfDayText(Time) + "] " + RecurrenceText();
}

std::string TReport::ScheduleHtml() const
{
    return "<b>Start Date:</b> " + ShortDateText(StartDate) + "<br>\r\n<b>Time:</b> " + TimeOfDayText(Time) +
           "<br>\r\n<b>Recurrence:</b> " + WrapForHtml(RecurrenceText());
}

std::string TReport::DeliveryText() const
{
    std::string text;
    // A target counts only when its flag is set and its text is not blank. With both set the
    // result is "Save to: <folder>; Send to: <recipients>", and with only sending it is "Send to:
    // <recipients>".
    if (SaveReport && !IsBlank(SaveFolder))
        text = "Save to: " + SaveFolder;
    if (SendReport && !IsBlank(Recipients))
        text += (text.empty() ? "Send to: " : "; Send to: ") + Recipients;
    return text;
}

std::string TReport::DeliveryHtml() const
{
    std::string text;
    if (SaveReport && !IsBlank(SaveFolder))
        text = "<b>Save To:</b> " + HtmlEscape(SaveFolder);
    // Unlike DeliveryText, the values are HTML-escaped and the two parts are split by a line
    // break.
    if (SendReport && !IsBlank(Recipients))
        text += (text.empty() ? "<b>Send To:</b> " : "<br><b>Send To:</b> ") + HtmlEscape(Recipients);
    return text;
}

std::string TReport::PeriodText() const
{
    // Only the quoted token "N" is replaced: a Period of `Last "N" days` with PreviousDays 7 gives
    // "Last 7 days".
    return ReplaceAll(Period, "\"N\"", std::to_string(PreviousDays));
}

void TReport::Clear()
{
    TNamedObject::Clear();
    kFields.Reset(*this);
}

void TReport::Assign(const TNamedObject& other)
{
    TNamedObject::Assign(other);
    // The report fields are copied only from another TReport that is not this one. From any other
    // TNamedObject only the base part is taken, and this report's own fields stay as they were.
    if (const auto* source = dynamic_cast<const TReport*>(&other); source != nullptr && source != this)
        kFields.Copy(*this, *source);
}

int64_t TReport::StreamSize() const
{
    // The base part comes first, in the same order SaveToStream writes and LoadFromStream reads.
    return TNamedObject::StreamSize() + kFields.Size(*this);
}

void TReport::SaveToStream(TStream& stream) const
{
    TNamedObject::SaveToStream(stream);
    kFields.Write(stream, *this);
}

void TReport::LoadFromStream(TStream& stream)
{
    TNamedObject::LoadFromStream(stream);
    // Reading must follow the order SaveToStream wrote, which is the base part and then kFields.
    kFields.Read(stream, *this);
}

// --- TReportList ---------------------------------------------------------------------------

TReport* TReportList::Report(int index) const
{
    return static_cast<TReport*>(Item(index));
}

TReport* TReportList::FirstDue(TDateTime now) const
{
    // Returns the first due report in list order. Others due at the same moment come on later
    // calls, once the caller has recorded the first one's run day.
    for (int i = 0; i < Count(); ++i)
        if (Report(i)->IsDue(now))
            return Report(i);
    return nullptr;
}

void TReportList::AssignFrom(const TReportList& source)
{
    // Without this check, Clear would empty the source before anything was copied.
    if (&source == this)
        return;
    // BeginUpdate and EndUpdate bracket the clear and the adds so they happen as one update.
    BeginUpdate();
    Clear();
    for (int i = 0; i < source.Count(); ++i)
    {
        auto copy = std::make_unique<TReport>();
        // Assign copies the name, ID and every kFields member into a fresh TReport, so the new
        // list shares no records with the source.
        copy->Assign(*source.Report(i));
        std::unique_ptr<TNamedObject> record = std::move(copy);
        Add(record);
    }
    EndUpdate();
}

std::unique_ptr<TNamedObject> TReportList::CreateItem() const
{
    // The list calls this for each new record, for example while loading, so every item can be
    // cast back to TReport by Report().
    return std::make_unique<TReport>();
}

} // namespace wardlark
