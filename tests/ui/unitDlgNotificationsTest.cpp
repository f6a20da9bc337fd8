/*
 * Tests for the TdlgNotifications pop-up. ShowNotification takes a monitor key, a title, three
 * pipe-separated button descriptions, a sound description and an HTML body. It returns 0, or kBusy
 * while an earlier pop-up is still visible or fading out. A button click either emits Request(key,
 * code) or, when OnRequest is set, calls OnRequest instead, and a false answer keeps the window
 * open. The tests also cover the grow animation, placement in the corner beside a panel, never
 * taking focus, reading WAV duration from the file header, and counting sound repeats.
 * SetQuickHide(true) makes closing immediate, so a test can show the next notification at once.
 */
#include "ui/unitDlgNotifications.h"

#include "testFixtures.h"
#include "ui/unitSoundPlayer.h"
#include "uiDialogDriver.h"
#include "uiTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QToolButton>

#include <cstring>
#include <gtest/gtest.h>

namespace wardlark
{
namespace
{

// Each description reads code|slot|caption|tooltip. The slot puts kClose on Button1 even though
// Show passes it last. The code is what a click reports, so the close box also reports 1.
const char* const kClose = "1|0|Close|Close notification window";
const char* const kEdit = "2|1|Edit|Edit monitor...";
const char* const kDelete = "3|2|Delete|Delete monitor...";

// A canonical 44-byte WAV header announcing `dataBytes` at `byteRate`, with that much silence.
std::string Wav(uint32_t byteRate, uint32_t dataBytes)
{
    std::string file(44, '\0');
    // Writes value as four little-endian bytes starting at offset at. For example, 0x00010001
    // becomes 01 00 01 00.
    const auto put = [&](size_t at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            file[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    std::memcpy(file.data(), "RIFF", 4);
    // The RIFF chunk size counts every byte after the first eight: 36 header bytes plus the data.
    put(4, 36 + dataBytes);
    std::memcpy(file.data() + 8, "WAVEfmt ", 8);
    // The fmt chunk carries 16 bytes of format fields for plain PCM.
    put(16, 16);
    put(20, 1 | (1u << 16)); // PCM, one channel
    put(24, byteRate);       // sample rate (8-bit mono: as many samples as bytes)
    put(28, byteRate);
    put(32, 1 | (8u << 16)); // block align 1, 8 bits
    std::memcpy(file.data() + 36, "data", 4);
    put(40, dataBytes);
    // 0x80 is the midpoint for unsigned 8-bit PCM, so the data is silence.
    return file + std::string(dataBytes, '\x80');
}

// Shows a "Monitor Failed" notice with Delete, Edit and Close buttons and an HTML body, and
// returns ShowNotification's result so tests can check for kBusy.
int Show(TdlgNotifications& popup, uint32_t key, const std::string& sound = "")
{
    return popup.ShowNotification(key, "Monitor Failed", kDelete, kEdit, kClose, sound, 1, "<b>down</b>");
}

TEST(Notifications, RefusesANewNotificationWhileOneIsVisible)
{
    TdlgNotifications popup;
    EXPECT_EQ(popup.findChild<QLabel*>(QStringLiteral("Title"))->text(), QStringLiteral("   Wardlark Alert"));
    popup.SetQuickHide(true);
    EXPECT_EQ(Show(popup, 11), 0);
    EXPECT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.findChild<QLabel*>(QStringLiteral("Title"))->text(), QStringLiteral(" Monitor Failed"));
    // A second notice while one is shown is refused, and the first monitor key is kept.
    EXPECT_EQ(Show(popup, 22), TdlgNotifications::kBusy);
    EXPECT_EQ(popup.MonitorKey(), 11u);
    // Buttons left to right: Close, Edit, Delete, with their hints.
    auto* first = popup.findChild<QPushButton*>(QStringLiteral("Button1"));
    auto* third = popup.findChild<QPushButton*>(QStringLiteral("Button3"));
    EXPECT_EQ(first->text(), QStringLiteral("Close"));
    EXPECT_EQ(third->text(), QStringLiteral("Delete"));
    EXPECT_EQ(third->toolTip(), QStringLiteral("Delete monitor..."));
    QTest::mouseClick(first, Qt::LeftButton);
    // With quick hide, clicking a button hides the window at once and it is immediately ready
    // again.
    EXPECT_FALSE(popup.isVisible()); // quick hide
    EXPECT_TRUE(popup.Ready());
    EXPECT_EQ(Show(popup, 22), 0);
    EXPECT_EQ(popup.MonitorKey(), 22u);
    // An empty description hides its button.
    QTest::mouseClick(popup.findChild<QToolButton*>(QStringLiteral("CloseBox")), Qt::LeftButton);
    EXPECT_EQ(popup.ShowNotification(5, "Note", "", "", kClose, "", 1, "x"), 0);
    EXPECT_FALSE(third->isVisibleTo(&popup));
    EXPECT_TRUE(first->isVisibleTo(&popup));
}

TEST(Notifications, FadesInFullyAndFadesOutToReady)
{
    TdlgNotifications popup;
    ASSERT_EQ(Show(popup, 1), 0);
    // Without quick hide the pop-up starts below full height and grows while it fades in.
    EXPECT_LT(popup.height(), TdlgNotifications::kHeight); // starts small and grows
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return popup.FullyShown(); }, 5000));
    EXPECT_EQ(popup.size(), QSize(TdlgNotifications::kWidth, TdlgNotifications::kHeight));
    EXPECT_EQ(popup.geometry(), popup.Placement(TdlgNotifications::kHeight));
    QTest::mouseClick(popup.findChild<QPushButton*>(QStringLiteral("Button1")), Qt::LeftButton);
    // Fading out still counts as busy, so a new notice is refused until Ready turns true.
    EXPECT_FALSE(popup.Ready()); // fading out, still refusing
    EXPECT_EQ(Show(popup, 2), TdlgNotifications::kBusy);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return popup.Ready(); }, 5000));
    EXPECT_FALSE(popup.isVisible());
}

