#pragma once

#include "config/unitMonitorSettings.h"
#include "config/unitWardlark.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTextBrowser;
class QTextEdit;
class QTimer;

namespace wardlark
{

class TMonitorThread;
class TProject;
class TQtDispatcher;

// Opens the monitor editor on `monitor` (a copy the caller owns) and answers true when the user
// pressed OK; the copy then holds the edited monitor and the caller applies it. `editing`
// false with `cloning` false is add mode: the controls start with a new monitor's values for
// the copy's type. `cloning` loads the controls from the copy like editing does. In add mode a
// copy without a UIN, and in clone mode always, gets a new UIN and ID when the dialog opens.
// `bulk` is 0 (one monitor), 1 (several monitors of the copy's type) or 2 (several monitors of
// mixed types); see TDlgEditMonitor. Runs a modal loop on the main thread; while it is open the
// project holds back failure pop-ups (TProject::SetEditing), and releases them on every exit.
bool EditMonitor(QWidget* parent, TProject& project, TWardlark& monitor, bool editing, int bulk, bool cloning);

// The monitor editor: one modal dialog with a "General" page, the pages of the monitor's type,
// "Alerts", "Logging" and "Test Monitor". Each control is bound to one field or option key
// through a table (see TBinding): opening reads the copy into the controls, OK checks them
// (the first failing check shows its message, switches to its page, focuses the control and
// keeps the dialog open, the copy unchanged) and writes them back.
//
// Saving: the general options are updated key by key (keys the dialog does not know survive);
// the options of the monitor's type are rebuilt from the controls, so that only the dialog's
// keys remain; name, description, enabled flag, interval and time-out are stored and the
// display host, port and address derived.
//
// Bulk mode: the name box is disabled, "Check Internet Connection", the "Test" button and the
// test page are hidden; with mixed types (bulk 2) only "General", "Alerts" and "Logging" show
// and the type options are left as they are. The caller merges what changed into each
// selected monitor.
//
// Test run: "Test" saves the controls into the copy and checks it on a worker thread of the
// dialog's own (never on the main thread); its log lines appear as they come, "Stop" aborts
// the check through the worker's abort token. Closing the dialog aborts and joins the worker.
//
// Thread safety: main thread only. The worker's events reach the dialog through the dialog's
// own dispatcher on the main thread.
class TDlgEditMonitor : public QDialog
{
    Q_OBJECT

public:
    TDlgEditMonitor(QWidget* parent, TProject& project, TWardlark& monitor, bool editing, int bulk, bool cloning);
    ~TDlgEditMonitor() override;
    TDlgEditMonitor(const TDlgEditMonitor&) = delete;
    TDlgEditMonitor& operator=(const TDlgEditMonitor&) = delete;

    // OK: runs the checks; when they pass, saves the controls into the copy and closes.
    void accept() override;
    // Cancel, Escape and the close box: stops a test and closes; the copy keeps its values.
    void reject() override;
    // Every way out: ends a test run (the worker aborted and joined) and releases the
    // project's held-back pop-ups.
    void done(int result) override;

    // Runs the checks of OK without closing: true when all pass. A failing check shows its
    // message, switches to its page and focuses its control.
    bool CheckControls();
    // Writes the controls into the copy (as OK does, without the checks).
    void SaveControls();

    // Starts a test run (as the "Test" button; nothing in bulk mode), or aborts the running
    // one (as "Stop").
    void StartTest();
    void StopTest();
    bool TestRunning() const { return testRunning_; }
    // The worker of the test runs, or nullptr before the first one.
    TMonitorThread* TestWorker() const { return worker_.get(); }

    // The descriptive text of the header line.
    QString HeaderText() const;

private:
    enum class TKind
    {
        Text,     // QLineEdit: the text; the empty text removes the key
        Password, // QLineEdit: scrambled
        Lines,    // QPlainTextEdit
        Integer,  // QSpinBox
        Bool,     // QCheckBox: "TRUE"/"FALSE"
        TriBool,  // QCheckBox with a third state that removes the key
        Mode,     // QRadioButton: `value` when checked, the key removed otherwise
        Combo,    // QComboBox: the chosen text
    };
    struct TBinding
    {
        TBinding(std::string key_, TKind kind_, QWidget* control_, std::string value_ = {}, QWidget* partner_ = nullptr,
                 int readerDefault_ = 0, bool missingChecked_ = false)
            : key(std::move(key_)), kind(kind_), control(control_), value(std::move(value_)), partner(partner_),
              readerDefault(readerDefault_), missingChecked(missingChecked_)
        {
        }
        std::string key;
        TKind kind;
        QWidget* control;
        std::string value;   // Mode: the value the checked radio writes
        QWidget* partner;    // Mode: the radio checked when the key is missing
        int readerDefault;   // Integer: the value when the key is missing
        bool missingChecked; // Bool: the state when the key is missing
    };
    struct TTypeUi
    {
        std::vector<QWidget*> pages;
        std::vector<TBinding> bindings;
        QLineEdit* host = nullptr;
        QSpinBox* port = nullptr;
        QAbstractButton* secure = nullptr; // "Use SSL/TLS" or "Use SSH"
        int plainPort = 0, securePort = 0;
    };

