/*
 * Builds and runs the summary report dialog, in which two date boxes and two hour lists set a
 * period, a "Presets" menu fills it from PresetPeriod, and a folder line picks where the report
 * goes. Every edit of a period control passes through PeriodChanged, which clamps the dates and
 * keeps the start before the end. The adjusting_ flag keeps the dialog's own date changes from
 * re-entering it. After OK, ShowSummaryReport reads From, To and Folder from the closed dialog,
 * has the project build the report and opens the result.
 */
#include "ui/unitDlgSummaryReport.h"

#include "config/unitGlobalSettings.h"
#include "project/unitProject.h"
#include "support/unitDateRoutines.h"
#include "support/unitSystem.h"
#include "ui/unitFormParts.h"
#include "ui/unitMessageBoxes.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace wardlark
{

using form::Q;
using form::S;

namespace
{

// PeriodChanged raises the from date to kFirstDate and lowers the to date to kLastDate.
const QDate kFirstDate(1970, 1, 1);
const QDate kLastDate(2099, 11, 30);

// Holds 25 entries, "00" .. "24", so the item index equals the hour. From and To use currentIndex
// directly, and index 24 stands for the end of that day.
QComboBox* HourList(const QString& name)
{
    auto* hours = new QComboBox;
    hours->setObjectName(name);
    for (int hour = 0; hour <= 24; ++hour)
        hours->addItem(QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')));
    return hours;
}

// The day value EncodeDateTime gives for the date, built from year, month and day only; From and
// To add the hour fraction to it.
double DayNumber(const QDate& date)
{
    return EncodeDateTime(date.year(), date.month(), date.day());
}

} // namespace

// Weeks start on Monday because dayOfWeek runs from 1 for Monday to 7 for Sunday, so a Wednesday
// (3) steps back two days. A month ends on the first of the next month minus one day. Every name
// not tested below, "Today" included, gives today to today.
std::pair<QDate, QDate> PresetPeriod(const QString& preset, const QDate& today)
{
    const QDate monday = today.addDays(1 - today.dayOfWeek());
    const QDate firstOfMonth(today.year(), today.month(), 1);
    if (preset == QLatin1String("Yesterday"))
        return {today.addDays(-1), today.addDays(-1)};
    if (preset == QLatin1String("This Week"))
        return {monday, monday.addDays(6)};
    if (preset == QLatin1String("Previous Week"))
        return {monday.addDays(-7), monday.addDays(-1)};
    if (preset == QLatin1String("This Month"))
        return {firstOfMonth, firstOfMonth.addMonths(1).addDays(-1)};
    if (preset == QLatin1String("Previous Month"))
        return {firstOfMonth.addMonths(-1), firstOfMonth.addDays(-1)};
    return {today, today};
}

TDlgSummaryReport::TDlgSummaryReport(QWidget* parent, TOptionsList& globals, const QDate& today)
    : QDialog(parent), globals_(globals), today_(today)
{
    setObjectName(QStringLiteral("dlgSummaryReport"));
    setMinimumWidth(460);
    setWindowTitle(QStringLiteral("Summary Report"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(form::Heading(
        QStringLiteral("This HTML report shows summary statistics for all monitors: monitor activity time, uptime, "
                       "downtime, as well as the minimum, average and maximum response times, etc."),
        this));

    auto* period = new QGroupBox(QStringLiteral("Period:"), this);
    auto* periodForm = new QFormLayout(period);
    auto* description = form::Heading(
        QStringLiteral("Specify the start and end date, you wish to generate this report for. Use the \"Presets\" "
                       "button to quickly select some predefined time periods."),
        period);
    description->setObjectName(QStringLiteral("PeriodDescription"));
    periodForm->addRow(description);
    fromDate_ = new QDateEdit;
    fromDate_->setObjectName(QStringLiteral("From"));
    fromDate_->setCalendarPopup(true);
    fromDate_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    fromHour_ = HourList(QStringLiteral("FromHour"));
    toDate_ = new QDateEdit;
    toDate_->setObjectName(QStringLiteral("To"));
    toDate_->setCalendarPopup(true);
    toDate_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    toHour_ = HourList(QStringLiteral("ToHour"));
    periodForm->addRow(QStringLiteral("From:"), form::Row({fromDate_, fromHour_}));
    periodForm->addRow(QStringLiteral("To:"), form::Row({toDate_, toHour_}));
    auto* presets = new QPushButton(QStringLiteral("Presets"));
    presets->setObjectName(QStringLiteral("Presets"));
    presets->setAutoDefault(false);
    auto* menu = new QMenu(presets);
    menu->setObjectName(QStringLiteral("PresetsMenu"));
    for (const char* name : {"Today", "Yesterday", "This Week", "Previous Week", "This Month", "Previous Month"})
    {
        QAction* action = menu->addAction(QLatin1String(name));
        // The name points at a string literal, so the lambda can keep the pointer after the loop
        // ends.
        connect(action, &QAction::triggered, this, [this, name] { ApplyPreset(QLatin1String(name)); });
    }
    presets->setMenu(menu);
    // Row stretches its first widget, so the empty widget pushes the button to the right edge.
    periodForm->addRow(form::Row({new QWidget, presets}));
    layout->addWidget(period);

    auto* folderForm = new QFormLayout;
    folder_ = new QLineEdit;
    folder_->setObjectName(QStringLiteral("Folder"));
    folder_->setMaxLength(255);
    folder_->setToolTip(QStringLiteral("Specify the folder, you would like to save the generated report to:"));
    auto* browse = form::BrowseButton(QStringLiteral("Browse"));
    connect(browse, &QPushButton::clicked, this,
            [this]
            {
                const QString folder =
                    QFileDialog::getExistingDirectory(this, QStringLiteral("Destination Folder"), folder_->text());
                // An empty result means the folder dialog was cancelled, which leaves the text as
                // it was.
                if (!folder.isEmpty())
                    folder_->setText(folder);
            });
    folderForm->addRow(QStringLiteral("Destination Folder:"), form::Row({folder_, browse}));
    layout->addLayout(folderForm);
    layout->addStretch(1);
    layout->addWidget(form::OkCancel(this, QStringLiteral("Save")));

    // Sets today 00 .. 24 before the change handlers are connected, so the starting values are
    // neither clamped nor moved.
    ApplyPreset(QStringLiteral("Today"));
    folder_->setText(Q(globals_.ReadString(gs::kSummaryReportDir)));
    connect(fromDate_, &QDateEdit::dateChanged, this, [this] { PeriodChanged(true); });
    connect(fromHour_, &QComboBox::currentIndexChanged, this, [this] { PeriodChanged(true); });
    connect(toDate_, &QDateEdit::dateChanged, this, [this] { PeriodChanged(false); });
    connect(toHour_, &QComboBox::currentIndexChanged, this, [this] { PeriodChanged(false); });
}

void TDlgSummaryReport::ApplyPreset(const QString& preset)
{
    const auto [from, to] = PresetPeriod(preset, today_);
    // Blocks PeriodChanged while both dates and hours change. Otherwise a half-set period, with
    // the new from date and the old to date, could move the other date.
    adjusting_ = true;
    fromDate_->setDate(from);
    toDate_->setDate(to);
    fromHour_->setCurrentIndex(0);
    toHour_->setCurrentIndex(24);
    adjusting_ = false;
}

void TDlgSummaryReport::PeriodChanged(bool fromSide)
{
    // Ignores the dateChanged signals that its own setDate calls below emit, and those emitted by
    // ApplyPreset.
    if (adjusting_)
        return;
    adjusting_ = true;
    if (fromDate_->date() < kFirstDate)
        fromDate_->setDate(kFirstDate);
    if (toDate_->date() > kLastDate)
        toDate_->setDate(kLastDate);
    // Suppose the from side is day D hour 12 and the to side is day D hour 06. That gives From = D
    // + 0.5 and To = D + 0.25, so a change on the from side sets the to date to D + 1 and leaves
    // both hours as they are.
    if (From() >= To())
    {
        if (fromSide)
            toDate_->setDate(fromDate_->date().addDays(1));
        else
            fromDate_->setDate(toDate_->date().addDays(-1));
    }
    adjusting_ = false;
}

double TDlgSummaryReport::From() const
{
    // currentIndex is the hour, so hour 06 adds 0.25 and hour 24 adds a whole day.
    return DayNumber(fromDate_->date()) + fromHour_->currentIndex() / 24.0;
}

double TDlgSummaryReport::To() const
{
    return DayNumber(toDate_->date()) + toHour_->currentIndex() / 24.0;
}

std::string TDlgSummaryReport::Folder() const
{
    // accept stores the folder as typed; only this getter adds the delimiter.
    return WithTrailingDelimiter(S(folder_->text()));
}

void TDlgSummaryReport::accept()
{
    const std::string folder = S(folder_->text());
    // ForceDirectories creates the folder with its parents. If it fails, or the text is empty, the
    // dialog stays open with the focus on the folder box.
    if (folder.empty() || !ForceDirectories(folder))
    {
        ErrorBox(this, "Please specify an existing folder.");
        folder_->setFocus();
        return;
    }
    globals_.WriteString(gs::kSummaryReportDir, folder);
    QDialog::accept();
}

void OpenWithDefaultHandler(const std::string& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)));
}

bool ShowSummaryReport(QWidget* parent, TProject& project, TOptionsList& globals, const TOpenReport& open)
{
    TDlgSummaryReport dialog(parent, globals);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    std::string file;
    try
    {
        file = project.BuildSummaryReport(dialog.Folder(), dialog.From(), dialog.To());
    }
    catch (const std::exception& error)
    {
        ErrorBox(parent, std::string("The summary report could not be written: ") + error.what());
        // A failed build still answers true, because a report was requested.
        return true;
    }
    if (file.empty())
        ErrorBox(parent, "The summary report template is missing.");
    else if (open)
        open(file);
    return true;
}

} // namespace wardlark
