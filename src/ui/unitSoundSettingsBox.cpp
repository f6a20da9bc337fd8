/*
 * Converts the alert-sound setting text to and from TSoundSetting, and edits a setting in a form
 * with a file combo box, a repeat mode, a count and an interval. Parse splits the text on its
 * first three bars and clamps the numbers to the spin boxes' ranges. Load fills the controls and
 * Save reads them back. ChooseFile keeps the combo box in step with the shared known-sounds list,
 * and Play and Stop drive a player created on first use.
 */
#include "ui/unitSoundSettingsBox.h"

#include "project/unitSoundFiles.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "ui/unitFormParts.h"
#include "ui/unitSoundPlayer.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <charconv>

namespace wardlark
{

namespace
{

// The decimal integer of `text` (blanks around it allowed), or `fallback`.
int IntegerOr(std::string_view text, int fallback)
{
    const std::string trimmed = Trim(text);
    int value = 0;
    const char* end = trimmed.data() + trimmed.size();
    const auto [ptr, ec] = std::from_chars(trimmed.data(), end, value);
    // Empty text, trailing characters such as "12x" and values outside the int range all give the
    // fallback; a leading minus is accepted.
    return ec == std::errc() && ptr == end && !trimmed.empty() ? value : fallback;
}

} // namespace

TSoundSetting TSoundSetting::Parse(const std::string& text)
{
    TSoundSetting setting;
    std::string_view rest = text;
    std::string_view fields[3];
    // The first three bars split off the marker, the count and the interval; everything after the
    // third bar is the file. "1|0|30|C:\a|b.wav" gives count "0", interval "30" and file
    // "C:\a|b.wav".
    for (int i = 0; i < 3; ++i)
    {
        const size_t bar = rest.find('|');
        if (bar == std::string_view::npos)
        {
            // With fewer bars, "1|3" leaves count "3", an empty interval and no file. Text with no
            // bar at all leaves every field empty, so the defaults apply.
            if (i > 0)
                fields[i] = rest;
            rest = {};
            break;
        }
        fields[i] = rest.substr(0, bar);
        rest.remove_prefix(bar + 1);
    }
    const int count = IntegerOr(fields[1], 1);
    setting.Forever = count <= 0;
    // Counts above 10000 are cut to 10000, the top of the count spin box.
    setting.Count = count <= 0 ? 1 : std::min(count, 10000);
    const int interval = IntegerOr(fields[2], 10);
    // A negative interval gives 10, 0 gives 1 and 9000 gives 6000, which matches the interval spin
    // box's range.
    setting.Interval = interval < 0 ? 10 : std::min(std::max(interval, 1), 6000);
    setting.File = std::string(rest);
    return setting;
}

std::string TSoundSetting::Format() const
{
    // Forever is written as count 0, which Parse reads back as Forever. Five repeats every 30 s of
    // a.wav give "1|5|30|a.wav".
    return "1|" + std::to_string(Forever ? 0 : Count) + "|" + std::to_string(Interval) + "|" + File;
}

TSoundSettingsBox::TSoundSettingsBox(TKnownSounds& sounds, const QString& prefix, QWidget* parent)
    : QWidget(parent), sounds_(sounds)
{
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    file_ = new QComboBox;
    file_->setObjectName(prefix + QStringLiteral("File"));
    file_->setEditable(true);
    file_->setInsertPolicy(QComboBox::NoInsert);
    file_->setToolTip(QStringLiteral("Select the sound file to play when the alert is triggered."));
    for (const std::string& path : sounds_.Files())
        file_->addItem(form::Q(path));
    auto* browse = form::BrowseButton(prefix + QStringLiteral("Browse"));
    auto* play = new QPushButton(QStringLiteral("Play"));
    play->setObjectName(prefix + QStringLiteral("Play"));
    play->setAutoDefault(false);
    auto* stop = new QPushButton(QStringLiteral("Stop"));
    stop->setObjectName(prefix + QStringLiteral("Stop"));
    stop->setAutoDefault(false);
    form->addRow(QStringLiteral("Sound file:"), form::Row({file_, browse, play, stop}));

    countMode_ = new QRadioButton(QStringLiteral("Specify the number of repeats"));
    countMode_->setObjectName(prefix + QStringLiteral("CountMode"));
    forever_ = new QRadioButton(QStringLiteral("Repeat playback forever"));
    forever_->setObjectName(prefix + QStringLiteral("Forever"));
    auto* group = new QButtonGroup(this);
    group->addButton(countMode_);
    group->addButton(forever_);
    countMode_->setChecked(true);
    form->addRow(countMode_);
    count_ = form::AddSpin(form, QStringLiteral("Repeat:"), prefix + QStringLiteral("Count"), 1, 10000, 1);
    form->addRow(forever_);
    interval_ = form::AddSpin(form, QStringLiteral("Interval:"), prefix + QStringLiteral("Interval"), 1, 6000, 10);
    interval_->setSuffix(QStringLiteral(" s"));
    interval_->setToolTip(QStringLiteral("Specify the interval (in seconds) between the repeats."));
    // The count spin box can be used only in count mode.
    connect(countMode_, &QRadioButton::toggled, count_, &QSpinBox::setEnabled);

    connect(browse, &QPushButton::clicked, this, &TSoundSettingsBox::Browse);
    connect(play, &QPushButton::clicked, this, &TSoundSettingsBox::Play);
    connect(stop, &QPushButton::clicked, this, &TSoundSettingsBox::Stop);
}

TSoundSettingsBox::~TSoundSettingsBox() = default;

void TSoundSettingsBox::Load(const TSoundSetting& setting)
{
    (setting.Forever ? forever_ : countMode_)->setChecked(true);
    count_->setValue(setting.Count);
    // This is set directly because toggled fires only on a change: if count mode was already
    // checked, no signal would update the spin box.
    count_->setEnabled(!setting.Forever);
    interval_->setValue(setting.Interval);
    // The text is cleared first because ChooseFile leaves it untouched for an empty or missing
    // path, so such a file shows as empty.
    file_->setEditText(QString());
    ChooseFile(setting.File);
}

TSoundSetting TSoundSettingsBox::Save() const
{
    TSoundSetting setting;
    setting.Forever = forever_->isChecked();
    setting.Count = count_->value();
    setting.Interval = interval_->value();
    setting.File = form::S(file_->currentText());
    return setting;
}

void TSoundSettingsBox::ChooseFile(const std::string& path)
{
    if (path.empty() || !FileExists(path))
        return;
    std::string entry = sounds_.Find(path);
    if (entry.empty())
    {
        // The known list keeps the file for the next dialogs; this list offers it now.
        sounds_.Add(path);
        entry = path;
    }
    // MatchFixedString compares ignoring case, so a path that differs only in case selects the
    // existing entry.
    int index = file_->findText(form::Q(entry), Qt::MatchFixedString);
    if (index < 0)
    {
        file_->addItem(form::Q(entry));
        index = file_->count() - 1;
    }
    file_->setCurrentIndex(index);
    file_->setEditText(form::Q(entry));
}

void TSoundSettingsBox::Browse()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Sound File"), file_->currentText(),
                                                      QStringLiteral("Sounds (*.wav);;All Files (*)"));
    if (!path.isEmpty())
        ChooseFile(form::S(path));
}

void TSoundSettingsBox::Play()
{
    const std::string path = form::S(file_->currentText());
    // Nothing plays unless the typed file exists; the player is created on the first such press.
    if (path.empty() || !FileExists(path))
        return;
    if (!player_)
        player_ = std::make_unique<TSoundPlayer>();
    player_->Play(path);
}

void TSoundSettingsBox::Stop()
{
    if (player_)
        player_->Stop();
}

} // namespace wardlark
