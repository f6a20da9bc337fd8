/*
 * Provides two editors for scheduled items, a maintenance window dialog and a report dialog, which
 * share TRecurrenceControls for the repeat rule. Each dialog fills its controls from the object
 * only when editing, and accept runs CheckControls before SaveControls, so the object changes only
 * after every check passes. Dates travel as serial day numbers counted from a fixed base, and
 * times as fractions of a day, converted by the helpers at the top. TDayOfMonthBox lays a
 * read-only "last" cover over its spin box when the spin reaches its top value.
 */
#include "ui/unitDlgSchedules.h"

#include "net/unitSMTPSend.h"
#include "reports/unitMaintenance.h"
#include "reports/unitReport.h"
#include "support/unitKeypoint.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "text/unitDateMacros.h"
#include "ui/unitIcons.h"
#include "ui/unitInsertionMenus.h"
#include "ui/unitMessageBoxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace wardlark
{

namespace
{

// Keypoint id recorded when loading a report into the dialog throws.
constexpr uint32_t kKeypointLoadReport = 0x5C4ED001;

constexpr const char* kMaintenanceHeading =
    "Create the maintenance interval here, then attach it to some monitors. During the maintenance interval these "
    "monitors wouldn't be running and no alerts will be triggered.";
constexpr const char* kReportHeading = "Use this dialog to schedule the automatic report generation on a timely basis "
                                       "and its delivery to the specified  location.";
// New reports start with these texts; the archive name and the templates use the same double-brace
// macros that DateMacroEntries offers in the "+" menus.
constexpr const char* kDefaultArchiveName = "report_{{Date}}";
constexpr const char* kDefaultSubject = "Wardlark Report ({{DateTime}})";
constexpr const char* kDefaultMessage = "Hello,\n\nPlease see the attached report.\n\n--\nBest regards,\n"
                                        "  Server monitoring software,\nhttps://www.wardlark.example/";

// Q and S convert between QString and std::string through UTF-8, as fromStdString and toStdString
// do.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string S(const QString& text)
{
    return text.toStdString();
}

// Serial day 0. A whole serial counts days from this date, and its fraction is the time of day.
const QDate kDateBase(1899, 12, 30);

// A non-finite serial, or one more than three million days from the base, falls back to today.
// Otherwise the fraction is floored away, so 2.75 gives the base plus two days and -0.5 gives the
// base minus one day.
QDate DateOfSerial(double serial)
{
    if (!std::isfinite(serial) || std::fabs(serial) > 3.0e6)
        return QDate::currentDate();
    return kDateBase.addDays(static_cast<qint64>(std::floor(serial)));
}

// Only whole days are kept; dates before the base give negative serials.
double SerialOfDate(const QDate& date)
{
    return static_cast<double>(kDateBase.daysTo(date));
}

// A time of day given as a fraction of a day, to the minute the pickers show.
QTime TimeOfFraction(double fraction)
{
    if (!std::isfinite(fraction))
        return QTime(0, 0);
    // Only the fractional part counts, so 1.5 gives 0.5, which is 43200000 ms or 12:00, and -0.25
    // gives 0.75, which is 18:00.
    double part = fraction - std::floor(fraction);
    int ms = static_cast<int>(std::lround(part * 86400000.0));
    // A part just under 1 can round up to a full day; the clamp keeps 23:59:59.999 instead of
    // letting addMSecs wrap round to midnight.
    if (ms >= 86400000)
        ms = 86400000 - 1;
    return QTime(0, 0).addMSecs(ms);
}

double FractionOfTime(const QTime& time)
{
    // Seconds are dropped: 12:30:45 gives 750 / 1440, about 0.5208.
    return static_cast<double>(time.hour() * 60 + time.minute()) / 1440.0;
}

QTime NowToTheMinute()
{
    // Seconds are cut, so a fresh picker that shows only HH:mm holds no hidden seconds that would
    // later be lost on save.
    const QTime now = QTime::currentTime();
    return QTime(now.hour(), now.minute());
}

QDateEdit* MakeDateBox(QWidget* parent, const char* name)
{
    auto* box = new QDateEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setCalendarPopup(true);
    box->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    // New date boxes start at today and time boxes at the current minute; the editors overwrite
    // them only when editing.
    box->setDate(QDate::currentDate());
    return box;
}

QTimeEdit* MakeTimeBox(QWidget* parent, const char* name)
{
    auto* box = new QTimeEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setDisplayFormat(QStringLiteral("HH:mm"));
    box->setTime(NowToTheMinute());
    return box;
}

QLabel* Heading(QWidget* parent, const char* text)
{
    auto* label = new QLabel(QLatin1String(text), parent);
    label->setWordWrap(true);
    label->setObjectName(QStringLiteral("Heading"));
    return label;
}

// A "+" button beside `edit` whose menu inserts the date macros at the caret.
QToolButton* MacroButton(QWidget* parent, QWidget* edit, const char* name)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(QStringLiteral("+"));
    button->setIcon(AppIcon(QStringLiteral("add")));
    button->setToolTip(QStringLiteral("Insert date and time macros"));
    button->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("%1Menu").arg(QLatin1String(name)));
    // Each action inserts its macro text, such as "{{Date}}", at the caret. The macro is copied
    // into the lambda so it outlives the loop, and using edit as the context object drops the
    // connection when the edit is destroyed.
    for (const auto& [caption, macro] : DateMacroEntries())
        QObject::connect(menu->addAction(caption), &QAction::triggered, edit,
                         [edit, macro = macro] { InsertAtCaret(edit, macro); });
    button->setMenu(menu);
    return button;
}

