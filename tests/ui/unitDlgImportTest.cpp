/*
 * Tests for the import dialog, driven through its real widgets. A temporary source file is loaded
 * and a template is typed into the "Template" editor. The dialog parses after a typing pause and
 * shows a coloured preview. On acceptance, TakeMonitors hands the parsed monitors to
 * AddImportedMonitors, which writes them to the project's data folder. TQuestionAnswer answers the
 * confirmation box that a large import raises and records its text. Each test builds its own
 * dialog and temporary folder, loads the file before typing, and either calls Parse or waits for
 * ParsePending to clear before reading the result or preview.
 */
#include "ui/unitDlgImport.h"

#include "config/unitMonitorOptions.h"
#include "project/unitMonitorCommands.h"
#include "project/unitProject.h"
#include "testFixtures.h"
#include "ui/unitQtDispatcher.h"
#include "uiDialogDriver.h"
#include "uiTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTextBlock>
#include <QToolButton>

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace wardlark
{
namespace
{

using test::TDialogDriver;

// Converts the std::string paths built by the tests into the QString that the dialog's API takes.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Two links, one plain http with a www host and one https with a path. The first test expects
// names without the www part and SSL switched on only for the second link.
constexpr const char* kPage = "<html><body>\n"
                              "<a href=\"http://www.alpha.example/\">Alpha</a>\n"
                              "<a href=\"https://beta.example/login\">Beta</a>\n"
                              "</body></html>\n";

// Returns the preview text split on newlines, so tests can index single lines or count monitor
// headings such as "[0]".
QStringList PreviewLines(QWidget* dialog)
{
    auto* preview = dialog->findChild<QPlainTextEdit*>(QStringLiteral("Preview"));
    return preview->toPlainText().split(QLatin1Char('\n'));
}

// Answers the next question box with the button captioned `answer` and keeps its text.
class TQuestionAnswer
{
public:
    // A confirmation box runs its own modal loop and blocks the test's call until it is answered.
    // The timer fires inside that loop, so the box can be answered from there. On each tick at
    // most one box is answered, and the caption must match exactly.
    explicit TQuestionAnswer(QString answer) : answer_(std::move(answer))
    {
        QObject::connect(&timer_, &QTimer::timeout,
                         [this]
                         {
                             for (QWidget* widget : QApplication::topLevelWidgets())
                                 if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible())
                                     for (QAbstractButton* button : box->buttons())
                                         if (button->text() == answer_)
                                         {
                                             texts_ << box->text();
                                             button->click();
                                             return;
                                         }
                         });
        // The timer polls every 5 ms. It keeps polling after the first answer until the object is
        // destroyed, which is why the tests create each instance inside its own block.
        timer_.start(5);
    }
    const QStringList& Texts() const { return texts_; }

private:
    QString answer_;
    QTimer timer_;
    QStringList texts_;
};

// Builds a project on a fresh data folder. Nothing should be written there until the dialog is
// accepted and its monitors are added.
TEST(ImportDialog, PickedFileAndTypedTemplateGiveADelayedColouredPreviewAndOkAddsSavedMonitors)
{
    test::TTempFolder folder;
    const std::string source = folder.Path() + "links.html";
    test::WriteWholeFile(source, kPage);
    TQtDispatcher dispatcher;
    TOptionsList globals;
    const std::string data = folder.Path() + "data/";
    TProject project(dispatcher, data, globals);

    TDlgImport dialog(nullptr);
    ASSERT_TRUE(TDialogDriver::ShowActive(&dialog));
    ASSERT_TRUE(dialog.LoadFile(Q(source)));
    TDialogDriver driver(&dialog);
    // The caret stays after the typed quote, so the placeholder lands between the two quotes and
    // the text becomes href="{{HTTP URL}}".
    driver.Type(QStringLiteral("Template"), QStringLiteral("href=\""));
    // The placeholder menu inserts at the caret.
    QMenu* menu = dialog.findChild<QToolButton*>(QStringLiteral("Placeholders"))->menu();
    ASSERT_NE(menu, nullptr);
    QStringList groups;
    // Records every top-level group caption in order. Only the "{{HTTP URL}}" entry of the HTTP
    // group is triggered.
    for (QAction* group : menu->actions())
    {
        groups << group->text();
        if (group->text() == "HTTP")
            for (QAction* entry : group->menu()->actions())
                if (entry->text() == "{{HTTP URL}}")
                    entry->trigger();
    }
    EXPECT_EQ(groups, QStringList({"General", "Ping", "HTTP", "FTP"}));
    QTest::keyClicks(dialog.findChild<QPlainTextEdit*>(QStringLiteral("Template")), QStringLiteral("\""));
    EXPECT_EQ(dialog.findChild<QPlainTextEdit*>(QStringLiteral("Template"))->toPlainText(), "href=\"{{HTTP URL}}\"");

    // Nothing is parsed while the user is still typing; the preview follows after the pause.
    EXPECT_TRUE(dialog.ParsePending());
    // Parsing is deferred, so right after the last keystroke the preview holds no text at all.
    EXPECT_TRUE(PreviewLines(&dialog).join(QString()).isEmpty());
    // Pumps events for at most 5000 ms until the deferred parse has run.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !dialog.ParsePending(); }, 5000));
    const QStringList lines = PreviewLines(&dialog);
    // The headings at index 0 and index 10 show that each monitor's block spans ten lines in the
    // preview.
    ASSERT_GE(lines.size(), 18);
    EXPECT_EQ(lines[0], "[0]");
    EXPECT_EQ(lines[1], "Name: alpha.example");
    EXPECT_EQ(lines[5], "URL: http://www.alpha.example/");
    EXPECT_EQ(lines[10], "[1]");
    EXPECT_EQ(lines[11], "Name: beta.example");
    // Headings and settings in different colours.
    auto* preview = dialog.findChild<QPlainTextEdit*>(QStringLiteral("Preview"));
    // Reads the foreground of the first fragment in block 0, which holds the "[0]" heading, and in
    // block 1, which holds the "Name:" setting.
    const QColor heading =
        preview->document()->findBlockByNumber(0).begin().fragment().charFormat().foreground().color();
    const QColor setting =
        preview->document()->findBlockByNumber(1).begin().fragment().charFormat().foreground().color();
    EXPECT_NE(heading, setting);
    EXPECT_TRUE(dialog.StatusText().contains(QStringLiteral("2 monitor(s) found")))
        << dialog.StatusText().toStdString();

    // Nothing reaches the project before OK.
    EXPECT_EQ(project.Monitors().Count(), 0);
    // Parsing alone must not touch the project or create its data file.
    EXPECT_FALSE(std::filesystem::exists(data + "wardlarks.dat"));
    // Ctrl+Return in the template editor accepts the dialog.
    QTest::keyClick(dialog.findChild<QPlainTextEdit*>(QStringLiteral("Template")), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // TakeMonitors moves the parsed monitors out of the dialog. AddImportedMonitors returns a
    // pointer for each monitor it added.
    const std::vector<TWardlark*> added = AddImportedMonitors(project, dialog.TakeMonitors());
    ASSERT_EQ(added.size(), 2U);

    // A separate list reloaded from disk proves that the monitors were saved, not only held in
    // memory.
    TWardlarkList stored(true);
    stored.LoadFromFile(data + "wardlarks.dat", 1, 0);
    ASSERT_EQ(stored.Count(), 2);
    EXPECT_EQ(stored.Monitor(0)->DisplayName, "alpha.example");
    EXPECT_EQ(stored.Monitor(1)->TypeOptionList().ReadString(mo::kUseSSL), "TRUE");
    EXPECT_EQ(stored.Monitor(1)->TypeOptionList().ReadString(mo::kPort), "80");
    struct stat info
    {
    };
    // The stored monitor file must be readable and writable by its owner only, with mode 0600.
    ASSERT_EQ(stat((data + "wardlarks.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

TEST(ImportDialog, UnreadableFileLeavesTheSourceEmptyWithAMessage)
{
    test::TTempFolder folder;
    // Two lines that each match the template "{{Ping Host}};" give two monitors, so the later
    // empty result shows that the source was cleared.
    test::WriteWholeFile(folder.Path() + "first.csv", "h1;\nh2;\n");
    TDlgImport dialog(nullptr);
    dialog.show();
    ASSERT_TRUE(dialog.LoadFile(Q(folder.Path() + "first.csv")));
    TDialogDriver(&dialog).Type(QStringLiteral("Template"), QStringLiteral("{{Ping Host}};"));
    dialog.Parse();
    EXPECT_EQ(dialog.Result().Monitors.size(), 2U);
    // A missing file and a path to the folder itself must both fail to load.
    for (const std::string& path : {folder.Path() + "missing.csv", folder.Path()})
    {
        SCOPED_TRACE(path);
        EXPECT_FALSE(dialog.LoadFile(Q(path)));
        // A failed load discards the previously loaded text instead of keeping it. A following
        // Parse therefore finds no monitors.
        EXPECT_TRUE(dialog.Source().empty());
        dialog.Parse();
        EXPECT_TRUE(dialog.Result().Monitors.empty());
        EXPECT_TRUE(dialog.StatusText().startsWith(QStringLiteral("The file cannot be read")))
            << dialog.StatusText().toStdString();
    }
    if (geteuid() != 0) // root reads any file
    {
        test::WriteWholeFile(folder.Path() + "locked.csv", "h1;\n");
        // Mode 0 removes every permission, so an ordinary user cannot open the file.
        chmod((folder.Path() + "locked.csv").c_str(), 0);
        EXPECT_FALSE(dialog.LoadFile(Q(folder.Path() + "locked.csv")));
        EXPECT_TRUE(dialog.Source().empty());
    }
}

TEST(ImportDialog, ALargeImportAsksBeforeAndEscapeCancels)
{
    test::TTempFolder folder;
    std::string list;
    // Writes one host per line and kImportQuestionCount + 5 lines in all, which is enough to
    // trigger the confirmation question.
    for (size_t i = 0; i < kImportQuestionCount + 5; ++i)
        list += "host" + std::to_string(i) + "\n";
    test::WriteWholeFile(folder.Path() + "hosts.txt", list);
    TDlgImport dialog(nullptr);
    ASSERT_TRUE(TDialogDriver::ShowActive(&dialog));
    ASSERT_TRUE(dialog.LoadFile(Q(folder.Path() + "hosts.txt")));
    TDialogDriver driver(&dialog);
    driver.Type(QStringLiteral("Template"), QStringLiteral("{{Ping Host}}"));
    QTest::keyClick(dialog.findChild<QPlainTextEdit*>(QStringLiteral("Template")), Qt::Key_Return);
    {
        // The answerer must exist before the click, because the click does not return until the
        // modal question is closed.
        TQuestionAnswer no(QStringLiteral("No"));
        driver.Click(QStringLiteral("OK")); // parses first: the pause need not have passed
        ASSERT_EQ(no.Texts().size(), 1);
        EXPECT_EQ(no.Texts().front().toStdString(),
                  std::to_string(kImportQuestionCount + 5) + " monitors will be added. Do you wish to continue?");
    }
    // Answering No leaves the dialog open and not accepted, so the user can still change the
    // template.
    EXPECT_TRUE(dialog.isVisible());
    // The preview stops after its share of monitors.
    EXPECT_EQ(PreviewLines(&dialog).count(QStringLiteral("[%1]").arg(kImportPreviewMonitors - 1)), 1);
    EXPECT_EQ(PreviewLines(&dialog).count(QStringLiteral("[%1]").arg(kImportPreviewMonitors)), 0);
    {
        TQuestionAnswer yes(QStringLiteral("Yes"));
        driver.Click(QStringLiteral("OK"));
        ASSERT_EQ(yes.Texts().size(), 1);
    }
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.TakeMonitors().size(), kImportQuestionCount + 5);

    // A fresh dialog with nothing loaded is enough to check that Escape rejects and hides it.
    TDlgImport cancelled(nullptr);
    ASSERT_TRUE(TDialogDriver::ShowActive(&cancelled));
    QTest::keyClick(&cancelled, Qt::Key_Escape);
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_FALSE(cancelled.isVisible());
}

} // namespace
} // namespace wardlark
