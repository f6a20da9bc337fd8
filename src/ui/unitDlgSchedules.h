#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

#include <string>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;

namespace wardlark
{

class TMaintenance;
class TRecurrence;
class TReport;

// The editors of maintenance windows and scheduled reports. Both are modal dialogs that write
// their record only when the user confirms (OK or Ctrl+Enter, after the checks); Cancel,
// Escape and the close box leave it untouched. `editing` loads the dialog from the record
// (edit and clone); without it the dialog starts from its defaults and all of its values are
// written on OK. `cloning` only changes the title. Both answer true when the record was
// written.
bool ShowMaintenanceEditor(QWidget* parent, TMaintenance& maintenance, bool editing, bool cloning);
bool ShowReportEditor(QWidget* parent, TReport& report, bool editing, bool cloning);

// The texts the date-macro buttons of the report editor insert, with their menu captions.
QList<QPair<QString, QString>> DateMacroEntries();

// The day-of-month box of the monthly rule: a number box 1 .. 32 where 32 stands for the
// month's last day. While the value is 32 a read-only box showing "last" covers the number;
// the Down arrow in it sets 31 and gives the focus back to the number box.
class TDayOfMonthBox : public QWidget
{
    Q_OBJECT

public:
    explicit TDayOfMonthBox(QWidget* parent);
    int Value() const;
    void SetValue(int day);
    QSpinBox* Number() const { return number_; }
    QLineEdit* LastCover() const { return last_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowCover();

    QSpinBox* number_;
    QLineEdit* last_;
};

// The recurrence controls both editors share; each maps onto one field of TRecurrence. Only
// the panel of the chosen recurrence is visible; hidden panels keep their values, which are
// written all the same.
class TRecurrenceControls : public QWidget
{
    Q_OBJECT

public:
    // `description` is the hint of the "Recurrence:" list.
    TRecurrenceControls(QWidget* parent, const QString& description);
    void Load(const TRecurrence& rule);
    // DailyMode after the radio button that is on; the counts and day from the number boxes;
    // WeekDays and Months rebuilt from the ticked boxes; OrdinalWeekday as "o.w".
    void Save(TRecurrence& rule) const;
    // The recurrence chosen (0 one time .. 3 monthly).
    int Kind() const;
    // The message of a rule that cannot match any date ("" when it can).
    std::string ValidationMessage() const;

private:
    void ShowPanel();

    QComboBox* recurrence_;
    QWidget* daily_;
    QRadioButton* everyDay_;
    QRadioButton* weekends_;
    QRadioButton* everyN_;
    QSpinBox* everyNDays_;
    QWidget* weekly_;
    QCheckBox* weekDays_[7];
    QSpinBox* everyNWeeks_;
    QWidget* monthly_;
    QRadioButton* monthDay_;
    QRadioButton* monthThe_;
    TDayOfMonthBox* dayOfMonth_;
    QComboBox* ordinal_;
    QComboBox* weekday_;
    QCheckBox* months_[12];
};

// The maintenance window editor (see ShowMaintenanceEditor).
class TDlgMaintenance : public QDialog
{
    Q_OBJECT

public:
    TDlgMaintenance(QWidget* parent, TMaintenance& maintenance, bool editing, bool cloning);
    // OK: a weekly rule needs a weekday, a monthly rule a month; otherwise writes and closes.
    void accept() override;
    bool CheckControls();
    void SaveControls();

private:
    TMaintenance& maintenance_;
    QLineEdit* name_;
    QDateEdit* date_;
    QTimeEdit* start_;
    QTimeEdit* end_;
    TRecurrenceControls* recurrence_;
};

// The scheduled report editor (see ShowReportEditor): pages "General", "Schedule",
// "Statistics", "Delivery" and "E-mail Templates".
class TDlgReport : public QDialog
{
    Q_OBJECT

public:
    TDlgReport(QWidget* parent, TReport& report, bool editing, bool cloning);
    // OK: runs the checks in order (the first failing one shows its message, brings its page
    // to the front, focuses its control and keeps the dialog open); then writes and closes.
    // Ticked "Save Report" creates the folder already here.
    void accept() override;
    bool CheckControls();
    void SaveControls();

private:
    void Fail(const std::string& message, QWidget* page, QWidget* control);

    TReport& report_;
    QTabWidget* pages_;
    QWidget* general_;
    QWidget* schedule_;
    QWidget* delivery_;
    QLineEdit* name_;
    QCheckBox* enabled_;
    QLineEdit* archive_;
    QDateEdit* date_;
    QTimeEdit* time_;
    TRecurrenceControls* recurrence_;
    QComboBox* period_;
    QLabel* daysLabel_;
    QSpinBox* days_;
    QCheckBox* save_;
    QLineEdit* folder_;
    QCheckBox* send_;
    QLineEdit* recipients_;
    QLineEdit* subject_;
    QPlainTextEdit* message_;
};

} // namespace wardlark
