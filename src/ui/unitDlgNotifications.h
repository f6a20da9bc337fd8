// PLACEHOLDER until the notification pop-up's branch is merged; replaced by the real unit then.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>

class QTextBrowser;

namespace wardlark
{

// The notification pop-up: one window for the program, one notification at a time.
class TdlgNotifications : public QWidget
{
    Q_OBJECT

public:
    explicit TdlgNotifications(QWidget* parent = nullptr);

    // Shows a notification unless one is shown; returns 0 when shown, -1 when refused.
    int ShowNotification(uint32_t monitorKey, const std::string& title, const std::string& button3,
                         const std::string& button2, const std::string& button1, const std::string& soundSpec,
                         int closeCode, const std::string& bodyHtml);
    void SetQuickHide(bool quickHide) { quickHide_ = quickHide; }

Q_SIGNALS:
    // Edit (2) or Delete (3) of the monitor with key `monitorKey`.
    void Request(uint32_t monitorKey, int code);

private:
    QTextBrowser* body_ = nullptr;
    uint32_t monitorKey_ = 0;
    bool quickHide_ = false;
};

} // namespace wardlark