void AddOkCancel(QDialog* dialog, QBoxLayout* layout)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("Cancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Ctrl with Return or with the keypad Enter also accepts. Both go through the dialog's own
    // accept override, so the checks still run.
    for (QKeySequence keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)})
        QObject::connect(new QShortcut(keys, dialog), &QShortcut::activated, dialog, &QDialog::accept);
}

QString ModeTitle(bool editing, bool cloning, const char* what)
{
    // Cloning takes precedence over editing: editing and cloning both true gives "Clone ...".
    const char* mode = cloning ? "Clone " : (editing ? "Edit " : "Add ");
    return QLatin1String(mode) + QLatin1String(what);
}

} // namespace

QList<QPair<QString, QString>> DateMacroEntries()
{
    // Each entry is a menu caption and a macro name. The name is wrapped in double braces, so
    // "Previous Month" inserts "{{PrevMonth}}".
    static const char* const kEntries[][2] = {{"Date and Time", "DateTime"},
                                              {"Date", "Date"},
                                              {"Time", "Time"},
                                              {"Year", "Year"},
                                              {"Previous Year", "PrevYear"},
                                              {"Month", "Month"},
                                              {"Previous Month", "PrevMonth"},
                                              {"Previous Month's Year", "PrevMonthsYear"},
                                              {"Day", "Day"},
                                              {"Previous Day", "PrevDay"},
                                              {"Previous Day's Month", "PrevDaysMonth"},
                                              {"Previous Day's Year", "PrevDaysYear"},
                                              {"Hour", "Hour"},
                                              {"Minute", "Minute"},
                                              {"Second", "Second"},
                                              {"Day of Year", "DayOfYear"},
                                              {"Week of Year", "WeekOfYear"}};
    QList<QPair<QString, QString>> entries;
    for (const auto& entry : kEntries)
        entries.append({QLatin1String(entry[0]), QStringLiteral("{{%1}}").arg(QLatin1String(entry[1]))});
    return entries;
}

// ---------------------------------------------------------------------------------------------
// TDayOfMonthBox

TDayOfMonthBox::TDayOfMonthBox(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    number_ = new QSpinBox(this);
    number_->setObjectName(QStringLiteral("DayOfMonth"));
    number_->setRange(1, kLastDayOfMonth);
    last_ = new QLineEdit(QStringLiteral("last"), this);
    last_->setObjectName(QStringLiteral("LastDayOfMonth"));
    last_->setReadOnly(true);
    last_->installEventFilter(this);
    layout->addWidget(number_, 0, 0);
    // Both widgets share grid cell (0, 0); ShowCover keeps exactly one of them visible, so "last"
    // appears in the place of the top spin value.
    layout->addWidget(last_, 0, 0);
    // The cover takes exactly the number box's place.
    last_->setFixedWidth(number_->sizeHint().width());
    // Fixed widths keep the box from resizing when the spin and the cover swap.
    setFixedWidth(number_->sizeHint().width());
    // Every value change, typed or set from code, re-checks whether the cover should show.
    connect(number_, &QSpinBox::valueChanged, this, [this] { ShowCover(); });
    ShowCover();
}

int TDayOfMonthBox::Value() const
{
    return number_->value();
}

void TDayOfMonthBox::SetValue(int day)
{
    number_->setValue(day);
    ShowCover();
}

void TDayOfMonthBox::ShowCover()
{
    // The cover replaces the spin only at kLastDayOfMonth. Focus moves with it, so keyboard
    // stepping can continue on the cover.
    const bool last = number_->value() == kLastDayOfMonth;
    const bool focused = number_->hasFocus();
    last_->setVisible(last);
    number_->setVisible(!last);
    if (last && focused)
        last_->setFocus();
}

