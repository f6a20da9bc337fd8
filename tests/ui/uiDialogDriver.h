#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStringList>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>

namespace wardlark::test
{

// Drives a dialog as a user does: finds a control by its object name, brings its page to the
// front, types into it or presses it with the keyboard or the mouse.
class TDialogDriver
{
public:
    explicit TDialogDriver(QWidget* dialog) : dialog_(dialog) {}

    // Shows the dialog and makes it the active window (shortcuts and focus need that).
    static bool ShowActive(QWidget* dialog)
    {
        dialog->show();
        QApplication::setActiveWindow(dialog);
        dialog->activateWindow();
        return QTest::qWaitForWindowActive(dialog);
    }

    template <class W>
    W* Find(const QString& name) const
    {
        W* widget = dialog_->findChild<W*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    // Shows the tab page that holds `control`.
    static void ShowPageOf(QWidget* control)
    {
        for (QWidget* page = control; page != nullptr; page = page->parentWidget())
            if (auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget()))
                if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget()))
                {
                    tabs->setCurrentWidget(page);
                    return;
                }
    }

    // Replaces the text of a line edit, a multi-line edit or a spin box by typing.
    void Type(const QString& name, const QString& text) const
    {
        QWidget* widget = Find<QWidget>(name);
        if (widget == nullptr)
            return;
        ShowPageOf(widget);
        widget->setFocus();
        if (auto* line = qobject_cast<QLineEdit*>(widget))
            line->selectAll();
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
            plain->selectAll();
        else if (auto* spin = qobject_cast<QSpinBox*>(widget))
            spin->selectAll();
        QTest::keyClick(widget, Qt::Key_Backspace);
        QTest::keyClicks(widget, text);
    }

    // Presses a check box, radio button or push button with the space bar.
    void Press(const QString& name) const
    {
        QWidget* widget = Find<QWidget>(name);
        if (widget == nullptr)
            return;
        ShowPageOf(widget);
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_Space);
    }

    void Click(const QString& name) const
    {
        if (auto* button = Find<QAbstractButton>(name))
            QTest::mouseClick(button, Qt::LeftButton);
    }

    QString Text(const QString& name) const
    {
        if (auto* line = Find<QLineEdit>(name))
            return line->text();
        return {};
    }

private:
    QWidget* dialog_;
};

// Answers every message box that opens with its "OK" button and keeps the texts.
class TMessageCatcher
{
public:
    TMessageCatcher()
    {
        QObject::connect(&timer_, &QTimer::timeout,
                         [this]
                         {
                             for (QWidget* widget : QApplication::topLevelWidgets())
                                 if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible())
                                 {
                                     texts_ << box->text();
                                     // The standard button, or the one the program's own
                                     // boxes add with the caption "OK".
                                     QAbstractButton* ok = box->button(QMessageBox::Ok);
                                     for (QAbstractButton* button : box->buttons())
                                         if (ok == nullptr && button->text() == QLatin1String("OK"))
                                             ok = button;
                                     if (ok != nullptr)
                                         ok->click();
                                 }
                         });
        timer_.start(5);
    }
    const QStringList& Texts() const { return texts_; }

private:
    QTimer timer_;
    QStringList texts_;
};

// Runs `drive` on the next modal dialog of type D once it is open (from inside its exec()),
// polling every few milliseconds until `timeoutMs` passed. Fired() tells whether it ran.
template <class D>
class TWhenModal
{
public:
    explicit TWhenModal(std::function<void(D*)> drive, int timeoutMs = 10000) : drive_(std::move(drive))
    {
        QObject::connect(&timer_, &QTimer::timeout,
                         [this, timeoutMs]
                         {
                             if (++ticks_ * 5 > timeoutMs)
                                 timer_.stop();
                             auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
                             if (dialog == nullptr || !dialog->isVisible())
                                 return;
                             timer_.stop();
                             fired_ = true;
                             drive_(dialog);
                         });
        timer_.start(5);
    }
    bool Fired() const { return fired_; }

private:
    std::function<void(D*)> drive_;
    QTimer timer_;
    int ticks_ = 0;
    bool fired_ = false;
};

} // namespace wardlark::test
