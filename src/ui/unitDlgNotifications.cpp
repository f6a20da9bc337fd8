/*
 * Fills the pop-up's title, HTML body and up to three buttons from "|"-separated descriptions,
 * places it at the screen corner beside the area the desktop reserves, and drives fade-in,
 * fade-out and sound repeats from one 50 ms timer. ShowNotification refuses while ready_ is false;
 * otherwise it resets the phase and sound state and starts the timer. Tick advances opacity and
 * height, replays the sound after its length plus the pause, and stops the timer once nothing is
 * left to do. Button presses go through ButtonPressed, which asks OnRequest or emits Request and
 * then calls Disappear, whose fade-out or quick hide sets ready_ again.
 */
#include "ui/unitDlgNotifications.h"

#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "ui/unitSoundPlayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace wardlark
{

namespace
{

// The n-th "|"-separated field of `text` (from 0); empty beyond the last.
std::string Field(const std::string& text, int n)
{
    // For example, Field("2|1|Edit|Change", 2) skips two bars and returns "Edit", while
    // Field("2|1", 3) runs out of bars and returns an empty string.
    size_t start = 0;
    for (int i = 0; i < n; ++i)
    {
        const size_t bar = text.find('|', start);
        if (bar == std::string::npos)
            return {};
        start = bar + 1;
    }
    const size_t end = text.find('|', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The whole trimmed field must be a number: "12x" stops early, so used is less than the size and
// the default is returned; text that is not a number, or is out of range, throws and also gives
// the default.
int FieldInteger(const std::string& text, int n, int defaultValue)
{
    const std::string field = Trim(Field(text, n));
    if (field.empty())
        return defaultValue;
    try
    {
        size_t used = 0;
        const int value = std::stoi(field, &used);
        return used == field.size() ? value : defaultValue;
    }
    catch (...)
    {
        return defaultValue;
    }
}

// The clock starts on the first call, and only differences between readings are used, so its
// starting point does not matter.
qint64 NowMs()
{
    static QElapsedTimer clock = []
    {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

} // namespace

TdlgNotifications::TdlgNotifications(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      player_(std::make_unique<TSoundPlayer>())
{
    setObjectName(QStringLiteral("TdlgNotifications"));
    // This attribute, together with the window flags and the NoFocus policies below, keeps the
    // window from taking activation or keyboard focus when it is shown.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kWidth, kHeight);

    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->setSpacing(3);

    auto* header = new QHBoxLayout;
    title_ = new QLabel(QStringLiteral("   Wardlark Alert"));
    title_->setObjectName(QStringLiteral("Title"));
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    closeBox_ = new QToolButton;
    closeBox_->setObjectName(QStringLiteral("CloseBox"));
    closeBox_->setText(QStringLiteral("x"));
    closeBox_->setToolTip(QStringLiteral("Close"));
    closeBox_->setAutoRaise(true);
    closeBox_->setFocusPolicy(Qt::NoFocus);
    header->addWidget(title_, 1);
    header->addWidget(closeBox_);
    layout->addLayout(header);
    // closeCode_ is read when the click happens, so the code set by the latest ShowNotification
    // applies.
    connect(closeBox_, &QToolButton::clicked, this, [this] { ButtonPressed(closeCode_); });

    body_ = new QTextBrowser;
    body_->setObjectName(QStringLiteral("Body"));
    body_->setFixedSize(292, 97);
    body_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_->setTextInteractionFlags(Qt::NoTextInteraction);
    body_->setOpenLinks(false);
    body_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(body_, 0, Qt::AlignHCenter);

    auto* row = new QHBoxLayout;
    for (int i = 0; i < 3; ++i)
    {
        auto* button = new QPushButton;
        button->setObjectName(QStringLiteral("Button%1").arg(i + 1));
        button->setFixedSize(95, 28);
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        row->addWidget(button);
        buttons_[i] = button;
        // codes_[i] is also read at click time; SetButton fills it for each notification.
        connect(button, &QPushButton::clicked, this, [this, i] { ButtonPressed(codes_[i]); });
    }
    layout->addLayout(row);

    timer_ = new QTimer(this);
    timer_->setInterval(50);
    connect(timer_, &QTimer::timeout, this, &TdlgNotifications::Tick);
}

TdlgNotifications::~TdlgNotifications() = default;

void TdlgNotifications::SetButton(QPushButton* button, const std::string& spec)
{
    // The index comes from searching buttons_ for the pointer; every call in this class passes one
    // of its three elements, so the index is 0 to 2.
    const size_t index = static_cast<size_t>(std::find(std::begin(buttons_), std::end(buttons_), button) - buttons_);
    if (spec.empty())
    {
        button->hide();
        // A hidden button gets code 0, which ButtonPressed treats as "only stop the sound".
        codes_[index] = 0;
        return;
    }
    codes_[index] = FieldInteger(spec, 0, 0);
    const int image = FieldInteger(spec, 1, -1);
    static const QStyle::StandardPixmap images[] = {QStyle::SP_DialogCloseButton, QStyle::SP_FileDialogDetailedView,
                                                    QStyle::SP_TrashIcon};
    QIcon icon;
    // An image from the icon set wins when it exists and is not null; otherwise indexes 0 to 2
    // fall back to the style's images, and any other index, such as the -1 returned for a missing
    // field, gives no icon.
    if (image >= 0 && static_cast<size_t>(image) < icons_.size() && !icons_[static_cast<size_t>(image)].isNull())
        icon = icons_[static_cast<size_t>(image)];
    else if (image >= 0 && image < 3)
        icon = style()->standardIcon(images[image]);
    button->setIcon(icon);
    button->setText(QString::fromStdString(Field(spec, 2)));
    button->setToolTip(QString::fromStdString(Field(spec, 3)));
    button->show();
}

int TdlgNotifications::ShowNotification(uint32_t monitorKey, const std::string& title, const std::string& button3,
                                        const std::string& button2, const std::string& button1,
                                        const std::string& soundSpec, int closeCode, const std::string& bodyHtml)
{
    if (!ready_)
        return kBusy;
    monitorKey_ = monitorKey;
    ready_ = false;
    // The active window is remembered before showing, so event() can give activation back to it.
    previousActive_ = QApplication::activeWindow();

    // The window is hidden and made fully transparent before its contents are replaced, so the old
    // and new contents are never seen mixed.
    hide();
    opacity_ = 0;
    setWindowOpacity(0.0);
    title_->setText(QLatin1Char(' ') + QString::fromStdString(title));
    body_->setHtml(QString::fromStdString(bodyHtml));
    closeCode_ = closeCode;
    // The parameters arrive in the order button3, button2, button1; buttons_[0] is the leftmost
    // button, so it takes button1.
    SetButton(buttons_[0], button1);
    SetButton(buttons_[1], button2);
    SetButton(buttons_[2], button3);

    // Any sound from the previous notification is stopped before the new one is set up.
    StopSound();
    playsDone_ = 0;
    soundFile_ = Field(soundSpec, 3);
    // For example, "1|3|5|ding.wav" plays at once, then Tick replays it each time its length plus
    // 5000 ms has passed, until 3 plays are done; a missing count gives 1 play and a missing pause
    // gives 10 s. A length of 0 from the header means the sound is not played at all.
    if (!soundFile_.empty() && FileExists(soundFile_))
    {
        soundDurationMs_ = WavDurationMs(soundFile_);
        if (soundDurationMs_ > 0)
        {
            playsDone_ = 1;
            lastPlayMs_ = NowMs();
            playsWanted_ = std::max(0, FieldInteger(soundSpec, 1, 1));
            pauseMs_ = std::max(0, FieldInteger(soundSpec, 2, 10)) * 1000;
            player_->Play(soundFile_);
            repeating_ = true;
        }
    }

    fadingIn_ = true;
    fadingOut_ = false;
    shown_ = false;
    // The fade-in starts at 10 % of the full height.
    Place(10);
    show();
    raise();
    body_->moveCursor(QTextCursor::Start);
    body_->ensureCursorVisible();
    timer_->start();
    return 0;
}

QRect TdlgNotifications::Placement(int height) const
{
    // Without a screen for the window, the primary screen is used, and without any screen a fixed
    // 1024×768 area is assumed.
    const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    const QRect full = screen != nullptr ? screen->geometry() : QRect(0, 0, 1024, 768);
    return Placement(full, screen != nullptr ? screen->availableGeometry() : full, height);
}

QRect TdlgNotifications::Placement(const QRect& full, const QRect& free, int height)
{
    // The panel's edge is the side where the desktop keeps space free; bottom when none.
    int left = free.right() + 1 - kWidth;
    int top = free.bottom() + 1 - height;
    // On a 1920×1080 screen with a 40 px panel at the bottom, the free area ends at 1039, so the
    // window is placed at (1620, 880); with the panel at the top, free.top() is 40 and the
    // window's top is 40; with a 60 px panel on the left, left becomes 60.
    const bool bottom = free.bottom() < full.bottom();
    if (!bottom && free.top() > full.top())
        top = free.top();
    else if (!bottom && free.left() > full.left())
        left = free.left();
    return QRect(left, top, kWidth, height);
}

void TdlgNotifications::Place(int percent)
{
    // A percentage of 50 gives 160 * 50 / 100 = 80 px. Placement recomputes the top for each
    // height, so the window grows out of the panel's edge.
    const int height = kHeight * std::clamp(percent, 10, 100) / 100;
    const QRect where = Placement(height);
    setFixedSize(where.size());
    move(where.topLeft());
}

void TdlgNotifications::Tick()
{
    if (fadingIn_)
    {
        // Opacity climbs 0, 30, …, 210 and then jumps to 255 because 240 > 224, so the fade-in
        // takes 8 ticks, about 400 ms; at 30, lround(30 / 255 * 100) gives a height of 12 %.
        opacity_ = opacity_ + 30 > 224 ? 255 : opacity_ + 30;
        setWindowOpacity(opacity_ / 255.0);
        Place(static_cast<int>(std::lround(opacity_ / 255.0 * 100)));
        if (opacity_ == 255)
        {
            fadingIn_ = false;
            shown_ = true;
        }
    }
    else if (fadingOut_)
    {
        if (mouseOver_)
        {
            // The user reached for it: back to fully shown.
            fadingOut_ = false;
            shown_ = true;
            opacity_ = 255;
            setWindowOpacity(1.0);
        }
        else
        {
            // Opacity falls 255, 225, …, 45 and then jumps to 0 because 15 <= 30, so the fade-out
            // also takes 8 ticks.
            opacity_ = opacity_ - 30 <= 30 ? 0 : opacity_ - 30;
            setWindowOpacity(opacity_ / 255.0);
            if (opacity_ == 0)
            {
                fadingOut_ = false;
                hide();
                // The hidden window is left at full opacity, and ready_ lets the next
                // ShowNotification through.
                setWindowOpacity(1.0);
                ready_ = true;
            }
        }
    }
    // A replay is due once the sound's length plus the pause has passed since the last play
    // started.
    if (repeating_ && NowMs() >= lastPlayMs_ + soundDurationMs_ + pauseMs_)
    {
        // The file is checked again at each replay; when it is gone, or the wanted count is
        // reached, repeating ends.
        if (FileExists(soundFile_) && (playsWanted_ == 0 || playsWanted_ > playsDone_))
        {
            ++playsDone_;
            player_->Play(soundFile_);
            lastPlayMs_ = NowMs();
        }
        else
            repeating_ = false;
    }
    // The timer runs only while there is something to do, so a fully shown, silent window costs no
    // ticks.
    if (!fadingIn_ && !fadingOut_ && !repeating_)
        timer_->stop();
}

void TdlgNotifications::StopSound()
{
    repeating_ = false;
    player_->Stop();
}

void TdlgNotifications::ButtonPressed(int code)
{
    // The sound is stopped for every press, including code 0 and a press that arrives after the
    // window is already ready again.
    StopSound();
    // ready_ being true means no notification is visible, so a late click sends no request.
    if (code == 0 || ready_)
        return;
    bool close = true;
    if (OnRequest)
    {
        try
        {
            close = OnRequest(monitorKey_, code);
        }
        catch (...)
        {
            // An exception from the owner counts as permission to close.
            close = true;
        }
    }
    else
        Q_EMIT Request(monitorKey_, code);
    if (close)
        Disappear();
}

void TdlgNotifications::Disappear()
{
    fadingIn_ = false;
    shown_ = false;
    // With quick hide on, the fade is skipped and the window becomes ready at once.
    if (quickHide_)
    {
        fadingOut_ = false;
        timer_->stop();
        hide();
        setWindowOpacity(1.0);
        ready_ = true;
        return;
    }
    fadingOut_ = true;
    timer_->start();
}

bool TdlgNotifications::event(QEvent* event)
{
    // The hand-back is deferred with a zero-delay timer so it runs after this activation has been
    // processed; the QPointer copy lets the lambda skip the call if the previous window has been
    // deleted in the meantime.
    if (event->type() == QEvent::WindowActivate && previousActive_ != nullptr && previousActive_ != this)
    {
        QPointer<QWidget> previous = previousActive_;
        QTimer::singleShot(0, this,
                           [previous]
                           {
                               if (previous != nullptr)
                                   previous->activateWindow();
                           });
    }
    return QWidget::event(event);
}

void TdlgNotifications::enterEvent(QEnterEvent* event)
{
    // Tick reads this flag to turn a running fade-out back into the fully shown state.
    mouseOver_ = true;
    QWidget::enterEvent(event);
}

void TdlgNotifications::leaveEvent(QEvent* event)
{
    mouseOver_ = false;
    QWidget::leaveEvent(event);
}

} // namespace wardlark