bool TDayOfMonthBox::eventFilter(QObject* watched, QEvent* event)
{
    // Down on the cover steps back into the numbers: the value becomes kLastDayOfMonth - 1 and
    // focus returns to the spin. The key is consumed, and every other event goes on to the base
    // filter.
    if (watched == last_ && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down)
    {
        number_->setValue(kLastDayOfMonth - 1);
        number_->setFocus();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// TRecurrenceControls

TRecurrenceControls::TRecurrenceControls(QWidget* parent, const QString& description) : QWidget(parent)
{
    setObjectName(QStringLiteral("RecurrenceControls"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Recurrence:"), this);
    recurrence_ = new QComboBox(this);
    recurrence_->setObjectName(QStringLiteral("Recurrence"));
    // The item index is the stored Recurrence value: 0 one time, 1 daily, 2 weekly, 3 monthly.
    // ShowPanel, Load and Save compare and store indices directly against the rc constants, so
    // this order must match them.
    recurrence_->addItems({QStringLiteral("One time only"), QStringLiteral("Daily"), QStringLiteral("Weekly"),
                           QStringLiteral("Monthly")});
    recurrence_->setToolTip(description);
    label->setBuddy(recurrence_);
    row->addWidget(label);
    row->addWidget(recurrence_, 1);
    layout->addLayout(row);

    // Daily.
    daily_ = new QGroupBox(QStringLiteral("Daily"), this);
    daily_->setObjectName(QStringLiteral("DailyPanel"));
    auto* dailyLayout = new QVBoxLayout(daily_);
    everyDay_ = new QRadioButton(QStringLiteral(" Every day"), daily_);
    everyDay_->setObjectName(QStringLiteral("DailyEveryDay"));
    weekends_ = new QRadioButton(QStringLiteral(" Weekends"), daily_);
    weekends_->setObjectName(QStringLiteral("DailyWeekends"));
    auto* everyRow = new QHBoxLayout;
    everyN_ = new QRadioButton(QStringLiteral(" Every"), daily_);
    everyN_->setObjectName(QStringLiteral("DailyEveryN"));
    everyNDays_ = new QSpinBox(daily_);
    everyNDays_->setObjectName(QStringLiteral("EveryNDays"));
    // QSpinBox clamps loaded values into these ranges: EveryNDays to 1 .. 3650 and EveryNWeeks to
    // 1 .. 51.
    everyNDays_->setRange(1, 3650);
    everyRow->addWidget(everyN_);
    everyRow->addWidget(everyNDays_);
    everyRow->addWidget(new QLabel(QStringLiteral("days"), daily_));
    everyRow->addStretch(1);
    dailyLayout->addWidget(everyDay_);
    dailyLayout->addWidget(weekends_);
    dailyLayout->addLayout(everyRow);
    // Every day is the choice a new rule starts with; the three radios share daily_ as their
    // parent, so only one stays checked.
    everyDay_->setChecked(true);
    layout->addWidget(daily_);

    // Weekly.
    weekly_ = new QGroupBox(QStringLiteral("Weekly"), this);
    weekly_->setObjectName(QStringLiteral("WeeklyPanel"));
    auto* weeklyLayout = new QVBoxLayout(weekly_);
    auto* daysRow = new QHBoxLayout;
    static const char* const kDays[] = {"Mon.", "Tue.", "Wed.", "Thu.", "Fri.", "Sat.", "Sun."};
    for (int day = 0; day < 7; ++day)
    {
        weekDays_[day] = new QCheckBox(QLatin1String(kDays[day]), weekly_);
        // WeekDay1 .. WeekDay7 run from Monday to Sunday.
        weekDays_[day]->setObjectName(QStringLiteral("WeekDay%1").arg(day + 1));
        daysRow->addWidget(weekDays_[day]);
    }
    daysRow->addStretch(1);
    auto* weeksRow = new QHBoxLayout;
    everyNWeeks_ = new QSpinBox(weekly_);
    everyNWeeks_->setObjectName(QStringLiteral("EveryNWeeks"));
    everyNWeeks_->setRange(1, 51);
    weeksRow->addWidget(new QLabel(QStringLiteral("Every"), weekly_));
    weeksRow->addWidget(everyNWeeks_);
    weeksRow->addWidget(new QLabel(QStringLiteral("weeks"), weekly_));
    weeksRow->addStretch(1);
    weeklyLayout->addLayout(daysRow);
    weeklyLayout->addLayout(weeksRow);
    layout->addWidget(weekly_);

    // Monthly.
    monthly_ = new QGroupBox(QStringLiteral("Monthly"), this);
    monthly_->setObjectName(QStringLiteral("MonthlyPanel"));
    auto* monthlyLayout = new QVBoxLayout(monthly_);
    auto* dayRow = new QHBoxLayout;
    monthDay_ = new QRadioButton(QStringLiteral(" Day"), monthly_);
    monthDay_->setObjectName(QStringLiteral("MonthlyDay"));
    dayOfMonth_ = new TDayOfMonthBox(monthly_);
    dayRow->addWidget(monthDay_);
    dayRow->addWidget(dayOfMonth_);
    dayRow->addStretch(1);
    auto* theRow = new QHBoxLayout;
    monthThe_ = new QRadioButton(QStringLiteral(" The"), monthly_);
    monthThe_->setObjectName(QStringLiteral("MonthlyThe"));
    ordinal_ = new QComboBox(monthly_);
    ordinal_->setObjectName(QStringLiteral("Ordinal"));
    // "last" is index 5; Save stores it as ordinal 0.
    ordinal_->addItems({QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third"),
                        QStringLiteral("fourth"), QStringLiteral("fifth"), QStringLiteral("last")});
    weekday_ = new QComboBox(monthly_);
    weekday_->setObjectName(QStringLiteral("Weekday"));
    for (const char* name : kWeekDayNames)
        weekday_->addItem(QLatin1String(name));
    theRow->addWidget(monthThe_);
    theRow->addWidget(ordinal_);
    theRow->addWidget(weekday_);
    theRow->addStretch(1);
    auto* monthGrid = new QGridLayout;
    static const char* const kMonths[] = {"Jan.", "Feb.", "Mar.", "Apr.", "May",  "Jun.",
                                          "Jul.", "Aug.", "Sep.", "Oct.", "Nov.", "Dec."};
    for (int month = 0; month < 12; ++month)
    {
        months_[month] = new QCheckBox(QLatin1String(kMonths[month]), monthly_);
        months_[month]->setObjectName(QStringLiteral("Month%1").arg(month + 1));
        // Months are placed in two rows of six, January to June first.
        monthGrid->addWidget(months_[month], month / 6, month % 6);
    }
    monthlyLayout->addLayout(dayRow);
    monthlyLayout->addLayout(theRow);
    monthlyLayout->addLayout(monthGrid);
    monthDay_->setChecked(true);
    layout->addWidget(monthly_);
    layout->addStretch(1);

    // Only the chosen kind's panel is shown; "One time only" shows none of them.
    connect(recurrence_, &QComboBox::currentIndexChanged, this, [this] { ShowPanel(); });
    ShowPanel();
}

void TRecurrenceControls::ShowPanel()
{
    const int kind = recurrence_->currentIndex();
    daily_->setVisible(kind == rcDaily);
    weekly_->setVisible(kind == rcWeekly);
    monthly_->setVisible(kind == rcMonthly);
}

int TRecurrenceControls::Kind() const
{
    return recurrence_->currentIndex();
}

void TRecurrenceControls::Load(const TRecurrence& rule)
{
    // A kind outside rcOneTime .. rcMonthly loads as one time only.
    recurrence_->setCurrentIndex(rule.Recurrence >= rcOneTime && rule.Recurrence <= rcMonthly ? rule.Recurrence : 0);
    // Any DailyMode other than weekends or every N days loads as every day, so exactly one radio
    // ends up checked.
    everyDay_->setChecked(rule.DailyMode != dmWeekends && rule.DailyMode != dmEveryNDays);
    weekends_->setChecked(rule.DailyMode == dmWeekends);
    everyN_->setChecked(rule.DailyMode == dmEveryNDays);
    everyNDays_->setValue(rule.EveryNDays);
    for (int day = 0; day < 7; ++day)
        weekDays_[day]->setChecked((rule.WeekDays & (1 << (day + 1))) != 0);
    everyNWeeks_->setValue(rule.EveryNWeeks);
    // Any mode other than ordinal-weekday loads as a day of the month.
    monthDay_->setChecked(rule.MonthlyMode != mmOrdinalWeekday);
    monthThe_->setChecked(rule.MonthlyMode == mmOrdinalWeekday);
    dayOfMonth_->SetValue(rule.DayOfMonth);
    // "o.w": the ordinal 1 .. 5 or 0 (and below) for the last, the weekday 1 .. 7; an
    // unreadable part counts as 1.
    const auto part = [&](int n)
    {
        const std::string text = Trim(Field(rule.OrdinalWeekday, n, '.'));
        char* end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        // An empty field, or one with trailing characters such as "2x", reads as 1.
        return text.empty() || end == nullptr || *end != '\0' ? 1L : value;
    };
    const long ordinal = part(0);
    // For example, "0.3" selects "last" (index 5) and weekday index 2. "9.3" is clamped to 5,
    // "fifth", and negative ordinals also select "last".
    ordinal_->setCurrentIndex(ordinal <= 0 ? 5 : static_cast<int>(std::min(ordinal, 5L)) - 1);
    const long weekday = part(1);
    // A weekday outside 1 .. 7 falls back to the first name.
    weekday_->setCurrentIndex(weekday >= 1 && weekday <= 7 ? static_cast<int>(weekday) - 1 : 0);
    for (int month = 0; month < 12; ++month)
        months_[month]->setChecked((rule.Months & (1 << (month + 1))) != 0);
    // setCurrentIndex emits no signal when the index does not change, so the panels are refreshed
    // here explicitly.
    ShowPanel();
}

void TRecurrenceControls::Save(TRecurrence& rule) const
{
    rule.Recurrence = recurrence_->currentIndex();
    // Weekends takes precedence over every N days, and neither checked means every day.
    rule.DailyMode = weekends_->isChecked() ? dmWeekends : (everyN_->isChecked() ? dmEveryNDays : dmEveryDay);
    rule.EveryNDays = everyNDays_->value();
    rule.EveryNWeeks = everyNWeeks_->value();
    rule.DayOfMonth = dayOfMonth_->Value();
    // Both masks are rebuilt from zero, so an unchecked box clears any bit the rule had before.
    rule.WeekDays = 0;
    for (int day = 0; day < 7; ++day)
        if (weekDays_[day]->isChecked())
            rule.WeekDays |= 1 << (day + 1);
    rule.Months = 0;
    for (int month = 0; month < 12; ++month)
        if (months_[month]->isChecked())
            rule.Months |= 1 << (month + 1);
    rule.MonthlyMode = monthThe_->isChecked() ? mmOrdinalWeekday : mmDayOfMonth;
    // "fourth" with weekday index 1 gives "4.2"; "last" gives "0.w", which Load turns back into
    // index 5.
    const int ordinal = ordinal_->currentIndex() == 5 ? 0 : ordinal_->currentIndex() + 1;
    rule.OrdinalWeekday = std::to_string(ordinal) + "." + std::to_string(weekday_->currentIndex() + 1);
}

std::string TRecurrenceControls::ValidationMessage() const
{
    // The check runs on a fresh rule holding only what the controls show, so the edited object
    // stays untouched until SaveControls. An empty message means the rule is valid.
    TRecurrence rule;
    Save(rule);
    return rule.ValidationMessage();
}

// ---------------------------------------------------------------------------------------------
// TDlgMaintenance

TDlgMaintenance::TDlgMaintenance(QWidget* parent, TMaintenance& maintenance, bool editing, bool cloning)
    : QDialog(parent), maintenance_(maintenance)
{
    setObjectName(QStringLiteral("dlgMaintenance"));
    setWindowTitle(ModeTitle(editing, cloning, "Maintenance Interval"));
    setWindowIcon(AppIcon(QStringLiteral("maintenance")));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Heading(this, kMaintenanceHeading));
    auto* form = new QFormLayout;
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("Name"));
    name_->setToolTip(QStringLiteral("Specify the name or leave this field blank to use the autogenerated name."));
    form->addRow(QStringLiteral("Name:"), name_);
    auto* times = new QHBoxLayout;
    date_ = MakeDateBox(this, "StartDate");
    date_->setToolTip(QStringLiteral("Specify the start date, start time, and end time of the maintenance interval."));
    start_ = MakeTimeBox(this, "StartTime");
    end_ = MakeTimeBox(this, "EndTime");
    times->addWidget(date_);
    times->addWidget(start_);
    times->addWidget(new QLabel(QStringLiteral("-"), this));
    times->addWidget(end_);
    times->addStretch(1);
    form->addRow(QStringLiteral("Date and Time:"), times);
    layout->addLayout(form);
    recurrence_ =
        new TRecurrenceControls(this, QStringLiteral("Specify how often would you like to start this maintenance."));
    layout->addWidget(recurrence_, 1);
    AddOkCancel(this, layout);

    // A window made here never ends before it starts.
    connect(start_, &QTimeEdit::timeChanged, this,
            [this](const QTime& time)
            {
                if (time > end_->time())
                    end_->setTime(time);
            });
    connect(end_, &QTimeEdit::timeChanged, this,
            [this](const QTime& time)
            {
                if (time < start_->time())
                    start_->setTime(time);
            });

    // When adding, the name stays blank and the pickers keep today and the current minute.
    if (editing)
    {
        // A window that cannot be shown fully still opens with what was read.
        try
        {
            name_->setText(Q(maintenance.Title));
            date_->setDate(DateOfSerial(maintenance.StartDate));
            const QTime end = TimeOfFraction(maintenance.EndTime);
            const QTime start = TimeOfFraction(maintenance.StartTime);
            // Set the end first when the window grows later, so neither picker pushes the other.
            end_->setTime(QTime(23, 59));
            start_->setTime(start);
            end_->setTime(end);
            // The maintenance object is passed where a TRecurrence is taken, so its repeat fields
            // load directly from it; SaveControls writes them back the same way.
            recurrence_->Load(maintenance);
        }
        catch (...)
        {
        }
    }
}

// Only the recurrence rule is checked here; a blank name is accepted.
bool TDlgMaintenance::CheckControls()
{
    const std::string message = recurrence_->ValidationMessage();
    if (message.empty())
        return true;
    ErrorBox(this, message);
    return false;
}

void TDlgMaintenance::SaveControls()
{
    maintenance_.Title = S(name_->text());
    // The date is stored as a serial day and both times as day fractions, with seconds dropped.
    maintenance_.StartDate = SerialOfDate(date_->date());
    maintenance_.StartTime = FractionOfTime(start_->time());
    maintenance_.EndTime = FractionOfTime(end_->time());
    recurrence_->Save(maintenance_);
}

void TDlgMaintenance::accept()
{
    if (!CheckControls())
        return;
    // Writing happens only after the check passes. A failed check leaves both the object and the
    // open dialog as they were.
    SaveControls();
    QDialog::accept();
}

// Answers true only when the checks passed and the object was written.
bool ShowMaintenanceEditor(QWidget* parent, TMaintenance& maintenance, bool editing, bool cloning)
{
    TDlgMaintenance dialog(parent, maintenance, editing, cloning);
    return dialog.exec() == QDialog::Accepted;
}

// ---------------------------------------------------------------------------------------------
// TDlgReport

TDlgReport::TDlgReport(QWidget* parent, TReport& report, bool editing, bool cloning) : QDialog(parent), report_(report)
{
    setObjectName(QStringLiteral("dlgReport"));
    setWindowTitle(ModeTitle(editing, cloning, "Report"));
    setWindowIcon(AppIcon(QStringLiteral("report")));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Heading(this, kReportHeading));
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("Pages"));
    layout->addWidget(pages_, 1);

    // General.
    general_ = new QWidget(pages_);
    general_->setObjectName(QStringLiteral("General"));
    auto* generalForm = new QFormLayout(general_);
    name_ = new QLineEdit(general_);
    name_->setObjectName(QStringLiteral("Name"));
    name_->setToolTip(QStringLiteral("This name will be dispalayed in the report list and in the report itself."));
    generalForm->addRow(QStringLiteral("Name:"), name_);
    enabled_ = new QCheckBox(QStringLiteral("Enable Report"), general_);
    enabled_->setObjectName(QStringLiteral("Enabled"));
    enabled_->setChecked(true);
    generalForm->addRow(QString(), enabled_);
    auto* archiveRow = new QHBoxLayout;
    archive_ = new QLineEdit(QLatin1String(kDefaultArchiveName), general_);
    archive_->setObjectName(QStringLiteral("ArchiveName"));
    archiveRow->addWidget(archive_, 1);
    archiveRow->addWidget(MacroButton(general_, archive_, "ArchiveMacros"));
    generalForm->addRow(QStringLiteral("Archive Filename:"), archiveRow);
    pages_->addTab(general_, QStringLiteral("General"));

    // Schedule.
    schedule_ = new QWidget(pages_);
    schedule_->setObjectName(QStringLiteral("Schedule"));
    auto* scheduleLayout = new QVBoxLayout(schedule_);
    auto* when = new QFormLayout;
    auto* whenRow = new QHBoxLayout;
    date_ = MakeDateBox(schedule_, "StartDate");
    date_->setToolTip(QStringLiteral("Specify the first date and preferred time for this report. "));
    time_ = MakeTimeBox(schedule_, "Time");
    whenRow->addWidget(date_);
    whenRow->addWidget(time_);
    whenRow->addStretch(1);
    when->addRow(QStringLiteral("Date and Time:"), whenRow);
    scheduleLayout->addLayout(when);
    recurrence_ =
        new TRecurrenceControls(schedule_, QStringLiteral("Specify how often would you like to generate this report."));
    scheduleLayout->addWidget(recurrence_, 1);
    pages_->addTab(schedule_, QStringLiteral("Schedule"));

    // Statistics.
    auto* statistics = new QWidget(pages_);
    statistics->setObjectName(QStringLiteral("Statistics"));
    auto* statisticsForm = new QFormLayout(statistics);
    period_ = new QComboBox(statistics);
    period_->setObjectName(QStringLiteral("Period"));
    for (const char* period : kReportPeriods)
        period_->addItem(QString::fromUtf8(period));
    statisticsForm->addRow(QStringLiteral("Period:"), period_);
    daysLabel_ = new QLabel(QStringLiteral("Days:"), statistics);
    days_ = new QSpinBox(statistics);
    days_->setObjectName(QStringLiteral("PreviousDays"));
    days_->setRange(1, 32);
    statisticsForm->addRow(daysLabel_, days_);
    pages_->addTab(statistics, QStringLiteral("Statistics"));
    // The Days row shows only for the previous-days period. The lambda is also called once at the
    // end of the constructor, so a loaded period sets the row's visibility.
    const auto showDays = [this]
    {
        const bool visible = period_->currentText() == QLatin1String(kPreviousDaysPeriod);
        daysLabel_->setVisible(visible);
        days_->setVisible(visible);
    };
    connect(period_, &QComboBox::currentIndexChanged, this, showDays);

    // Delivery.
    delivery_ = new QWidget(pages_);
    delivery_->setObjectName(QStringLiteral("Delivery"));
    auto* deliveryLayout = new QVBoxLayout(delivery_);
    save_ = new QCheckBox(QStringLiteral("Save Report"), delivery_);
    save_->setObjectName(QStringLiteral("SaveReport"));
    folder_ = new QLineEdit(delivery_);
    folder_->setObjectName(QStringLiteral("SaveFolder"));
    folder_->setToolTip(QStringLiteral("Specify the folder name or UNC path where Wardlark should save the generated "
                                       "report. Do not include the filename (see the General tab for this)."));
    send_ = new QCheckBox(QStringLiteral("Send Report"), delivery_);
    send_->setObjectName(QStringLiteral("SendReport"));
    recipients_ = new QLineEdit(delivery_);
    recipients_->setObjectName(QStringLiteral("Recipients"));
    recipients_->setToolTip(QStringLiteral("Specify the e-mail addresses. Use commas to separate the recipients."));
    deliveryLayout->addWidget(save_);
    deliveryLayout->addWidget(folder_);
    deliveryLayout->addWidget(send_);
    deliveryLayout->addWidget(recipients_);
    deliveryLayout->addStretch(1);
    pages_->addTab(delivery_, QStringLiteral("Delivery"));

    // E-mail Templates.
    auto* templates = new QWidget(pages_);
    templates->setObjectName(QStringLiteral("Templates"));
    auto* templatesLayout = new QGridLayout(templates);
    subject_ = new QLineEdit(QLatin1String(kDefaultSubject), templates);
    subject_->setObjectName(QStringLiteral("Subject"));
    message_ = new QPlainTextEdit(QLatin1String(kDefaultMessage), templates);
    message_->setObjectName(QStringLiteral("Message"));
    message_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    templatesLayout->addWidget(new QLabel(QStringLiteral("Subject:"), templates), 0, 0);
    templatesLayout->addWidget(subject_, 0, 1);
    templatesLayout->addWidget(MacroButton(templates, subject_, "SubjectMacros"), 0, 2);
    templatesLayout->addWidget(new QLabel(QStringLiteral("Message:"), templates), 1, 0, Qt::AlignTop);
    templatesLayout->addWidget(message_, 1, 1);
    templatesLayout->addWidget(MacroButton(templates, message_, "MessageMacros"), 1, 2, Qt::AlignTop);
    auto* hint = new QLabel(QStringLiteral("Click the \"Plus\" icon to insert date and time macroses."), templates);
    templatesLayout->addWidget(hint, 2, 0, 1, 3);
    pages_->addTab(templates, QStringLiteral("E-mail Templates"));

    AddOkCancel(this, layout);

    if (editing)
    {
        try
        {
            name_->setText(Q(report.Title));
            enabled_->setChecked(report.Enabled);
            archive_->setText(Q(report.ArchiveName));
            date_->setDate(DateOfSerial(report.StartDate));
            time_->setTime(TimeOfFraction(report.Time));
            recurrence_->Load(report);
            const int period = period_->findText(Q(report.Period));
            // A stored period that is not among kReportPeriods loads as the first entry.
            period_->setCurrentIndex(period < 0 ? 0 : period);
            days_->setValue(report.PreviousDays);
            save_->setChecked(report.SaveReport);
            folder_->setText(Q(report.SaveFolder));
            send_->setChecked(report.SendReport);
            recipients_->setText(Q(report.Recipients));
            subject_->setText(Q(report.Subject));
            // Stored messages use CRLF line ends. The editor works with LF, and SaveControls
            // converts them back.
            message_->setPlainText(Q(ReplaceAll(report.Message, "\r\n", "\n")));
        }
        catch (...)
        {
            // A throw while loading records the keypoint. The controls not yet reached keep their
            // defaults, and the dialog still opens.
            AddKeypoint(kKeypointLoadReport, -1);
        }
    }
    showDays();
}

