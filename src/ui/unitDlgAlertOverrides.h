#pragma once

#include <QDialog>

#include <memory>
#include <string>

class QCheckBox;
class QLineEdit;

namespace wardlark
{

class TKnownSounds;
class TOptionsList;
class TSoundSettingsBox;

// The three dialogs that let one monitor override the program-wide sound, e-mail and launch
// settings. Each loads its keys from a monitor's general option list (a copy the monitor editor
// owns), and on OK writes every key of its table back, whether or not the override box is
// ticked (values under an unticked box are kept but not used by the alerts). Cancel writes
// nothing. Ctrl+Enter is OK (with its checks), Escape is Cancel.
//
// Thread safety: main thread only.

// "Override Sound Settings": "OverrideSound" and "Sound" (the format of TSoundSetting).
// Controls: "Sound.OverrideSound", and the sound box's "Sound.File", "Sound.Count", ...
class TDlgSoundOverride : public QDialog
{
    Q_OBJECT

public:
    // `dataFolder` holds "sounds.dat", the known sound files.
    TDlgSoundOverride(QWidget* parent, TOptionsList& options, const std::string& dataFolder);
    ~TDlgSoundOverride() override;
    void accept() override;
    TSoundSettingsBox& SoundBox() { return *box_; }

private:
    TOptionsList& options_;
    std::unique_ptr<TKnownSounds> sounds_;
    QCheckBox* override_ = nullptr;
    TSoundSettingsBox* box_ = nullptr;
};

// "Override E-Mail Settings": "OverrideSMTPServer", "SMTPHost", "SMTPPort" (25 when missing or
// not a number), "SMTPUser", "SMTPPass" (scrambled), "SMTPSSL", "Short Message",
// "OverrideSender" with "Sender" and "OverrideRecipient" with "Recipient". OK refuses a ticked
// sender or recipient override with an empty box. Controls are named "Mail.<key>".
class TDlgEmailOverride : public QDialog
{
    Q_OBJECT

public:
    TDlgEmailOverride(QWidget* parent, TOptionsList& options);
    void accept() override;

private:
    TOptionsList& options_;
    QCheckBox* overrideSender_ = nullptr;
    QLineEdit* sender_ = nullptr;
    QCheckBox* overrideRecipient_ = nullptr;
    QLineEdit* recipient_ = nullptr;
};

// "Override Launch Settings": "OverrideLaunch", "LOF" with "LOF Filename", "LOR" with
// "LOR Filename". Controls are named "Launch.<key>".
class TDlgLaunchOverride : public QDialog
{
    Q_OBJECT

public:
    TDlgLaunchOverride(QWidget* parent, TOptionsList& options);
    void accept() override;

private:
    TOptionsList& options_;
};

// Each shows its dialog modally on `options` and answers true when the user confirmed.
bool ShowSoundOverride(QWidget* parent, TOptionsList& options, const std::string& dataFolder);
bool ShowEmailOverride(QWidget* parent, TOptionsList& options);
bool ShowLaunchOverride(QWidget* parent, TOptionsList& options);

} // namespace wardlark
