#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTextBrowser;
class QTimer;
class QToolButton;

namespace wardlark
{

class TSoundPlayer;

// The notification pop-up: one small always-on-top window that slides up next to the panel
// of the screen (the edge the desktop reserves), shows one notification at a time, may play
// a sound a number of times, and offers up to three buttons. It never takes the keyboard focus
// or the activation from what the user is doing.
//
// A button is described by four fields separated by "|": request code, image index (0 close,
// 1 edit, 2 delete), caption, hint; an empty description hides its button. A button (or the
// close box, with the close code) asks the owner: with OnRequest set, its answer decides
// whether the window goes (an exception counts as yes); without it, Request is emitted and
// the window goes. A code of 0 does nothing but stop the sound.
//
// Phases: hidden (ready) -> fading in (growing from 10 % of its height, 50 ms steps) -> shown
// -> fading out, or hidden at once with quick hide on -> hidden (ready). While the mouse is
// over the window a fade-out turns back into the shown state.
//
// Thread safety: main thread only.
class TdlgNotifications : public QWidget
{
    Q_OBJECT

public:
    // The window's design size.
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 160;
    // ShowNotification's answer while a notification is visible.
    static constexpr int kBusy = 254;

    explicit TdlgNotifications(QWidget* parent = nullptr);
    ~TdlgNotifications() override;
    TdlgNotifications(const TdlgNotifications&) = delete;
    TdlgNotifications& operator=(const TdlgNotifications&) = delete;

    // Shows a notification and answers 0, or answers kBusy (nothing changes) while one is
    // visible. `button1` is the leftmost button. `soundSpec` has the form of the
    // "Sound_Default" setting ("1|count|pause seconds|file"; count 0 repeats until the window
    // closes; pause 10 s when missing) or is empty for silence; a file that is missing or whose
    // length cannot be read from its header is not played. `bodyHtml` is shown as HTML.
    int ShowNotification(uint32_t monitorKey, const std::string& title, const std::string& button3,
                         const std::string& button2, const std::string& button1, const std::string& soundSpec,
                         int closeCode, const std::string& bodyHtml);

    // The owner's answer to a request (monitor key, code): true lets the window go.
    std::function<bool(uint32_t monitorKey, int code)> OnRequest;

    // The button images by image index (0 close, 1 edit, 2 delete); the style's own images
    // stand in for missing ones. Applies to the buttons shown from now on.
    void SetIconSet(const std::vector<QIcon>& icons) { icons_ = icons; }
    // Hide at once instead of fading out (the "QuickHide" setting).
    void SetQuickHide(bool quickHide) { quickHide_ = quickHide; }
    // True while no notification is visible.
    bool Ready() const { return ready_; }
    bool FullyShown() const { return shown_; }
    uint32_t MonitorKey() const { return monitorKey_; }
    // The sound's plays so far for the current notification, and whether more are to come.
    int PlaysDone() const { return playsDone_; }
    bool SoundRepeating() const { return repeating_; }
    // Where a window of `height` pixels goes on the screen that shows the pop-up.
    QRect Placement(int height) const;
    // The same for a screen of geometry `full` whose free area (without the desktop's panels)
    // is `free`: next to the panel's edge, at the corner on the right (or, with the panel on
    // the left, on the left) and at the bottom (or, with the panel at the top, at the top).
    static QRect Placement(const QRect& full, const QRect& free, int height);

Q_SIGNALS:
    // A button's request when no OnRequest is set: 1 close, 2 edit, 3 delete.
    void Request(uint32_t monitorKey, int code);

protected:
    // A window system that activates the pop-up anyway gets the activation handed back.
    bool event(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void Tick();
    void Place(int percent);
    void ButtonPressed(int code);
    void Disappear();
    void StopSound();
    void SetButton(QPushButton* button, const std::string& spec);

    QLabel* title_ = nullptr;
    QToolButton* closeBox_ = nullptr;
    QTextBrowser* body_ = nullptr;
    QPushButton* buttons_[3] = {};
    int codes_[3] = {};
    int closeCode_ = 1;
    QTimer* timer_ = nullptr;
    QPointer<QWidget> previousActive_;
    std::vector<QIcon> icons_; // active when the notification was shown
    std::unique_ptr<TSoundPlayer> player_;

    bool ready_ = true;
    bool quickHide_ = false;
    uint32_t monitorKey_ = 0;
    int opacity_ = 0; // 0..255
    bool fadingIn_ = false;
    bool fadingOut_ = false;
    bool shown_ = false;
    bool mouseOver_ = false;
    // Sound.
    bool repeating_ = false;
    std::string soundFile_;
    int soundDurationMs_ = 0;
    int playsDone_ = 0;
    int playsWanted_ = 1; // 0: until the window closes
    int pauseMs_ = 10000;
    qint64 lastPlayMs_ = 0;
};

} // namespace wardlark