TEST(Notifications, EditRequestCarriesTheMonitorKeyAndARefusalKeepsTheWindow)
{
    TdlgNotifications popup;
    popup.SetQuickHide(true);
    QSignalSpy requests(&popup, &TdlgNotifications::Request);
    // This key has its top bit set, which checks that all 32 bits pass through the Request signal
    // unchanged.
    ASSERT_EQ(Show(popup, 0xDEADBEEF), 0);
    QTest::mouseClick(popup.findChild<QPushButton*>(QStringLiteral("Button2")), Qt::LeftButton);
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests.at(0).at(0).value<uint32_t>(), 0xDEADBEEFu);
    // The reported code is 2, the first field of kEdit, not the button's slot.
    EXPECT_EQ(requests.at(0).at(1).toInt(), 2);
    EXPECT_TRUE(popup.Ready());

    // The owner answers "No" to a delete: the window stays; a throwing owner lets it go.
    std::vector<std::pair<uint32_t, int>> asked;
    // Returning false refuses the Delete request. Throwing on code 1, the close box, checks that
    // an owner failure still lets the window close.
    popup.OnRequest = [&](uint32_t key, int code)
    {
        asked.emplace_back(key, code);
        if (code == 1)
            throw std::runtime_error("owner failed");
        return false;
    };
    ASSERT_EQ(Show(popup, 7), 0);
    QTest::mouseClick(popup.findChild<QPushButton*>(QStringLiteral("Button3")), Qt::LeftButton);
    // A refused request keeps the window visible and busy.
    EXPECT_TRUE(popup.isVisible());
    EXPECT_FALSE(popup.Ready());
    QTest::mouseClick(popup.findChild<QToolButton*>(QStringLiteral("CloseBox")), Qt::LeftButton);
    EXPECT_TRUE(popup.Ready());
    EXPECT_EQ(asked, (std::vector<std::pair<uint32_t, int>>{{7u, 3}, {7u, 1}}));
    EXPECT_EQ(requests.count(), 1); // the owner callback replaces the signal
}

