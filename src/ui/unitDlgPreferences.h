#pragma once

#include "support/unitAbortToken.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTreeWidget;

namespace wardlark
{

class TKnownSounds;
class TOptionsList;
class TSoundSettingsBox;

// What the preferences dialog needs beyond the settings list.
struct TPreferencesContext
{
    std::string DataFolder;  // with "/": "sounds.dat"
    std::string ProgramPath; // the autostart entry runs it
    // The system service: whether it runs, and installing (true) or removing it. Left empty,
    // the service is not available: its check box is disabled and says so.
    std::function<bool()> IsServiceRunning;
    std::function<bool(bool on, std::string* why)> SetRunAsService;
    // Switches the look of the caller's windows at once (the icon set chosen, hints); may be
    // empty.
    std::function<void()> ApplyIconSet;
};

// The preferences: eight pages picked from a tree on the left (View, Internet, Monitor, Sound,
// Mail, Launch, Logs, Updates), each with a fixed description in the header line. Opening
// loads every control from the settings list (the defaults below for missing keys); OK writes
// every key back (passwords scrambled), installs or removes the service, writes or removes the
// autostart entry; Cancel writes nothing and undoes the skin and icon set chosen while open.
// The caller re-applies the settings to the project and saves the settings file after OK.
//
// The Mail page's "Send Test Message" sends a real message with the values on the page (not
// the stored ones) on a thread of its own; closing the dialog aborts and joins it.
//
// Controls are named "<page>.<key>" ("Mail.SMTPHost"); those without a key are "View.Skin",
// "View.Service", "View.Autostart", "Internet.Direct", "Updates.AutoInstall" and
// "Mail.Test".
//
// Thread safety: main thread only.
class TDlgPreferences : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kPageCount = 8;

    TDlgPreferences(QWidget* parent, TOptionsList& globals, TPreferencesContext context, int page = 0);
    ~TDlgPreferences() override;
    TDlgPreferences(const TDlgPreferences&) = delete;
    TDlgPreferences& operator=(const TDlgPreferences&) = delete;

    // Writes the controls into the settings, then closes as confirmed.
    void accept() override;
    // Restores skin, skinning and icon set as they were at opening, then closes.
    void reject() override;

    int CurrentPage() const;
    void ShowPage(int page);
    // The description shown in the header line.
    QString HeaderText() const;
    // Starts the test message (as the button does); false when a check refused it.
    bool StartMailTest();
    bool MailTestRunning() const { return mailTestRunning_; }
    TSoundSettingsBox& SoundBox() { return *soundBox_; }

private:
    enum class TKind
    {
        Bool,     // QCheckBox
        Text,     // QLineEdit
        Password, // QLineEdit, scrambled
        Lines,    // QPlainTextEdit, lines joined with CR LF
        Integer,  // QSpinBox; `fallback` when missing or not a number
    };
    struct TBinding
    {
        std::string key;
        TKind kind;
        QWidget* control;
        int fallback = 0;
    };

    QWidget* BuildViewPage();
    QWidget* BuildInternetPage();
    QWidget* BuildMonitorPage();
    QWidget* BuildSoundPage();
    QWidget* BuildMailPage();
    QWidget* BuildLaunchPage();
    QWidget* BuildLogsPage();
    QWidget* BuildUpdatesPage();
    void LoadControls();
    void SaveControls();
    void MailTestDone(bool sent, const std::string& reason);
    void StopMailTest();

    TOptionsList& globals_;
    TPreferencesContext context_;
    std::unique_ptr<TKnownSounds> sounds_;
    std::vector<TBinding> bindings_;

    QTreeWidget* sections_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLabel* header_ = nullptr;
    QComboBox* skin_ = nullptr;
    QComboBox* iconSet_ = nullptr;
    QCheckBox* disableSkins_ = nullptr;
    QCheckBox* service_ = nullptr;
    QCheckBox* autostart_ = nullptr;
    QRadioButton* direct_ = nullptr;
    QRadioButton* useProxy_ = nullptr;
    TSoundSettingsBox* soundBox_ = nullptr;
    QRadioButton* autoInstall_ = nullptr;
    QRadioButton* askUpdate_ = nullptr;
    QPushButton* mailTest_ = nullptr;

    // As at opening, for Cancel.
    QString skinBefore_;
    bool skinsEnabledBefore_ = true;
    std::string iconSetBefore_;
    bool iconSetStored_ = false;
    bool loading_ = false;

    TAbortToken mailAbort_;
    std::thread mailThread_;
    bool mailTestRunning_ = false;
};

// Opens the preferences on `page` (0..7; any other value shows page 0) and answers true when
// the user pressed OK.
bool ShowPreferences(QWidget* parent, TOptionsList& globals, const TPreferencesContext& context, int page);

} // namespace wardlark
