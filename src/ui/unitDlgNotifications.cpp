// PLACEHOLDER until the notification pop-up's branch is merged; replaced by the real unit then.
#include "ui/unitDlgNotifications.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace wardlark
{

TdlgNotifications::TdlgNotifications(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("dlgNotifications");
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(300, 160);
    auto* layout = new QVBoxLayout(this);
    body_ = new QTextBrowser(this);
    layout->addWidget(body_);
    auto* buttons = new QHBoxLayout();
    layout->addLayout(buttons);
    auto add = [this, buttons](const char* caption, int code)
    {
        auto* button = new QPushButton(caption, this);
        buttons->addWidget(button);
        connect(button, &QPushButton::clicked, this,
                [this, code]
                {
                    hide();
                    if (code != 1)
                        Q_EMIT Request(monitorKey_, code);
                });
    };
    add("Delete", 3);
    add("Edit", 2);
    add("Close", 1);
}

int TdlgNotifications::ShowNotification(uint32_t monitorKey, const std::string& title, const std::string&,
                                        const std::string&, const std::string&, const std::string&, int,
                                        const std::string& bodyHtml)
{
    if (isVisible())
        return -1;
    monitorKey_ = monitorKey;
    setWindowTitle(QString::fromStdString(title));
    body_->setHtml(QString::fromStdString(bodyHtml));
    show();
    return 0;
}

} // namespace wardlark
