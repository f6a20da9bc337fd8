#pragma once

#include <QDate>
#include <QDialog>

#include <functional>
#include <string>
#include <utility>

class QComboBox;
class QDateEdit;
class QLineEdit;

namespace wardlark
{

class TOptionsList;
class TProject;

// The from and to dates of a period preset ("Today", "Yesterday", "This Week",
// "Previous Week", "This Month", "Previous Month") for `today`; weeks run Monday to Sunday.
// An unknown name gives today to today.
std::pair<QDate, QDate> PresetPeriod(const QString& preset, const QDate& today);

// The summary report dialog: a period of whole hours (from date and hour "00".."24" to date
// and hour, "24" being the end of that day, today 00 to today 24 at opening; "Presets" sets
// both dates and the hours to 00 and 24) and the destination folder ("Summary Report Dir").
// A change of one period control keeps the period valid: dates are kept within 1 January 1970
// and 30 November 2099, and when the start is not before the end, the other date moves (the to
// date to the day after the from date when a from control changed, else the from date to the
// day before the to date).
//
// "Save" creates the folder with its parents (an empty text is refused with "Please specify an
// existing folder."), stores it as "Summary Report Dir" and closes as confirmed.
//
// Controls: "From", "FromHour", "To", "ToHour", "Presets", "Folder", "Browse", "OK" ("Save").
// Thread safety: main thread only.
class TDlgSummaryReport : public QDialog
{
    Q_OBJECT

public:
    TDlgSummaryReport(QWidget* parent, TOptionsList& globals, const QDate& today = QDate::currentDate());
    void accept() override;

    void ApplyPreset(const QString& preset);
    // The period as local date-times: the day plus the hour / 24.
    double From() const;
    double To() const;
    // The folder with a trailing "/".
    std::string Folder() const;

private:
    void PeriodChanged(bool fromSide);

    TOptionsList& globals_;
    QDate today_;
    QDateEdit* fromDate_ = nullptr;
    QComboBox* fromHour_ = nullptr;
    QDateEdit* toDate_ = nullptr;
    QComboBox* toHour_ = nullptr;
    QLineEdit* folder_ = nullptr;
    bool adjusting_ = false;
};

// Opens a written report with the system's default handler; set by tests to watch instead.
using TOpenReport = std::function<void(const std::string& path)>;
// The default: QDesktopServices::openUrl on the file.
void OpenWithDefaultHandler(const std::string& path);

// Shows the summary dialog; on "Save" has `project` build the report for the period into the
// folder and opens the written file with `open`. A report that cannot be built is reported in
// a message box. Answers true when a report was requested.
bool ShowSummaryReport(QWidget* parent, TProject& project, TOptionsList& globals,
                       const TOpenReport& open = OpenWithDefaultHandler);

} // namespace wardlark
