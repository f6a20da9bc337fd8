/*
 * Tests TReport scheduling (IsDue, IsActiveTime, FirstDue), its plain and HTML texts, its binary
 * stream format, list loading and copying, and runs across daylight-saving changes. Dates are
 * TDateTime values: a whole day number plus a fraction of a day built by At. DailyReport gives a
 * minimal due-able report, and each case changes one field. FullReport sets every field away from
 * its default, so a serialization that loses or reorders a field changes the golden image or fails
 * a round trip.
 */
#include "reports/unitReport.h"

#include "config/unitDataStreaming.h"
#include "support/unitErrors.h"
#include "testFixtures.h"
#include "testGolden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace wardlark
{
namespace
{

double Day(int year, int month, int day)
{
    return EncodeDateTime(year, month, day);
}

// Gives a time of day as a fraction of a day, e.g. At(8, 0) = 28800 / 86400 = 0.3333.
double At(int hour, int minute, int second = 0)
{
    return ((hour * 60.0 + minute) * 60.0 + second) / 86400.0;
}

// Builds an enabled daily report starting 1 Jan 2013 at the given time of day, with every other
// field at its default.
std::unique_ptr<TReport> DailyReport(double time)
{
    auto report = std::make_unique<TReport>();
    report->Enabled = true;
    report->StartDate = Day(2013, 1, 1);
    report->Recurrence = rcDaily;
    report->Time = time;
    return report;
}

TEST(ReportTest, IsDue)
{
    const double day = Day(2013, 5, 6);
    auto disabled = DailyReport(At(8, 0));
    disabled->Enabled = false;
    auto doneToday = DailyReport(At(8, 0));
    // LastRunDay holds the integer day number of the last run, so setting it to today's number
    // means the report has already run today.
    doneToday->LastRunDay = static_cast<int32_t>(day);
    auto doneYesterday = DailyReport(At(8, 0));
    doneYesterday->LastRunDay = static_cast<int32_t>(day) - 1;
    auto notThisDate = DailyReport(At(8, 0));
    notThisDate->DailyMode = dmWeekends; // 6 May 2013 is a Monday
    auto badTime = DailyReport(std::numeric_limits<double>::quiet_NaN());
    struct Case
    {
        const char* what;
        const TReport* report;
        double now;
        bool expected;
    };
    const auto eight = DailyReport(At(8, 0));
    // A daily report is due from its time of day until midnight, on any day after LastRunDay. One
    // second before the time it is not due, and a NaN time or now is never due.
    const Case cases[] = {
        {"at its time", eight.get(), day + At(8, 0), true},
        {"any time later", eight.get(), day + At(23, 59, 59), true},
        {"a second before", eight.get(), day + At(7, 59, 59), false},
        {"disabled", disabled.get(), day + At(9, 0), false},
        {"already run today", doneToday.get(), day + At(9, 0), false},
        {"run yesterday", doneYesterday.get(), day + At(9, 0), true},
        {"date does not match", notThisDate.get(), day + At(9, 0), false},
        {"time not a number", badTime.get(), day + At(9, 0), false},
        {"now not a number", eight.get(), std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.report->IsDue(c.now), c.expected) << c.what;
    // IsActiveTime takes a time of day alone, with the same threshold as IsDue: 08:00:00 counts
    // and 07:59:59 does not.
    EXPECT_TRUE(eight->IsActiveTime(At(8, 0)));
    EXPECT_FALSE(eight->IsActiveTime(At(7, 59, 59)));
}

TEST(ReportTest, FirstDueTakesListOrder)
{
    // At 09:00 the 10:00 report is not due. The 08:00 report is returned before the 07:00 one
    // because it comes first in the list, even though its time is later. Marking each returned
    // report as run today moves FirstDue to the next, and it gives nullptr when none is due.
    const double now = Day(2013, 5, 6) + At(9, 0);
    TReportList list;
    list.Add(DailyReport(At(10, 0)));
    // Add returns the base object pointer, so the result is cast back to TReport to set
    // LastRunDay.
    TReport* first = static_cast<TReport*>(list.Add(DailyReport(At(8, 0))));
    TReport* second = static_cast<TReport*>(list.Add(DailyReport(At(7, 0))));
    EXPECT_EQ(list.FirstDue(now), first);
    first->LastRunDay = DayNumber(now);
    EXPECT_EQ(list.FirstDue(now), second);
    second->LastRunDay = DayNumber(now);
    EXPECT_EQ(list.FirstDue(now), nullptr);
}

TEST(ReportTest, DeliveryAndPeriodTexts)
{
    struct Case
    {
        bool save;
        const char* folder;
        bool send;
        const char* recipients;
        const char* plain;
        const char* html;
    };
    // A part appears only when its flag is on and its text is not blank, so a whitespace folder or
    // recipient list drops that part. Plain text joins the parts with "; " and HTML with "<br>".
    // HTML escapes angle brackets in recipients, while plain text keeps them.
    const Case cases[] = {
        {false, "/srv/r", false, "a@b.c", "", ""},
        {true, "/srv/r", false, "a@b.c", "Save to: /srv/r", "<b>Save To:</b> /srv/r"},
        {true, " \t ", true, "a@b.c", "Send to: a@b.c", "<b>Send To:</b> a@b.c"},
        {true, "/srv/r", true, "a@b.c, d@e.f", "Save to: /srv/r; Send to: a@b.c, d@e.f",
         "<b>Save To:</b> /srv/r<br><b>Send To:</b> a@b.c, d@e.f"},
        {true, "/srv/r", true, "  ", "Save to: /srv/r", "<b>Save To:</b> /srv/r"},
        {false, "", true, "Ops <ops@x.y>", "Send to: Ops <ops@x.y>", "<b>Send To:</b> Ops &lt;ops@x.y&gt;"},
    };
    for (const Case& c : cases)
    {
        TReport report;
        report.SaveReport = c.save;
        report.SaveFolder = c.folder;
        report.SendReport = c.send;
        report.Recipients = c.recipients;
        EXPECT_EQ(report.DeliveryText(), c.plain);
        EXPECT_EQ(report.DeliveryHtml(), c.html);
    }
    TReport report;
    // The previous-days period is rendered with the count put in, so 7 gives "7 Previous Days".
    // Other period names come out unchanged.
    report.Period = kPreviousDaysPeriod;
    report.PreviousDays = 7;
    EXPECT_EQ(report.PeriodText(), "7 Previous Days");
    report.Period = "This Week";
    EXPECT_EQ(report.PeriodText(), "This Week");
}

TEST(ReportTest, ScheduleTexts)
{
    auto report = DailyReport(At(8, 5));
    report->StartDate = Day(2013, 5, 6);
    report->DailyMode = dmEveryNDays;
    report->EveryNDays = 3;
    // The plain form is "date [HH:MM] recurrence". The HTML form puts a labelled line for each
    // item, with CRLF after every <br>.
    EXPECT_EQ(report->ScheduleText(), "2013-05-06 [08:05] Every 3 days");
    EXPECT_EQ(report->ScheduleHtml(),
              "<b>Start Date:</b> 2013-05-06<br>\r\n<b>Time:</b> 08:05<br>\r\n<b>Recurrence:</b> Every 3 days");
}

// Every field differs from its default, including a negative ID and nonzero reserved fields, so an
// image or round trip exposes any field that is not written or read back.
std::unique_ptr<TReport> FullReport()
{
    auto report = DailyReport(At(6, 30));
    report->ID = -5;
    report->Name = "r1";
    report->Title = "Weekly \xE2\x82\xAC";
    report->ArchiveName = "report_{{Date}}";
    report->StartDate = Day(2013, 5, 6);
    report->Recurrence = rcWeekly;
    report->WeekDays = 0x82;
    report->Months = 0x10;
    report->DailyMode = 1;
    report->MonthlyMode = 1;
    report->DayOfMonth = 12;
    report->OrdinalWeekday = "2.3";
    report->EveryNDays = 4;
    report->EveryNWeeks = 2;
    report->Period = kPreviousDaysPeriod;
    report->PreviousDays = 9;
    report->SaveReport = true;
    report->SaveFolder = "/srv/reports";
    report->SendReport = true;
    report->Recipients = "a@b.c";
    report->Subject = "Report {{Date}}";
    report->Message = "Hello\r\n";
    report->LastRunDay = 41400;
    report->ReservedInteger = 3;
    report->LastRunLog = "0|0|08:00:00|Generating report.";
    report->ReservedText = "z";
    return report;
}

// FullReport with bytes above 127 in every kind of text.
TEST(ReportTest, GoldenImage)
{
    auto report = FullReport();
    report->Name = "r\xC3\xA9"
                   "1";
    report->ArchiveName = "report_{{Date}}_\xC3\xBC";
    report->SaveFolder = "/srv/r\xC3\xA9ports";
    report->Recipients = "a@b.c, \xC3\xBC@b.c";
    report->Subject = "Report {{Date}} \xF0\x9F\x93\x88";
    report->Message = "Hello\r\n\xE2\x80\xA6";
    report->LastRunLog = "0|0|08:00:00|Generating report \xE2\x80\x9Cweekly\xE2\x80\x9D.";
    report->ReservedText = "z\xC3\x9F\xFF";
    // Compares the serialized report byte for byte with the stored Report.bin image.
    test::ExpectGoldenImage(*report, "Report.bin");
    test::ExpectFuzzSeed("DateSpec/report", std::string("\x03\x00\x00", 3), "Report.bin");
}

// A flag stored as any number but 0 reads as set, and is written back as 1.
TEST(ReportTest, FlagsReadAnyNumberButZeroAsSet)
{
    // Patches the stored image in place: TypedValuesOf splits it into its values, and the offset
    // of Enabled's 4-byte payload follows from the lengths of the first two values.
    const std::string image = test::ReadWholeFile(test::GoldenPath("Report.bin"));
    const std::vector<std::string> values = test::TypedValuesOf(image);
    ASSERT_GE(values.size(), 3u);
    const size_t enabled = values[0].size() + values[1].size() + 5; // Enabled's payload, after ID and Name
    // Writes the value little-endian, low byte first, so 0xFFFFFF00 becomes 00 FF FF FF.
    const auto put = [enabled](std::string& bytes, uint32_t value)
    {
        for (size_t i = 0; i < 4; ++i)
            bytes[enabled + i] = static_cast<char>(value >> (8 * i));
    };
    // 0xFFFFFF00 has a zero low byte, so it checks that all four bytes decide the flag, not the
    // first one alone.
    for (const uint32_t stored : {0u, 2u, 0xFFFFFF00u})
    {
        std::string bytes = image;
        put(bytes, stored);
        TMemoryStream stream;
        stream.LoadFromString(bytes);
        TReport report;
        report.LoadFromStream(stream);
        EXPECT_EQ(report.Enabled, stored != 0) << stored;
        TMemoryStream again;
        report.SaveToStream(again);
        std::string expected = image;
        // The re-saved image must equal the original with only the flag normalised to 1 or 0;
        // every other byte stays the same.
        put(expected, stored != 0 ? 1 : 0);
        EXPECT_EQ(again.AsString(), expected) << stored;
    }
}

TEST(ReportTest, ShortRecordThrowsAndListKeepsTheGoodOnes)
{
    TMemoryStream stream;
    FullReport()->SaveToStream(stream);
    const std::string one = stream.AsString();
    TMemoryStream damaged;
    // The second record is cut 3 bytes short. Loading throws EStreamError, yet the first complete
    // record stays in the list.
    damaged.LoadFromString(one + one.substr(0, one.size() - 3));
    TReportList list;
    EXPECT_THROW(list.LoadFromStream(damaged), EStreamError);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Report(0)->Title, "Weekly \xE2\x82\xAC");
}

TEST(ReportTest, ListFileRoundTripAndCopy)
{
    test::TTempFolder folder;
    const std::string path = folder.File("reports.dat");
    TReportList list(true);
    list.Add(FullReport());
    list.Add(DailyReport(At(1, 0)));
    list.SaveToFile(path, 1, 100);
    TReportList loaded(true);
    // LoadFromFile returns the number of reports read, here both saved ones, and the log text of
    // the first survives the file round trip.
    ASSERT_EQ(loaded.LoadFromFile(path, 10, 100), 2);
    EXPECT_EQ(loaded.Report(0)->LastRunLog, "0|0|08:00:00|Generating report.");

    TReportList copy;
    // AssignFrom makes separate copies: the pointers differ, each copy's Owner is the new list,
    // and a later change to the source leaves the copy as it was.
    copy.AssignFrom(loaded);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_NE(copy.Report(0), loaded.Report(0));
    EXPECT_EQ(copy.Report(0)->Owner, &copy);
    EXPECT_EQ(copy.Report(1)->Time, At(1, 0));
    loaded.Report(0)->Title = "changed";
    EXPECT_EQ(copy.Report(0)->Title, "Weekly \xE2\x82\xAC");
}

// Switches the process's time zone for one test and restores the previous one afterwards.
class ReportZoneTest : public ::testing::Test
{
protected:
    // Converts a Unix instant to a TDateTime of the local wall clock under the zone set by the
    // fixture.
    static double LocalAt(time_t instant)
    {
        tm local{};
        localtime_r(&instant, &local);
        return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                              local.tm_sec);
    }

    // Runs the report every time it is due while the real clock walks from `fromUtc` in
    // `step`-second steps through `seconds`, as the reports thread would; returns the local
    // times of the runs.
    static std::vector<double> Runs(TReport& report, time_t fromUtc, int seconds, int step)
    {
        std::vector<double> runs;
        // Steps the instant rather than the local time, so a skipped hour yields no samples and a
        // repeated hour yields samples twice. Setting LastRunDay after a run does what the reports
        // thread does, so a second due check that day finds it done.
        for (int i = 0; i < seconds; i += step)
        {
            const double now = LocalAt(fromUtc + i);
            if (report.IsDue(now))
            {
                runs.push_back(now);
                report.LastRunDay = DayNumber(now);
            }
        }
        return runs;
    }

private:
    test::TScopedTimeZone zone_{"CET-1CEST,M3.5.0,M10.5.0/3"};
};

// A report runs once on each matching date: a time the clock skips runs when the clock
// passes it, a time the clock repeats runs only on the first pass.
TEST_F(ReportZoneTest, DaylightSavingChangesNeitherSkipNorRepeat)
{
    const time_t springFrom = 1364680800; // 2013-03-30 22:00 UTC, 23:00 CET
    const time_t autumnFrom = 1382824800; // 2013-10-26 22:00 UTC, 00:00 CEST
    auto report = DailyReport(At(2, 30));
    // With the previous day marked as run, only the night's own run can happen.
    report->LastRunDay = static_cast<int32_t>(Day(2013, 3, 30)); // the evening before has had its run
    std::vector<double> runs = Runs(*report, springFrom, 8 * 3600, 30);
    ASSERT_EQ(runs.size(), 1U);
    // The clock jumps from 02:00 to 03:00, so the first local time at or after 02:30 is 03:00:00.
    EXPECT_EQ(runs[0], Day(2013, 3, 31) + At(3, 0)); // 02:30 does not exist that night

    report->LastRunDay = static_cast<int32_t>(Day(2013, 10, 26));
    runs = Runs(*report, autumnFrom, 8 * 3600, 30);
    ASSERT_EQ(runs.size(), 1U);
    // 02:30 occurs twice that night. The first pass sets LastRunDay, so the second pass is not
    // due.
    EXPECT_EQ(runs[0], Day(2013, 10, 27) + At(2, 30));

    // Across two days, once a day.
    report->LastRunDay = static_cast<int32_t>(Day(2013, 10, 26));
    // 48 hours from autumnFrom cover 27 and 28 October, giving one run on each.
    EXPECT_EQ(Runs(*report, autumnFrom, 48 * 3600, 60).size(), 2U);
}

} // namespace
} // namespace wardlark