TEST(Notifications, NeverTakesTheFocus)
{
    QWidget work;
    auto* edit = new QLineEdit(&work);
    ASSERT_TRUE(test::TDialogDriver::ShowActive(&work));
    edit->setFocus();
    TdlgNotifications popup;
    EXPECT_TRUE(popup.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(popup.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(popup.testAttribute(Qt::WA_ShowWithoutActivating));
    ASSERT_EQ(Show(popup, 3), 0);
    // Wherever a window system activates the shown pop-up anyway, the activation comes back.
    ASSERT_TRUE(
        test::ProcessEventsUntil([&] { return popup.FullyShown() && QApplication::activeWindow() == &work; }, 5000));
    EXPECT_TRUE(edit->hasFocus());
    QTest::keyClicks(edit, QStringLiteral("typing on"));
    EXPECT_EQ(edit->text(), QStringLiteral("typing on"));
    // No child may accept focus, so clicking the pop-up cannot pull keyboard input away from the
    // work window.
    for (QWidget* child : popup.findChildren<QWidget*>())
        EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->objectName().toStdString();
}

TEST(Notifications, PlacedAtTheCornerNextToThePanel)
{
    // Each case traces a 300x160 pop-up. With a bottom panel the free area ends at 1040, giving a
    // top of 1040 - 160 = 880 and a left of 1920 - 300 = 1620. With a left panel x = 60, so the
    // pop-up sits at the left edge with a top of 1080 - 160 = 920.
    const QRect screen(0, 0, 1920, 1080);
    const struct
    {
        QRect free;
        QPoint topLeft;
    } cases[] = {
        {QRect(0, 0, 1920, 1040), QPoint(1620, 1040 - 160)}, // panel at the bottom
        {QRect(0, 30, 1920, 1050), QPoint(1620, 30)},        // at the top: just below it
        {QRect(60, 0, 1860, 1080), QPoint(60, 920)},         // on the left
        {QRect(0, 0, 1860, 1080), QPoint(1560, 920)},        // on the right
        {screen, QPoint(1620, 920)},                         // no panel
    };
    for (const auto& c : cases)
    {
        const QRect where = TdlgNotifications::Placement(screen, c.free, TdlgNotifications::kHeight);
        EXPECT_EQ(where.topLeft(), c.topLeft) << c.free.x() << "," << c.free.y();
        EXPECT_EQ(where.size(), QSize(300, 160));
    }
    // Growing while it fades in keeps the edge next to the panel.
    EXPECT_EQ(TdlgNotifications::Placement(screen, QRect(0, 0, 1920, 1040), 16).bottom(), 1039);
    EXPECT_EQ(TdlgNotifications::Placement(screen, QRect(0, 30, 1920, 1050), 16).top(), 30);
}

TEST(Notifications, WavDurationComesFromTheHeader)
{
    test::TTempFolder folder;
    const struct
    {
        std::string bytes;
        int duration;
    } cases[] = {
        {Wav(8000, 16000), 2000},
        {Wav(44100 * 4, 44100 * 4 / 2), 500},
        {Wav(3, 2), 667},  // rounded
        {Wav(0, 100), -1}, // no byte rate
        {"RIFF", -1},      // shorter than the header
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const std::string path = folder.File(std::to_string(i) + ".wav");
        test::WriteWholeFile(path, cases[i].bytes);
        EXPECT_EQ(WavDurationMs(path), cases[i].duration) << i;
    }
    // A file that does not exist also gives -1.
    EXPECT_EQ(WavDurationMs(folder.File("missing.wav")), -1);
}

TEST(Notifications, SoundPlaysTheSetNumberOfTimesAndAnyButtonStopsIt)
{
    test::TTempFolder folder;
    const std::string wav = folder.File("beep.wav");
    // 400 bytes at 8000 bytes per second last 50 ms, so three plays finish well within the wait.
    test::WriteWholeFile(wav, Wav(8000, 400)); // 50 ms
    TdlgNotifications popup;
    popup.SetQuickHide(true);
    // The second field of the sound description sets the play count. The first play is counted as
    // soon as the notice is shown.
    ASSERT_EQ(Show(popup, 1, "1|3|0|" + wav), 0);
    EXPECT_EQ(popup.PlaysDone(), 1);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !popup.SoundRepeating(); }, 10000));
    EXPECT_EQ(popup.PlaysDone(), 3);
    QTest::mouseClick(popup.findChild<QPushButton*>(QStringLiteral("Button1")), Qt::LeftButton);

    // Count 0 repeats until the window closes; a button stops it.
    ASSERT_EQ(Show(popup, 1, "1|0|0|" + wav), 0);
    // With a count of 0, plays keep going. Five plays show that it repeats, until a button click
    // stops it.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return popup.PlaysDone() >= 5; }, 10000));
    EXPECT_TRUE(popup.SoundRepeating());
    QTest::mouseClick(popup.findChild<QPushButton*>(QStringLiteral("Button1")), Qt::LeftButton);
    EXPECT_FALSE(popup.SoundRepeating());

    // A missing or unreadable file is skipped silently.
    ASSERT_EQ(Show(popup, 1, "1|3|0|" + folder.File("none.wav")), 0);
    EXPECT_EQ(popup.PlaysDone(), 0);
    EXPECT_FALSE(popup.SoundRepeating());
}

} // namespace
} // namespace wardlark