// Shows the error, then switches to the tab that holds the bad field. With a null control, focus
// stays wherever the tab change leaves it.
void TDlgReport::Fail(const std::string& message, QWidget* page, QWidget* control)
{
    ErrorBox(this, message);
    pages_->setCurrentWidget(page);
    if (control != nullptr)
        control->setFocus();
}

bool TDlgReport::CheckControls()
{
    // The archive name is checked after expanding its macros at the current time, so a name that
    // expands to nothing fails. The raw text with its macros is what SaveControls stores.
    const std::string archive = Trim(ExpandDateMacros(S(archive_->text()), Now()));
    if (archive.empty())
    {
        Fail("Please specify the archive name", general_, archive_);
        return false;
    }
    // These characters are rejected in the expanded name, and the message shows the first one
    // found.
    const size_t bad = archive.find_first_of("\\/:*?\"<>|");
    if (bad != std::string::npos)
    {
        Fail(std::string("Filename cannot contain this character: ") + archive[bad], general_, archive_);
        return false;
    }
    if (save_->isChecked())
    {
        std::string folder = S(folder_->text());
        // Trailing separators are stripped, but at least one character is kept: "/" stays "/", and
        // "C:\Reports\" becomes "C:\Reports".
        while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
            folder.pop_back();
        // Very short texts ("/", "c:") are taken as existing roots; the empty text is no folder.
        const bool ok = !Trim(folder).empty() && (folder.size() < 3 || ForceDirectories(folder));
        // ForceDirectories creates the folder at this point, so it can exist on disk even if a
        // later check keeps the dialog open.
        if (!ok)
        {
            Fail("Please specify a valid path", delivery_, folder_);
            return false;
        }
    }
    if (send_->isChecked())
    {
        const std::string recipients = S(recipients_->text());
        // Commas inside parentheses do not split fields. Empty text gives zero fields, so no
        // address is checked.
        const int count = recipients.empty() ? 0 : FieldCountOutsideParens(recipients, ',');
        for (int n = 0; n < count; ++n)
        {
            const std::string address = Trim(FieldOutsideParens(recipients, n, ','));
            if (!IsValidEmailAddress(address))
            {
                Fail("\"" + address + "\" is not a valid e-mail address", delivery_, recipients_);
                return false;
            }
        }
    }
    // The checks run General, then Delivery, then Schedule, and the first failure decides which
    // tab is shown.
    const std::string rule = recurrence_->ValidationMessage();
    if (!rule.empty())
    {
        Fail(rule, schedule_, nullptr);
        return false;
    }
    return true;
}

void TDlgReport::SaveControls()
{
    report_.Title = S(name_->text());
    report_.Enabled = enabled_->isChecked();
    report_.ArchiveName = S(archive_->text());
    report_.StartDate = SerialOfDate(date_->date());
    report_.Time = FractionOfTime(time_->time());
    recurrence_->Save(report_);
    report_.Period = S(period_->currentText());
    report_.PreviousDays = days_->value();
    report_.SaveReport = save_->isChecked();
    report_.SaveFolder = S(folder_->text());
    report_.SendReport = send_->isChecked();
    report_.Recipients = S(recipients_->text());
    report_.Subject = S(subject_->text());
    // The LF line ends of the editor are turned back into CRLF for storage.
    report_.Message = ReplaceAll(S(message_->toPlainText()), "\n", "\r\n");
}

void TDlgReport::accept()
{
    if (!CheckControls())
        return;
    SaveControls();
    QDialog::accept();
}

bool ShowReportEditor(QWidget* parent, TReport& report, bool editing, bool cloning)
{
    TDlgReport dialog(parent, report, editing, cloning);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace wardlark
