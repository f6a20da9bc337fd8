/*
 * Runs the desktop program until its Qt event loop ends. SIGTERM and SIGINT are blocked first and
 * taken by a dedicated thread through sigwait, which queues a quit into the loop. Inside an inner
 * scope it builds the main window, the control socket server, the instance hand-over chores and an
 * optional screenshot timer, then runs the loop. Leaving that scope destroys them before the
 * dispatcher is shut down and the signal thread is woken and joined.
 */
#include "project/unitDesktopEntry.h"

#include "config/unitGlobalSettings.h"
#include "config/unitWardlark.h"
#include "project/unitControlServer.h"
#include "project/unitInstanceHandOver.h"
#include "project/unitProject.h"
#include "project/unitServiceControl.h"
#include "project/unitServiceMode.h"
#include "support/unitLog.h"
#include "support/unitSystem.h"
#include "ui/unitMain.h"
#include "ui/unitQtDispatcher.h"
#include "unitVersion.h"

#include <QApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <thread>

namespace wardlark
{

int RunDesktopProgram(const TDesktopStart& start)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocked before any thread starts, so the dispatcher's, Qt's and the signal thread all
    // inherit the mask. Only sigwait receives these signals, and their default action cannot end
    // the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Static, because QApplication keeps references to argc and argv for its whole lifetime.
    static int argc = 1;
    static char name[] = "Wardlark";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setApplicationName(kProgramName);
    // The installed desktop entry (share/applications/wardlark.desktop) names the window's icon.
    QApplication::setDesktopFileName("wardlark");
    // Closing the window does not end exec; the run ends only through an explicit quit.
    QApplication::setQuitOnLastWindowClosed(false);
    int exitCode = 0;
    {
        TQtDispatcher dispatcher;
        std::thread signalThread(
            [signals]
            {
                int received = 0;
                sigwait(&signals, &received);
                if (received == SIGTERM || received == SIGINT)
                    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            });
        {
            TfrmMain::TStartOptions options;
            options.DataFolder = start.DataFolder;
            options.SharedFolder = start.SharedFolder;
            options.ProgramPath = start.ProgramPath;
            options.Service = start.Service;
            // Created in the inner scope so that it, and everything that refers to it, is gone
            // before dispatcher.Shutdown.
            TfrmMain window(dispatcher, GlobalOptions(), options);
            // The preferences' service box.
            window.IsServiceRunning = [] { return IsServiceRunning(); };
            window.SetRunAsService = [](bool on, std::string* why) { return SetRunAsService(on, why); };
            window.StartUp();
            // The command line reaches the running program through its control socket.
            TControlServer control(dispatcher, window.Project());
            // A failure is only logged; the program goes on without the control socket.
            if (std::string error; !control.Start(ControlSocketPath(start.DataFolder), error))
                LogMessage("Control socket: " + error);
            LogMessage("Desktop monitoring started");
            TInstanceChores::TCallbacks callbacks;
            callbacks.OnMessage = [&window](const std::string& message)
            {
                LogMessage(HandOverLogLine(message));
                if (message == TInstanceHandOver::kShowMainForm)
                    window.ShowMainForm();
            };
            callbacks.IsHidden = [&window] { return window.ServiceHidden(); };
            callbacks.EndProgram = [&window] { window.EndProgram(); };
            // Declared after the window, so it is destroyed first and its callbacks never outlive
            // the window.
            TInstanceChores chores(dispatcher, start.HandOver, start.Service, std::move(callbacks));
            // For the screenshot test: once every enabled monitor was checked (or after 20 s),
            // pictures of the window go into that folder, followed by a "done" file.
            const char* screenshots = std::getenv("WARDLARK_SCREENSHOT_DIR");
            QTimer shooter;
            // Ticks are unsigned 32-bit, so the difference below stays correct across a wrap.
            const uint32_t startedTick = TickCount();
            if (screenshots != nullptr && screenshots[0] != '\0')
            {
                const std::string folder = screenshots;
                QObject::connect(&shooter, &QTimer::timeout, &window,
                                 [&window, &shooter, folder, startedTick]
                                 {
                                     TWardlarkList& list = window.Project().Monitors();
                                     bool checked = true;
                                     for (int i = 0; i < list.Count(); ++i)
                                         checked = checked && (list.Monitor(i)->Enabled == 0 ||
                                                               (list.Monitor(i)->Status != msNotChecked &&
                                                                list.Monitor(i)->InProgress == 0));
                                     // At 5 s with one check still running the timer just returns;
                                     // at 20 s the pictures are taken anyway.
                                     if (!checked && TickCount() - startedTick < 20000)
                                         return;
                                     // Stopped first, so the timer cannot fire again while the
                                     // pictures are saved.
                                     shooter.stop();
                                     const bool saved = window.SaveScreenshots(folder);
                                     // The "done" file is written even when saving failed and says
                                     // "ok" or "failed", so a waiting test always ends.
                                     if (FILE* done = std::fopen((folder + "/done").c_str(), "w"))
                                     {
                                         std::fputs(saved ? "ok\n" : "failed\n", done);
                                         std::fclose(done);
                                     }
                                 });
                // Polls every 200 ms.
                shooter.start(200);
            }
            exitCode = QApplication::exec();
        }
        LogMessage("Desktop monitoring stopped");
        dispatcher.Shutdown();
        // Wake the signal thread if no signal ended the run.
        pthread_kill(signalThread.native_handle(), SIGTERM);
        signalThread.join();
    }
    return exitCode;
}

} // namespace wardlark
