#pragma once

#include <QWidget>

#include <memory>
#include <string>

class QComboBox;
class QRadioButton;
class QSpinBox;

namespace wardlark
{

class TKnownSounds;
class TSoundPlayer;

// An alert sound setting: the text of four "|"-separated fields, a marker "1", the repeat
// count ("0" repeats until the pop-up closes), the interval in seconds and the sound file (the
// rest of the text, so a path may hold "|").
struct TSoundSetting
{
    bool Forever = false;
    int Count = 1;     // 1 when Forever
    int Interval = 10; // seconds
    std::string File;

    // Reading: a count that is not a number reads as 1, one of 0 or less as Forever (count 1);
    // an interval that is missing, not a number or negative reads as 10.
    static TSoundSetting Parse(const std::string& text);
    std::string Format() const;
};

// The sound controls of the preferences' Sound page and of the sound override dialog: the
// editable list of known sound files with "...", play and stop, "Specify the number of
// repeats" with its count (1..10000) or "Repeat playback forever", and the interval
// (1..6000 s). Controls are named `prefix` + "File", "Browse", "Play", "Stop", "Count",
// "CountMode", "Forever", "Interval".
//
// Loading a file: an existing file is selected as the list's entry equal to it ignoring case,
// added to the list and to the known sounds when no entry matches; a file that does not exist
// leaves the list's text empty. Saving takes the list's text as typed.
//
// Thread safety: main thread only.
class TSoundSettingsBox : public QWidget
{
    Q_OBJECT

public:
    // `sounds` must outlive the box; it is loaded by the caller.
    TSoundSettingsBox(TKnownSounds& sounds, const QString& prefix, QWidget* parent = nullptr);
    ~TSoundSettingsBox() override;

    void Load(const TSoundSetting& setting);
    TSoundSetting Save() const;
    // Treats `path` as a chosen file (see Load).
    void ChooseFile(const std::string& path);
    // The player of the play button, created on first use (nullptr before).
    TSoundPlayer* Player() const { return player_.get(); }

private:
    void Play();
    void Stop();
    void Browse();

    TKnownSounds& sounds_;
    QComboBox* file_ = nullptr;
    QRadioButton* countMode_ = nullptr;
    QRadioButton* forever_ = nullptr;
    QSpinBox* count_ = nullptr;
    QSpinBox* interval_ = nullptr;
    std::unique_ptr<TSoundPlayer> player_;
};

} // namespace wardlark