    void BuildGeneralPage();
    void BuildTypePages();
    void BuildContentPages();
    void BuildAlertsPage();
    void BuildLoggingPage();
    void BuildTestPage();
    void ShowPages();
    void LoadControls();
    void LoadBinding(const TBinding& binding, const TOptionsList& options);
    void SaveBinding(const TBinding& binding, TOptionsList& options) const;
    // What `binding` would store: its value, or a marker when it removes the key.
    std::string StoredForm(const TBinding& binding) const;
    // Saves `binding` unless, in bulk mode, the user left it as it was loaded.
    void SaveIfChanged(const TBinding& binding, TOptionsList& options) const;
    void RememberLoadedValues();
    bool HasContentPages() const;
    bool TypePagesShown() const { return bulk_ != 2; }
    bool AddMode() const { return !editing_ && !cloning_; }
    void ShowCheckFailure(QWidget* page, QWidget* control, const QString& message);
    // The control that holds the field a check failed on, or nullptr when the dialog shows none.
    QWidget* ControlOfField(const TMonitorCheckFailure& failure) const;
    // Writes the controls into `target` (SaveControls writes them into the copy).
    void SaveControlsTo(TWardlark& target) const;
    void PageChanged(int index);
    void UpdateTestButton();
    void AppendLogLine(const std::string& message, int indent, bool append, int kind);
    void RenderInfoPanel();
    void UpdatePosition();
    // Keeps `widgets` enabled only while `toggle` is checked.
    void EnableWhile(QAbstractButton* toggle, const std::vector<QWidget*>& widgets);

    TProject& project_;
    TWardlark& monitor_;
    const bool editing_;
    const int bulk_;
    const bool cloning_;
    const int type_;

    QTabWidget* tabs_ = nullptr;
    QLabel* header_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* testButton_ = nullptr;

    // General page.
    QWidget* generalPage_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* description_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QSpinBox* interval_ = nullptr;
    QSpinBox* timeout_ = nullptr;
    QCheckBox* checkInet_ = nullptr;

    std::vector<TTypeUi> types_; // one per monitor type
    // Controls the checks look at.
    QLineEdit* httpURL_ = nullptr;
    QWidget* redirectsPage_ = nullptr;
    QCheckBox* checkFinalURL_ = nullptr;
    QLineEdit* finalURL_ = nullptr;
    QRadioButton* ftpDownload_ = nullptr;
    QLineEdit* ftpFile_ = nullptr;
    QRadioButton* sftpDownload_ = nullptr;
    QLineEdit* sftpFile_ = nullptr;
    QCheckBox* smtpSendMail_ = nullptr;
    QLineEdit* smtpRecipient_ = nullptr;
    QLineEdit* smtpSender_ = nullptr;
    QLineEdit* commandLine_ = nullptr;
    QLineEdit* currentDir_ = nullptr;
    QLineEdit* agentExpression_ = nullptr;
    QLabel* agentPosition_ = nullptr;

    // Content pages (shared by the types that download content).
    QWidget* contentPage_ = nullptr;
    QWidget* parserPage_ = nullptr;
    std::vector<TBinding> contentBindings_;
    QCheckBox* saveContent_ = nullptr;
    QLineEdit* contentFilename_ = nullptr;

    // Alerts and Logging pages: general options.
    QWidget* alertsPage_ = nullptr;
    QWidget* loggingPage_ = nullptr;
    std::vector<TBinding> generalBindings_;
    // The general options as the override dialogs see them, and the keys they changed.
    TOptionsList alertOverrides_;
    std::set<std::string> overrideKeys_;

    // Test page.
    QWidget* testPage_ = nullptr;
    QTextEdit* testLog_ = nullptr;
    QTextBrowser* infoPanel_ = nullptr;
    QTimer* animation_ = nullptr;
    int animationFrame_ = 0;
    bool testRunning_ = false;

    // The worker's events run through this dispatcher; it outlives the worker.
    std::unique_ptr<TQtDispatcher> dispatcher_;
    std::unique_ptr<TMonitorThread> worker_;
    bool wasEditing_ = false;
    std::vector<std::function<void()>> enablers_;
    // Bulk mode: each control's value as loaded (StoredForm). Only controls the user changed
    // are written, so that defaults the dialog shows for missing keys, and keys it does not
    // know, never reach the other selected monitors.
    std::map<const QWidget*, std::string> loaded_;
};

} // namespace wardlark
