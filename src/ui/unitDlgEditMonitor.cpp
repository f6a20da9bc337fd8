/*
 * Edits one monitor, or in bulk mode a selection, in a tabbed dialog that builds every type's
 * pages up front and hides those not matching type_. TBinding tables tie option keys to controls:
 * type and content bindings use the type option list, generalBindings_ the general one, while
 * name, description, enabled, interval and timeout are plain monitor fields. OK checks a scratch
 * copy through CheckControls, then SaveControls writes monitor_; in bulk mode a snapshot taken
 * after loading lets SaveIfChanged write only touched fields. The Test page runs a TMonitorThread
 * on the saved monitor and streams its log lines.
 */
#include "ui/unitDlgEditMonitor.h"

#include "config/unitGlobalSettings.h"
#include "config/unitMonitorDisplay.h"
#include "config/unitMonitorOptions.h"
#include "config/unitMonitorSettings.h"
#include "engine/unitMonitorThread.h"
#include "project/unitProject.h"
#include "reports/unitReportPages.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "ui/unitDlgAlertOverrides.h"
#include "ui/unitInsertionMenus.h"
#include "ui/unitQtDispatcher.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace wardlark
{

namespace
{

// Window-title suffixes indexed by monitor type; the constructor clamps type_ into
// 0..kMonitorTypeCount-1 first, so any stored Type picks one of these eleven entries.
const char* const kTypeTitles[kMonitorTypeCount] = {
    "Ping Monitor",   "HTTP Monitor", "FTP Monitor",    "POP3 Monitor",    "IMAP Monitor",  "SMTP Monitor",
    "Telnet Monitor", "SFTP Monitor", "Custom Monitor", "Console Monitor", "Agent Monitor",
};

// Header texts chosen by PageChanged: bulk mode always shows kBulkHeader, otherwise the content,
// logging and test pages each have their own and every other page shows kNormalHeader.
const char* const kNormalHeader =
    "Use this dialog to configure the monitor settings. Then use the \"Test\" button to ensure that it's working.";
const char* const kContentHeader = "Here you can optionally specify the filter to validate the downloaded content. "
                                   "Wardlark will generate an alert when this validation fails.";
const char* const kLoggingHeader = "Here you can override the logging settings for the current monitor. The default "
                                   "settings can be specified in the program's preferences.";
const char* const kTestHeader =
    "Please check the monitor settings and use the \"Test\" button to ensure that it's working.";
const char* const kBulkHeader = "The changes made in this dialog will be applied to all selected monitors. Unchanged "
                                "fields will retain the old values. Please use this feature with caution.";

// Conversions used by every binding between std::string and QString, both directions going through
// UTF-8.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// A string_view need not end in a NUL, so its length is passed explicitly.
QString Q(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string S(const QString& text)
{
    return text.toStdString();
}

// Creates a tab page with its own form layout, hands the form back through `form`, and tags the
// page with its caption as object name and a helpContext property.
QWidget* NewPage(QTabWidget* tabs, const char* caption, int helpContext, QFormLayout*& form)
{
    auto* page = new QWidget;
    page->setObjectName(QLatin1String(caption));
    page->setProperty("helpContext", helpContext);
    form = new QFormLayout(page);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    tabs->addTab(page, QLatin1String(caption));
    return page;
}

// Controls are named "<page>.<key>" so that a person (and a test) can find each one.
QString ControlName(const QString& page, std::string_view key)
{
    return page + QLatin1Char('.') + Q(key);
}

// Each Add helper creates one control, sets its object name, adds it as a form row and returns it
// so the caller can keep it or bind it.
QLineEdit* AddLine(QFormLayout* form, const char* caption, const QString& name, bool password = false)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    form->addRow(QLatin1String(caption), edit);
    return edit;
}

// The value given here is what a new monitor starts with; setValue clamps it into the range.
QSpinBox* AddSpin(QFormLayout* form, const char* caption, const QString& name, int minimum, int maximum, int value)
{
    auto* spin = new QSpinBox;
    spin->setObjectName(name);
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    form->addRow(QLatin1String(caption), spin);
    return spin;
}

// `checked` is the start state before LoadControls; for the alert ticks it matches the
// missingChecked of their bindings.
QCheckBox* AddCheck(QFormLayout* form, const char* caption, const QString& name, bool checked)
{
    auto* check = new QCheckBox(QLatin1String(caption));
    check->setObjectName(name);
    check->setChecked(checked);
    form->addRow(check);
    return check;
}

// A null caption lets the text box span the whole row, as the Telnet script box does.
QPlainTextEdit* AddLines(QFormLayout* form, const char* caption, const QString& name)
{
    auto* edit = new QPlainTextEdit;
    edit->setObjectName(name);
    edit->setTabChangesFocus(true);
    if (caption != nullptr)
        form->addRow(QLatin1String(caption), edit);
    else
        form->addRow(edit);
    return edit;
}

// Two radios in a group of their own, `between` (if any) under the first: the first is checked.
std::pair<QRadioButton*, QRadioButton*> AddRadios(QWidget* page, QFormLayout* form, const char* first,
                                                  const char* second, const QString& name, QWidget* between = nullptr)
{
    auto* a = new QRadioButton(QLatin1String(first));
    auto* b = new QRadioButton(QLatin1String(second));
    // Only the second radio carries the plain name; the first gets ".Off" appended, so
    // "<page>.<key>" leads to the radio whose check means the non-default mode.
    a->setObjectName(name + QStringLiteral(".Off"));
    b->setObjectName(name);
    // A group parented to the page keeps each pair exclusive on its own, apart from any other pair
    // on the same page.
    auto* group = new QButtonGroup(page);
    group->addButton(a);
    group->addButton(b);
    // The first radio starts checked; LoadBinding's Mode case may later switch to either one.
    a->setChecked(true);
    form->addRow(a);
    if (between != nullptr)
        form->addRow(between);
    form->addRow(b);
    return {a, b};
}

// A "..." button that opens `menu` at once on click, with no separate arrow part.
QToolButton* MenuButton(QMenu* menu, const QString& name)
{
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setText(QStringLiteral("..."));
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(menu);
    return button;
}

QWidget* Row(std::initializer_list<QWidget*> widgets)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : widgets)
        layout->addWidget(widget, widget == *widgets.begin() ? 1 : 0);
    return row;
}

QString UnescapeEntities(QString text)
{
    // &amp; is replaced last so that a doubly escaped entity is undone only once: "&amp;lt;"
    // becomes "&lt;", not "<".
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

// One frame of the busy image on the "Stop" button.
QIcon SpinnerFrame(int frame)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x33, 0x66, 0xCC), 2.5));
    // Qt arc angles are in sixteenths of a degree; the arc spans 270 degrees and its start moves
    // 30 degrees clockwise per frame, so twelve frames make one turn, 600 ms at the 50 ms timer
    // interval.
    painter.drawArc(QRectF(2, 2, 12, 12), -frame * 30 * 16, 270 * 16);
    return QIcon(pixmap);
}

} // namespace

// Runs the editor modally on the stack; true means OK passed the checks and the controls were
// saved into `monitor`.
bool EditMonitor(QWidget* parent, TProject& project, TWardlark& monitor, bool editing, int bulk, bool cloning)
{
    TDlgEditMonitor dialog(parent, project, monitor, editing, bulk, cloning);
    return dialog.exec() == QDialog::Accepted;
}

TDlgEditMonitor::TDlgEditMonitor(QWidget* parent, TProject& project, TWardlark& monitor, bool editing, int bulk,
                                 bool cloning)
    : QDialog(parent), project_(project), monitor_(monitor), editing_(editing), bulk_(std::clamp(bulk, 0, 2)),
      cloning_(cloning), type_(std::clamp(monitor.Type, 0, kMonitorTypeCount - 1)),
      dispatcher_(std::make_unique<TQtDispatcher>())
{
    // The project's editing flag is saved and raised for the dialog's lifetime; done() and the
    // destructor put the saved value back.
    wasEditing_ = project_.Editing();
    project_.SetEditing(true);
    // A clone always gets a new identity; a new monitor gets one only while its name is still
    // empty.
    if (cloning_ || (AddMode() && monitor_.Name.empty()))
        monitor_.AssignNewIdentity();

    setObjectName(QStringLiteral("TDlgEditMonitor"));
    // Bulk and single editing open different help topics.
    setProperty("helpContext", bulk_ != 0 ? 17 : 40);
    if (bulk_ != 0)
        setWindowTitle(QStringLiteral("Edit Selected Monitors"));
    else
        setWindowTitle(QLatin1String(AddMode()  ? "Add "
                                     : cloning_ ? "Clone "
                                                : "Edit ") +
                       QLatin1String(kTypeTitles[type_]));

    auto* layout = new QVBoxLayout(this);
    header_ = new QLabel;
    header_->setObjectName(QStringLiteral("Header"));
    header_->setWordWrap(true);
    layout->addWidget(header_);
    tabs_ = new QTabWidget;
    tabs_->setObjectName(QStringLiteral("Pages"));
    layout->addWidget(tabs_, 1);

    // Sized up front so every Build step can index types_ by monitor type.
    types_.resize(kMonitorTypeCount);
    // Every page of every type is built whatever type_ is; ShowPages later hides those that do not
    // apply. This call order is also the tab order.
    BuildGeneralPage();
    BuildTypePages();
    BuildContentPages();
    BuildAlertsPage();
    BuildLoggingPage();
    BuildTestPage();

    auto* buttons = new QHBoxLayout;
    testButton_ = new QPushButton(QStringLiteral("Test"));
    testButton_->setObjectName(QStringLiteral("Test"));
    okButton_ = new QPushButton(QStringLiteral("OK"));
    okButton_->setObjectName(QStringLiteral("OK"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("Cancel"));
    // No button is auto-default, so Enter in a field presses none of them; Ctrl+Enter below is the
    // keyboard route to OK.
    for (QPushButton* button : {testButton_, okButton_, cancel})
        button->setAutoDefault(false);
    buttons->addWidget(testButton_);
    buttons->addStretch(1);
    buttons->addWidget(okButton_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(okButton_, &QPushButton::clicked, this, &TDlgEditMonitor::accept);
    connect(cancel, &QPushButton::clicked, this, &TDlgEditMonitor::reject);
    // The one Test button doubles as Stop while a test runs.
    connect(testButton_, &QPushButton::clicked, this, [this] { testRunning_ ? StopTest() : StartTest(); });
    // Ctrl with either the main Return key or the keypad Enter key goes through accept(), with its
    // checks.
    for (QKeySequence keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &TDlgEditMonitor::accept);
    // Drives the spinner on the Stop button; UpdateTestButton starts and stops it.
    animation_ = new QTimer(this);
    animation_->setInterval(50);
    connect(animation_, &QTimer::timeout, this, [this] { testButton_->setIcon(SpinnerFrame(++animationFrame_)); });

    // A new monitor keeps the controls' built-in defaults; an edited monitor, and every bulk edit,
    // loads the stored values.
    if (!AddMode() || bulk_ != 0)
        LoadControls();
    // The snapshot is taken right after loading, so SaveIfChanged can tell which fields the user
    // touched.
    if (bulk_ != 0)
        RememberLoadedValues();
    else if (type_ == mtPing)
        timeout_->setValue(1000);
    // The name, the Internet check and testing concern one monitor, so bulk mode takes them away.
    if (bulk_ != 0)
    {
        name_->setEnabled(false);
        checkInet_->setVisible(false);
        testButton_->setVisible(false);
    }
    // Each enabler runs once by hand: toggled fires only on a change, so a tick whose loaded state
    // equals its built state would otherwise leave its dependants in the wrong enabled state.
    for (const auto& enable : enablers_)
        enable();
    ShowPages();
    // PageChanged is called by hand because General, the first tab, is already current and
    // setCurrentWidget would not emit currentChanged.
    connect(tabs_, &QTabWidget::currentChanged, this, &TDlgEditMonitor::PageChanged);
    tabs_->setCurrentWidget(generalPage_);
    PageChanged(tabs_->currentIndex());
    resize(560, 520);
}

TDlgEditMonitor::~TDlgEditMonitor()
{
    // The worker is released before the project's editing flag is restored, in the same order as
    // done().
    worker_.reset();
    project_.SetEditing(wasEditing_);
}

// Links a toggle to the widgets it enables: the lambda keeps its own copy of the list, runs on
// every toggle, and is stored in enablers_ so the constructor can apply it once after loading.
void TDlgEditMonitor::EnableWhile(QAbstractButton* toggle, const std::vector<QWidget*>& widgets)
{
    auto apply = [toggle, widgets]
    {
        for (QWidget* widget : widgets)
            widget->setEnabled(toggle->isChecked());
    };
    connect(toggle, &QAbstractButton::toggled, this, apply);
    enablers_.push_back(apply);
}

// --- building -------------------------------------------------------------------------

void TDlgEditMonitor::BuildGeneralPage()
{
    QFormLayout* form = nullptr;
    // Name, description, enabled state, interval and timeout are monitor fields, not bound
    // options; LoadControls and SaveControlsTo handle them directly.
    generalPage_ = NewPage(tabs_, "General", 40, form);
    name_ = AddLine(form, "Name:", QStringLiteral("General.Name"));
    description_ = AddLine(form, "Description:", QStringLiteral("General.Description"));
    enabled_ = AddCheck(form, "Enable Monitor", QStringLiteral("General.Enabled"), true);
    // Interval is shown in seconds (600 to start) and stored in milliseconds; timeout is shown and
    // stored in milliseconds.
    interval_ = AddSpin(form, "Interval (in seconds):", QStringLiteral("General.Interval"), 1, 1000000, 600);
    timeout_ = AddSpin(form, "Timeout (ms):", QStringLiteral("General.Timeout"), 10, 1000000, 30000);
    // The Internet check is stored in the type options, but outside the binding tables.
    checkInet_ =
        AddCheck(form, "Check Internet Connection", ControlName(QStringLiteral("General"), mo::kCheckInet), true);
}

void TDlgEditMonitor::BuildTypePages()
{
    using K = TKind;
    // Host, port and, with `login`, user and password; the port's new-monitor value is the
    // type's default.
    const auto server = [this](TTypeUi& ui, QFormLayout* form, const QString& page, int type, bool login)
    {
        // Fills ui.host and ui.port, so secure() can reach the port later; the binding's
        // readerDefault is the type's default port, which ReadInteger falls back on for a missing
        // or bad key.
        ui.host = AddLine(form, "Host:", ControlName(page, mo::kHost));
        ui.port = AddSpin(form, "Port:", ControlName(page, mo::kPort), 1, 65535, mo::DefaultPort(type));
        ui.bindings.push_back({std::string(mo::kHost), K::Text, ui.host});
        ui.bindings.push_back({std::string(mo::kPort), K::Integer, ui.port, "", nullptr, mo::DefaultPort(type)});
        if (login)
        {
            auto* user = AddLine(form, "Username:", ControlName(page, mo::kUser));
            auto* pass = AddLine(form, "Password:", ControlName(page, mo::kPass), true);
            ui.bindings.push_back({std::string(mo::kUser), K::Text, user});
            ui.bindings.push_back({std::string(mo::kPass), K::Password, pass});
        }
    };
    const auto secure = [this](TTypeUi& ui, QFormLayout* form, const QString& page, std::string_view key,
                               const char* caption, int plain, int securePort)
    {
        // Records the tick and both ports in ui, and links the tick to the port spin box.
        auto* check = AddCheck(form, caption, ControlName(page, key), false);
        ui.bindings.push_back({std::string(key), K::Bool, check});
        ui.secure = check;
        ui.plainPort = plain;
        ui.securePort = securePort;
        // Only a new monitor follows the encryption with its port, and only while the port
        // still holds the other default.
        QSpinBox* port = ui.port;
        connect(check, &QCheckBox::toggled, this,
                [this, port, plain, securePort](bool on)
                {
                    if (!AddMode())
                        return;
                    // For FTP (21 and 990): ticking with 21 in the port sets 990, unticking with
                    // 990 sets 21 again, and a custom port such as 2121 stays as typed.
                    if (on && port->value() == plain)
                        port->setValue(securePort);
                    else if (!on && port->value() == securePort)
                        port->setValue(plain);
                });
    };
    const auto verify = [](TTypeUi& ui, QFormLayout* form, const QString& page)
    {
        // Unset (the third state) follows the global setting.
        auto* check =
            AddCheck(form, "Verify the server's certificate", ControlName(page, mo::kVerifyCertificate), false);
        // Checked and unchecked store a boolean, partly checked an empty value; a new monitor
        // starts partly checked.
        check->setTristate(true);
        check->setCheckState(Qt::PartiallyChecked);
        check->setToolTip(QStringLiteral("Partly checked: as the program's settings say."));
        ui.bindings.push_back({std::string(mo::kVerifyCertificate), K::TriBool, check});
    };
    const auto download = [this](TTypeUi& ui, QWidget* pageWidget, QFormLayout* form, const QString& page,
                                 QRadioButton*& radio, QLineEdit*& file)
    {
        // kAction is stored as "Download" while the second radio is on and empty otherwise; the
        // file box is enabled only while downloading.
        auto [off, on] =
            AddRadios(pageWidget, form, "Only check the connection", "Download a file", ControlName(page, mo::kAction));
        file = AddLine(form, "File:", ControlName(page, mo::kServerFile));
        // The radio and file box are returned through the reference parameters, as FTP and SFTP
        // each keep their own members.
        radio = on;
        ui.bindings.push_back({std::string(mo::kAction), K::Mode, on, "Download", off});
        ui.bindings.push_back({std::string(mo::kServerFile), K::Text, file});
        EnableWhile(on, {file});
    };
    QFormLayout* form = nullptr;

    {
        TTypeUi& ui = types_[mtPing];
        // Ping has no port, so ui.port stays null and its binding list is assigned whole.
        ui.pages.push_back(NewPage(tabs_, "Ping", 50, form));
        const QString page = QStringLiteral("Ping");
        ui.host = AddLine(form, "Host:", ControlName(page, mo::kHost));
        auto* size =
            AddSpin(form, "Packet Size:", ControlName(page, mo::kPacketSize), 1, 32768, mo::kDefaultPacketSize);
        auto* attempts =
            AddSpin(form, "Attempts Count:", ControlName(page, mo::kAttemptsCount), 1, 100, mo::kDefaultAttemptsCount);
        ui.bindings = {{std::string(mo::kHost), K::Text, ui.host},
                       {std::string(mo::kPacketSize), K::Integer, size, "", nullptr, mo::kDefaultPacketSize},
                       {std::string(mo::kAttemptsCount), K::Integer, attempts, "", nullptr, mo::kDefaultAttemptsCount}};
    }
    {
        TTypeUi& ui = types_[mtHTTP];
        const QString page = QStringLiteral("HTTP");
        QWidget* httpPage = NewPage(tabs_, "HTTP", 60, form);
        ui.pages.push_back(httpPage);
        httpURL_ = AddLine(form, "URL:", ControlName(page, mo::kURL));
        ui.bindings.push_back({std::string(mo::kURL), K::Text, httpURL_});
        // HTTP builds its port by hand with 80, so secure() below can move a new monitor to 443.
        ui.port = AddSpin(form, "Port:", ControlName(page, mo::kPort), 1, 65535, 80);
        ui.bindings.push_back({std::string(mo::kPort), K::Integer, ui.port, "", nullptr, 80});
        auto* user = AddLine(form, "Username:", ControlName(page, mo::kUser));
        auto* pass = AddLine(form, "Password:", ControlName(page, mo::kPass), true);
        ui.bindings.push_back({std::string(mo::kUser), K::Text, user});
        ui.bindings.push_back({std::string(mo::kPass), K::Password, pass});
        secure(ui, form, page, mo::kUseSSL, "Use SSL/TLS", 80, 443);
        verify(ui, form, page);
        // The combo box stores the chosen text; LoadBinding selects stored text without case and
        // otherwise falls back to the first item, GET.
        auto* method = new QComboBox;
        method->setObjectName(ControlName(page, mo::kRequestType));
        method->addItems({QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("HEAD")});
        form->addRow(QStringLiteral("Request Type:"), method);
        ui.bindings.push_back({std::string(mo::kRequestType), K::Combo, method});
        auto* postText = new QPlainTextEdit;
        postText->setObjectName(ControlName(page, mo::kPostDataText));
        postText->setTabChangesFocus(true);
        // The POST text box sits between the two radios; the text radio is first and so starts
        // checked.
        auto [textMode, fileMode] = AddRadios(
            httpPage, form,
            "Use this text as POST data:", "Load POST data from file:", ControlName(page, mo::kPostDataMode), postText);
        auto* postFile = AddLine(form, "File:", ControlName(page, mo::kPostDataFile));
        // PostDataMode holds "File" in file mode; any other stored value loads as text mode.
        ui.bindings.push_back({std::string(mo::kPostDataMode), K::Mode, fileMode, "File", textMode});
        ui.bindings.push_back({std::string(mo::kPostDataText), K::Lines, postText});
        ui.bindings.push_back({std::string(mo::kPostDataFile), K::Text, postFile});
        EnableWhile(textMode, {postText});
        EnableWhile(fileMode, {postFile});

        // Proxy and Redirects are further pages of the HTTP type; all three show and hide together
        // through ui.pages.
        QWidget* proxyPage = NewPage(tabs_, "Proxy", 70, form);
        ui.pages.push_back(proxyPage);
        const QString proxy = QStringLiteral("Proxy");
        auto [defaultProxy, customProxy] = AddRadios(proxyPage, form, "Default HTTP proxy settings",
                                                     "Custom HTTP proxy settings", ControlName(proxy, mo::kProxyMode));
        auto* proxyHost = AddLine(form, "Host:", ControlName(proxy, mo::kProxyHost));
        auto* proxyPort = AddSpin(form, "Port:", ControlName(proxy, mo::kProxyPort), 1, 65535, mo::kDefaultProxyPort);
        auto* proxyUser = AddLine(form, "Username:", ControlName(proxy, mo::kProxyUser));
        auto* proxyPass = AddLine(form, "Password:", ControlName(proxy, mo::kProxyPass), true);
        // The custom radio stores "Custom"; anything else loads as the default proxy.
        ui.bindings.push_back({std::string(mo::kProxyMode), K::Mode, customProxy, "Custom", defaultProxy});
        ui.bindings.push_back({std::string(mo::kProxyHost), K::Text, proxyHost});
        ui.bindings.push_back({std::string(mo::kProxyPort), K::Integer, proxyPort, "", nullptr, mo::kDefaultProxyPort});
        ui.bindings.push_back({std::string(mo::kProxyUser), K::Text, proxyUser});
        ui.bindings.push_back({std::string(mo::kProxyPass), K::Password, proxyPass});
        EnableWhile(customProxy, {proxyHost, proxyPort, proxyUser, proxyPass});

        redirectsPage_ = NewPage(tabs_, "Redirects", 80, form);
        ui.pages.push_back(redirectsPage_);
        const QString redirects = QStringLiteral("Redirects");
        // Allowing redirects enables only the count; the final-URL check has its own tick,
        // independent of it.
        auto* allow = AddCheck(form, "Allow HTTP redirects", ControlName(redirects, mo::kAllowRedirects), false);
        auto* maxCount = AddSpin(form, "Maximum Redirects Count:", ControlName(redirects, mo::kMaxRedirectsCount), 1,
                                 10, mo::kDefaultMaxRedirectsCount);
        checkFinalURL_ = AddCheck(form, "Check redirect URL", ControlName(redirects, mo::kCheckFinalURL), false);
        finalURL_ = AddLine(form, "URL:", ControlName(redirects, mo::kFinalRedirectedURL));
        ui.bindings.push_back({std::string(mo::kAllowRedirects), K::Bool, allow});
        ui.bindings.push_back(
            {std::string(mo::kMaxRedirectsCount), K::Integer, maxCount, "", nullptr, mo::kDefaultMaxRedirectsCount});
        ui.bindings.push_back({std::string(mo::kCheckFinalURL), K::Bool, checkFinalURL_});
        ui.bindings.push_back({std::string(mo::kFinalRedirectedURL), K::Text, finalURL_});
        EnableWhile(allow, {maxCount});
        EnableWhile(checkFinalURL_, {finalURL_});
    }
    {
        TTypeUi& ui = types_[mtFTP];
        const QString page = QStringLiteral("FTP");
        QWidget* ftpPage = NewPage(tabs_, "FTP", 90, form);
        ui.pages.push_back(ftpPage);
        server(ui, form, page, mtFTP, true);
        secure(ui, form, page, mo::kUseSSL, "Use SSL/TLS", 21, 990);
        auto* passive = AddCheck(form, "Passive Mode", ControlName(page, mo::kPassiveMode), false);
        ui.bindings.push_back({std::string(mo::kPassiveMode), K::Bool, passive});
        download(ui, ftpPage, form, page, ftpDownload_, ftpFile_);
    }
    // POP3, IMAP and SMTP differ only in caption, help topic and ports; IMAP, for example, moves a
    // new monitor from 143 to 993 when SSL/TLS is ticked.
    const struct
    {
        int type;
        const char* caption;
        int help;
        int plain, securePort;
    } mail[] = {{mtPOP3, "POP3", 100, 110, 995}, {mtIMAP, "IMAP", 110, 143, 993}, {mtSMTP, "SMTP", 120, 25, 465}};
    for (const auto& entry : mail)
    {
        TTypeUi& ui = types_[static_cast<size_t>(entry.type)];
        const QString page = QLatin1String(entry.caption);
        ui.pages.push_back(NewPage(tabs_, entry.caption, entry.help, form));
        server(ui, form, page, entry.type, true);
        secure(ui, form, page, mo::kUseSSL, "Use SSL/TLS", entry.plain, entry.securePort);
        if (entry.type == mtSMTP)
        {
            // Only SMTP adds a test mail; its recipient and sender boxes are enabled while the
            // send tick is on.
            smtpSendMail_ = AddCheck(form, "Send monitoring e-mail", ControlName(page, mo::kSendMail), false);
            smtpRecipient_ = AddLine(form, "Send E-mail To:", ControlName(page, mo::kRecipient));
            smtpSender_ = AddLine(form, "Send E-mail From:", ControlName(page, mo::kSender));
            ui.bindings.push_back({std::string(mo::kSendMail), K::Bool, smtpSendMail_});
            ui.bindings.push_back({std::string(mo::kRecipient), K::Text, smtpRecipient_});
            ui.bindings.push_back({std::string(mo::kSender), K::Text, smtpSender_});
            EnableWhile(smtpSendMail_, {smtpRecipient_, smtpSender_});
        }
    }
    {
        TTypeUi& ui = types_[mtTelnet];
        const QString page = QStringLiteral("Telnet");
        ui.pages.push_back(NewPage(tabs_, "Telnet", 130, form));
        server(ui, form, page, mtTelnet, true);
        // Telnet reuses secure() for SSH, so a new monitor's port moves between 23 and 22 with the
        // tick.
        secure(ui, form, page, mo::kUseSSH, "Use SSH", 23, 22);
        auto* execute =
            AddCheck(form, "Execute a script on the remote server", ControlName(page, mo::kExecuteScript), false);
        auto* script = AddLines(form, nullptr, ControlName(page, mo::kScriptText));
        ui.bindings.push_back({std::string(mo::kExecuteScript), K::Bool, execute});
        ui.bindings.push_back({std::string(mo::kScriptText), K::Lines, script});
        EnableWhile(execute, {script});
    }
    {
        TTypeUi& ui = types_[mtSFTP];
        const QString page = QStringLiteral("SFTP");
        QWidget* sftpPage = NewPage(tabs_, "SFTP", 140, form);
        ui.pages.push_back(sftpPage);
        server(ui, form, page, mtSFTP, true);
        download(ui, sftpPage, form, page, sftpDownload_, sftpFile_);
    }
    {
        TTypeUi& ui = types_[mtCustom];
        const QString page = QStringLiteral("Custom");
        ui.pages.push_back(NewPage(tabs_, "Custom", 150, form));
        // Custom has no login fields, and its SSL tick is bound without secure(), so the port
        // never follows it.
        server(ui, form, page, mtCustom, false);
        auto* ssl = AddCheck(form, "Use SSL/TLS", ControlName(page, mo::kUseSSL), false);
        ui.bindings.push_back({std::string(mo::kUseSSL), K::Bool, ssl});
        verify(ui, form, page);
    }
    {
        TTypeUi& ui = types_[mtConsole];
        const QString page = QStringLiteral("Launch");
        ui.pages.push_back(NewPage(tabs_, "Launch", 151, form));
        // Command line and browse button share one row; the browse button is not bound and only
        // fills the two fields.
        commandLine_ = new QLineEdit;
        commandLine_->setObjectName(ControlName(page, mo::kCommandLine));
        auto* browse = new QToolButton;
        browse->setObjectName(QStringLiteral("Launch.Browse"));
        browse->setText(QStringLiteral("..."));
        form->addRow(QStringLiteral("Command Line:"), Row({commandLine_, browse}));
        currentDir_ = AddLine(form, "Current Directory:", ControlName(page, mo::kCurrentDir));
        ui.bindings.push_back({std::string(mo::kCommandLine), K::Text, commandLine_});
        ui.bindings.push_back({std::string(mo::kCurrentDir), K::Text, currentDir_});
        connect(browse, &QToolButton::clicked, this,
                [this]
                {
                    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Choose a program"));
                    if (file.isEmpty())
                        return;
                    // A path containing a space is wrapped in double quotes so it stays one
                    // program name; the folder part of the chosen file becomes the current
                    // directory.
                    commandLine_->setText(file.contains(QLatin1Char(' ')) ? QLatin1Char('"') + file + QLatin1Char('"')
                                                                          : file);
                    currentDir_->setText(Q(ExtractFilePath(S(file))));
                });
    }
    {
        TTypeUi& ui = types_[mtAgent];
        const QString page = QStringLiteral("Agent");
        ui.pages.push_back(NewPage(tabs_, "Agent", 152, form));
        server(ui, form, page, mtAgent, false);
        agentExpression_ = new QLineEdit;
        agentExpression_->setObjectName(ControlName(page, mo::kExpression));
        // The insertion menu writes into the expression field; the label below shows the cursor
        // position within it.
        QMenu* menu = MakeInsertionMenu(this, agentExpression_, AgentVariableGroups());
        menu->setObjectName(QStringLiteral("Agent.Variables"));
        form->addRow(QStringLiteral("Success Criteria:"),
                     Row({agentExpression_, MenuButton(menu, QStringLiteral("Agent.ExpressionMenu"))}));
        agentPosition_ = new QLabel;
        agentPosition_->setObjectName(QStringLiteral("Agent.Position"));
        form->addRow(agentPosition_);
        auto* example = new QLabel(
            QStringLiteral("Example: CPU[MaxLoad] < 60 AND (Memory[AvailMb] > 10 OR Disk[C, AvailMb] > 10)"));
        example->setWordWrap(true);
        form->addRow(example);
        ui.bindings.push_back({std::string(mo::kExpression), K::Text, agentExpression_});
        // The position label is refreshed on cursor moves, edits and selection changes, and once
        // here so it is not empty at start.
        connect(agentExpression_, &QLineEdit::cursorPositionChanged, this, &TDlgEditMonitor::UpdatePosition);
        connect(agentExpression_, &QLineEdit::textChanged, this, &TDlgEditMonitor::UpdatePosition);
        connect(agentExpression_, &QLineEdit::selectionChanged, this, &TDlgEditMonitor::UpdatePosition);
        UpdatePosition();
    }
}

void TDlgEditMonitor::BuildContentPages()
{
    using K = TKind;
    QFormLayout* form = nullptr;
    contentPage_ = NewPage(tabs_, "Content", 153, form);
    const QString page = QStringLiteral("Content");
    auto* filter = AddLine(form, "Content Filter:", ControlName(page, mo::kContentFilter));
    auto* example = new QLabel(QStringLiteral("Example: (home OR \"contact us\") AND NOT \"page not found\""));
    example->setWordWrap(true);
    form->addRow(example);
    // Saving content enables the file name box.
    saveContent_ = AddCheck(form, "Save Content:", ControlName(page, mo::kSaveContent), false);
    contentFilename_ = AddLine(form, "File:", ControlName(page, mo::kContentFilename));
    EnableWhile(saveContent_, {contentFilename_});

    // The parser page is the second content page; ShowPages shows or hides both together.
    parserPage_ = NewPage(tabs_, "Content Parser", 154, form);
    const QString parser = QStringLiteral("Parser");
    auto* parsing = AddLines(form, "Parsing Template:", ControlName(parser, mo::kParsingTemplate));
    auto* parsingExample = new QLabel(QStringLiteral("Example: <td>Price</td><td>{{Price}}</td>"));
    parsingExample->setTextFormat(Qt::PlainText);
    form->addRow(parsingExample);
    auto* criteria = AddLine(form, "Success Criteria:", ControlName(parser, mo::kSuccessCriteria));

    // Content bindings go to the type options, and are loaded and saved only for types with
    // content pages.
    contentBindings_ = {{std::string(mo::kContentFilter), K::Text, filter},
                        {std::string(mo::kSaveContent), K::Bool, saveContent_},
                        {std::string(mo::kContentFilename), K::Text, contentFilename_},
                        {std::string(mo::kParsingTemplate), K::Lines, parsing},
                        {std::string(mo::kSuccessCriteria), K::Text, criteria}};
}

void TDlgEditMonitor::BuildAlertsPage()
{
    using K = TKind;
    QFormLayout* form = nullptr;
    alertsPage_ = NewPage(tabs_, "Alerts", 160, form);
    const QString page = QStringLiteral("Alerts");
    // A monitor that lacks these keys opens with all four alerts on, as a new one starts.
    auto* popup = AddCheck(form, "Show a pop-up notification window", ControlName(page, mo::kShowPopup), true);
    auto* sound = AddCheck(form, "Play a sound", ControlName(page, mo::kPlaySound), true);
    auto* mail = AddCheck(form, "Send a notification e-mail message", ControlName(page, mo::kSendEmail), true);
    auto* launch = AddCheck(form, "Launch an application", ControlName(page, mo::kLaunchApp), true);
    auto* failures = AddSpin(form, "Consequent Failures:", ControlName(page, mo::kConsequentFailures), 1, 65535,
                             mo::kDefaultConsequentFailures);
    auto* repeat = AddCheck(form, "Repeat the alerts", ControlName(page, mo::kRepeatAlerts), false);
    auto* interval = AddSpin(form, "Repeat interval (in seconds):", ControlName(page, mo::kRepeatInterval), 1, 1000000,
                             mo::kDefaultRepeatInterval);
    EnableWhile(popup, {sound});
    EnableWhile(repeat, {interval});
    // The override dialogs edit a copy of the general options; the keys of each confirmed one
    // are stored with the other controls when the editor itself is confirmed.
    using TShow = std::function<bool(TOptionsList&)>;
    // The data folder is copied into the sound lambda because the lambda outlives this function.
    const std::string dataFolder = project_.DataFolder();
    const std::pair<const char*, TShow> overrides[] = {
        {"Override Sound Settings...",
         [this, dataFolder](TOptionsList& options) { return ShowSoundOverride(this, options, dataFolder); }},
        {"Override E-Mail Settings...", [this](TOptionsList& options) { return ShowEmailOverride(this, options); }},
        {"Override Launch Settings...", [this](TOptionsList& options) { return ShowLaunchOverride(this, options); }}};
    for (const auto& [caption, show] : overrides)
    {
        auto* button = new QPushButton(QLatin1String(caption));
        // The object name takes the caption's second word: "Override Sound Settings..." gives
        // "Alerts.Sound", the e-mail caption "Alerts.E-Mail".
        button->setObjectName(QStringLiteral("Alerts.") +
                              QString(QLatin1String(caption)).section(QLatin1Char(' '), 1, 1));
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this,
                [this, show = show]
                {
                    // The dialog works on a copy, so Cancel leaves alertOverrides_ and the
                    // recorded keys as they were.
                    TOptionsList edited = alertOverrides_;
                    if (!show(edited))
                        return;
                    // Every key that is new or whose value changed is recorded; a line without '='
                    // counts as a name on its own, since find then gives npos and substr takes the
                    // whole line.
                    for (int i = 0; i < edited.Count(); ++i)
                    {
                        const std::string& line = edited.Line(i);
                        const std::string name = line.substr(0, line.find('='));
                        if (edited.ReadString(name) != alertOverrides_.ReadString(name) ||
                            !alertOverrides_.HasName(name))
                            overrideKeys_.insert(name);
                    }
                    // Keys the dialog removed are recorded too, so SaveControlsTo writes them from
                    // the new list.
                    for (int i = 0; i < alertOverrides_.Count(); ++i)
                    {
                        const std::string& line = alertOverrides_.Line(i);
                        const std::string name = line.substr(0, line.find('='));
                        if (!edited.HasName(name))
                            overrideKeys_.insert(name);
                    }
                    // The edited list becomes the base for the next dialog; recorded keys stay
                    // recorded even if a later edit restores their first value.
                    alertOverrides_ = edited;
                });
        form->addRow(button);
    }
    // The four alert ticks open checked when their key is missing (missingChecked, the last
    // field); the count and interval fall back on their defaults.
    generalBindings_.push_back({std::string(mo::kShowPopup), K::Bool, popup, "", nullptr, 0, true});
    generalBindings_.push_back({std::string(mo::kPlaySound), K::Bool, sound, "", nullptr, 0, true});
    generalBindings_.push_back({std::string(mo::kSendEmail), K::Bool, mail, "", nullptr, 0, true});
    generalBindings_.push_back({std::string(mo::kLaunchApp), K::Bool, launch, "", nullptr, 0, true});
    generalBindings_.push_back(
        {std::string(mo::kConsequentFailures), K::Integer, failures, "", nullptr, mo::kDefaultConsequentFailures});
    generalBindings_.push_back({std::string(mo::kRepeatAlerts), K::Bool, repeat});
    generalBindings_.push_back(
        {std::string(mo::kRepeatInterval), K::Integer, interval, "", nullptr, mo::kDefaultRepeatInterval});
}

void TDlgEditMonitor::BuildLoggingPage()
{
    using K = TKind;
    QFormLayout* form = nullptr;
    loggingPage_ = NewPage(tabs_, "Logging", 217, form);
    const QString page = QStringLiteral("Logging");
    auto* override =
        AddCheck(form, "Override default logging settings", ControlName(page, mo::kOverrideLogging), false);
    auto* enable = AddCheck(form, "Enable logging", ControlName(page, mo::kEnableLogging), false);
    auto* overrideName =
        AddCheck(form, "Override logs filename template", ControlName(page, mo::kOverrideLogFilename), false);
    auto* fileName = new QLineEdit;
    fileName->setObjectName(ControlName(page, mo::kLogFilename));
    auto* fileNameMenu =
        MenuButton(MakeInsertionMenu(this, fileName, LogPlaceholders()), QStringLiteral("Logging.LogFilenameMenu"));
    form->addRow(Row({fileName, fileNameMenu}));
    auto* overrideFailure =
        AddCheck(form, "Override failure logs template", ControlName(page, mo::kOverrideFailureTml), false);
    auto* failure = new QPlainTextEdit;
    failure->setObjectName(ControlName(page, mo::kFailureTml));
    failure->setTabChangesFocus(true);
    auto* failureMenu =
        MenuButton(MakeInsertionMenu(this, failure, LogPlaceholders()), QStringLiteral("Logging.FailureTmlMenu"));
    form->addRow(Row({failure, failureMenu}));
    auto* overrideSuccess =
        AddCheck(form, "Override success logs template", ControlName(page, mo::kOverrideSuccessTml), false);
    auto* success = new QPlainTextEdit;
    success->setObjectName(ControlName(page, mo::kSuccessTml));
    success->setTabChangesFocus(true);
    auto* successMenu =
        MenuButton(MakeInsertionMenu(this, success, LogPlaceholders()), QStringLiteral("Logging.SuccessTmlMenu"));
    form->addRow(Row({success, successMenu}));
    auto* onlyRestores =
        AddCheck(form, "Log success only on monitor restore", ControlName(page, mo::kLogOnlyRestores), false);
    EnableWhile(override, {enable});
    EnableWhile(overrideName, {fileName, fileNameMenu});
    EnableWhile(overrideFailure, {failure, failureMenu});
    EnableWhile(overrideSuccess, {success, successMenu});
    // Logging keys live in the general options, beside the alert keys.
    for (const auto& binding :
         std::initializer_list<TBinding>{{std::string(mo::kOverrideLogging), K::Bool, override},
                                         {std::string(mo::kEnableLogging), K::Bool, enable},
                                         {std::string(mo::kOverrideLogFilename), K::Bool, overrideName},
                                         {std::string(mo::kLogFilename), K::Text, fileName},
                                         {std::string(mo::kOverrideFailureTml), K::Bool, overrideFailure},
                                         {std::string(mo::kFailureTml), K::Lines, failure},
                                         {std::string(mo::kOverrideSuccessTml), K::Bool, overrideSuccess},
                                         {std::string(mo::kSuccessTml), K::Lines, success},
                                         {std::string(mo::kLogOnlyRestores), K::Bool, onlyRestores}})
        generalBindings_.push_back(binding);
}

void TDlgEditMonitor::BuildTestPage()
{
    // The test page has no form and no bindings: an HTML info panel above a coloured log that gets
    // twice its height.
    testPage_ = new QWidget;
    testPage_->setObjectName(QStringLiteral("Test Monitor"));
    testPage_->setProperty("helpContext", 170);
    auto* layout = new QVBoxLayout(testPage_);
    infoPanel_ = new QTextBrowser;
    infoPanel_->setObjectName(QStringLiteral("Test.Info"));
    infoPanel_->setOpenLinks(false);
    testLog_ = new QTextEdit;
    testLog_->setObjectName(QStringLiteral("Test.Log"));
    testLog_->setReadOnly(true);
    testLog_->setLineWrapMode(QTextEdit::NoWrap);
    testLog_->document()->setMaximumBlockCount(10000); // a bounded log, whatever a check reports
    layout->addWidget(infoPanel_, 1);
    layout->addWidget(testLog_, 2);
    tabs_->addTab(testPage_, QStringLiteral("Test Monitor"));
}

void TDlgEditMonitor::ShowPages()
{
    // Type pages show only for the monitor's own type and only while TypePagesShown(); the content
    // pages also need a type that has content.
    const bool content = HasContentPages() && TypePagesShown();
    for (int type = 0; type < kMonitorTypeCount; ++type)
        for (QWidget* page : types_[static_cast<size_t>(type)].pages)
            tabs_->setTabVisible(tabs_->indexOf(page), type == type_ && TypePagesShown());
    tabs_->setTabVisible(tabs_->indexOf(contentPage_), content);
    tabs_->setTabVisible(tabs_->indexOf(parserPage_), content);
    // Testing concerns one monitor, so the page is hidden in bulk mode.
    tabs_->setTabVisible(tabs_->indexOf(testPage_), bulk_ == 0);
}

bool TDlgEditMonitor::HasContentPages() const
{
    // Only these five types show, load and save the content bindings.
    return type_ == mtHTTP || type_ == mtFTP || type_ == mtTelnet || type_ == mtSFTP || type_ == mtConsole;
}

// --- loading and saving -----------------------------------------------------------------

void TDlgEditMonitor::LoadBinding(const TBinding& binding, const TOptionsList& options)
{
    // Each kind maps one control type to one reader; the casts rely on the kind matching the
    // control in the binding.
    switch (binding.kind)
    {
    case TKind::Text:
        static_cast<QLineEdit*>(binding.control)->setText(Q(options.ReadString(binding.key)));
        break;
    case TKind::Password:
        static_cast<QLineEdit*>(binding.control)->setText(Q(options.ReadPassword(binding.key)));
        break;
    case TKind::Lines:
        static_cast<QPlainTextEdit*>(binding.control)->setPlainText(Q(options.ReadString(binding.key)));
        break;
    case TKind::Integer:
        // readerDefault is what ReadInteger returns for a missing or non-numeric key, normally the
        // value the spin box was built with.
        static_cast<QSpinBox*>(binding.control)->setValue(options.ReadInteger(binding.key, binding.readerDefault));
        break;
    case TKind::Bool:
        // A missing key loads missingChecked instead of ReadBool's result, so absent alert ticks
        // open checked.
        static_cast<QCheckBox*>(binding.control)
            ->setChecked(options.HasName(binding.key) ? options.ReadBool(binding.key) : binding.missingChecked);
        break;
    case TKind::TriBool:
    {
        // An empty or missing value loads as partly checked, anything else as ReadBool reads it.
        const std::string value = options.ReadString(binding.key);
        static_cast<QCheckBox*>(binding.control)
            ->setCheckState(value.empty()                   ? Qt::PartiallyChecked
                            : options.ReadBool(binding.key) ? Qt::Checked
                                                            : Qt::Unchecked);
        break;
    }
    case TKind::Mode:
        // SameText ignores case, so "download" also selects the bound radio; any other value,
        // empty included, selects the partner.
        if (SameText(options.ReadString(binding.key), binding.value))
            static_cast<QRadioButton*>(binding.control)->setChecked(true);
        else
            static_cast<QRadioButton*>(binding.partner)->setChecked(true);
        break;
    case TKind::Combo:
    {
        auto* combo = static_cast<QComboBox*>(binding.control);
        // MatchFixedString makes the lookup case-insensitive; unknown text gives -1, which max
        // turns into item 0.
        combo->setCurrentIndex(std::max(0, combo->findText(Q(options.ReadString(binding.key)), Qt::MatchFixedString)));
        break;
    }
    }
}

void TDlgEditMonitor::SaveBinding(const TBinding& binding, TOptionsList& options) const
{
    switch (binding.kind)
    {
    case TKind::Text:
        options.WriteString(binding.key, S(static_cast<QLineEdit*>(binding.control)->text()));
        break;
    case TKind::Password:
        options.WritePassword(binding.key, S(static_cast<QLineEdit*>(binding.control)->text()));
        break;
    case TKind::Lines:
        options.WriteString(binding.key, S(static_cast<QPlainTextEdit*>(binding.control)->toPlainText()));
        break;
    case TKind::Integer:
        options.WriteInteger(binding.key, static_cast<QSpinBox*>(binding.control)->value());
        break;
    case TKind::Bool:
        options.WriteBool(binding.key, static_cast<QCheckBox*>(binding.control)->isChecked());
        break;
    case TKind::TriBool:
    {
        const Qt::CheckState state = static_cast<QCheckBox*>(binding.control)->checkState();
        // Partly checked writes an empty string, which LoadBinding reads back as partly checked.
        if (state == Qt::PartiallyChecked)
            options.WriteString(binding.key, "");
        else
            options.WriteBool(binding.key, state == Qt::Checked);
        break;
    }
    case TKind::Mode:
        // The bound radio writes its value, the partner an empty string, so the two modes stay
        // distinguishable.
        options.WriteString(binding.key,
                            static_cast<QRadioButton*>(binding.control)->isChecked() ? binding.value : std::string());
        break;
    case TKind::Combo:
        options.WriteString(binding.key, S(static_cast<QComboBox*>(binding.control)->currentText()));
        break;
    }
}

std::string TDlgEditMonitor::StoredForm(const TBinding& binding) const
{
    // Saves one binding into an empty list and reads back the text, giving the form in which that
    // binding would be stored, for any kind.
    TOptionsList scratch;
    SaveBinding(binding, scratch);
    // A binding that wrote nothing gets a marker distinct from an empty string, so the two never
    // compare equal.
    return scratch.HasName(binding.key) ? scratch.ReadString(binding.key) : std::string("\x01removed");
}

void TDlgEditMonitor::RememberLoadedValues()
{
    loaded_.clear();
    // The snapshot is keyed by control pointer and covers the current type's bindings, the content
    // bindings and the general ones.
    for (const auto* list : {&types_[static_cast<size_t>(type_)].bindings, &contentBindings_, &generalBindings_})
        for (const TBinding& binding : *list)
            loaded_[binding.control] = StoredForm(binding);
}

void TDlgEditMonitor::SaveIfChanged(const TBinding& binding, TOptionsList& options) const
{
    // Outside bulk mode every binding is written; in bulk mode a binding whose stored form still
    // equals the snapshot is skipped, so each target keeps its own value.
    if (bulk_ != 0)
    {
        const auto loaded = loaded_.find(binding.control);
        if (loaded != loaded_.end() && loaded->second == StoredForm(binding))
            return;
    }
    SaveBinding(binding, options);
}

void TDlgEditMonitor::LoadControls()
{
    name_->setText(Q(monitor_.DisplayName));
    description_->setText(Q(monitor_.Description));
    enabled_->setChecked(monitor_.Enabled != 0);
    // Stored milliseconds show as whole seconds: 600000 shows 600 and 1500 shows 1 after integer
    // division, while anything under 1000 gives 0, which the spin box clamps to 1.
    interval_->setValue(monitor_.Interval / 1000);
    timeout_->setValue(monitor_.Timeout);
    // Type and content bindings read the type options, the alert and logging bindings the general
    // options.
    const TOptionsList typeOptions = monitor_.TypeOptionList();
    checkInet_->setChecked(typeOptions.ReadBool(mo::kCheckInet));
    for (const TBinding& binding : types_[static_cast<size_t>(type_)].bindings)
        LoadBinding(binding, typeOptions);
    if (HasContentPages())
        for (const TBinding& binding : contentBindings_)
            LoadBinding(binding, typeOptions);
    const TOptionsList general = monitor_.GeneralOptionList();
    for (const TBinding& binding : generalBindings_)
        LoadBinding(binding, general);
    // The full general list becomes the base for the override dialogs, and no key counts as
    // overridden yet.
    alertOverrides_ = general;
    overrideKeys_.clear();
}

void TDlgEditMonitor::SaveControls()
{
    // Writes into the real monitor, then refreshes the info panel from it.
    SaveControlsTo(monitor_);
    RenderInfoPanel();
}

void TDlgEditMonitor::SaveControlsTo(TWardlark& target) const
{
    // The general list starts from the target's own, so keys no binding covers are kept unless
    // they are recorded in overrideKeys_.
    TOptionsList general = target.GeneralOptionList();
    for (const TBinding& binding : generalBindings_)
        SaveIfChanged(binding, general);
    // Recorded override keys are written after the bindings, each with its current value in
    // alertOverrides_.
    for (const std::string& key : overrideKeys_)
        general.WriteString(key, alertOverrides_.ReadString(key));
    target.SetGeneralOptionList(general);
    // The type options are replaced only while the type pages are shown; otherwise the target
    // keeps its list.
    if (TypePagesShown())
    {
        // Rebuilt from the controls, except in bulk mode, where only the changes are written.
        TOptionsList typeOptions;
        // Outside bulk mode the list starts with only the Internet check, so keys no binding
        // covers are dropped; in bulk mode the target's list is the base.
        if (bulk_ != 0)
            typeOptions = target.TypeOptionList();
        else
            typeOptions.WriteBool(mo::kCheckInet, checkInet_->isChecked());
        for (const TBinding& binding : types_[static_cast<size_t>(type_)].bindings)
            SaveIfChanged(binding, typeOptions);
        if (HasContentPages())
            for (const TBinding& binding : contentBindings_)
                SaveIfChanged(binding, typeOptions);
        target.SetTypeOptionList(typeOptions);
    }
    // The plain fields are written last, seconds back to milliseconds (600 becomes 600000), with
    // DeriveDisplayFields after them.
    target.DisplayName = S(name_->text());
    target.Description = S(description_->text());
    target.Enabled = enabled_->isChecked() ? 1 : 0;
    target.Interval = interval_->value() * 1000;
    target.Timeout = timeout_->value();
    DeriveDisplayFields(target);
}

// --- checks on OK -----------------------------------------------------------------------

void TDlgEditMonitor::ShowCheckFailure(QWidget* page, QWidget* control, const QString& message)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"), message, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("CheckMessage"));
    box.exec();
    tabs_->setCurrentWidget(page);
    control->setFocus();
}

QWidget* TDlgEditMonitor::ControlOfField(const TMonitorCheckFailure& failure) const
{
    // The three plain fields are matched by fixed names; any other field is looked up among the
    // binding keys.
    if (failure.Field == "Name")
        return name_;
    if (failure.Field == "Interval")
        return interval_;
    if (failure.Field == "Timeout")
        return timeout_;
    // A general failure searches the alert and logging bindings, any other the current type's and
    // the content bindings, comparing keys without case.
    std::vector<const std::vector<TBinding>*> lists{&generalBindings_};
    if (!failure.General)
        lists = {&types_[static_cast<size_t>(type_)].bindings, &contentBindings_};
    for (const auto* list : lists)
        for (const TBinding& binding : *list)
            if (SameText(binding.key, failure.Field))
                return binding.control;
    return nullptr;
}

bool TDlgEditMonitor::CheckControls()
{
    // The checks are the core's, on the monitor as OK would store it.
    TWardlark scratch;
    // The check runs on a copy with the controls saved into it, so a failing check leaves monitor_
    // as it was.
    scratch.Assign(monitor_);
    SaveControlsTo(scratch);
    // TypePagesShown() tells the checks whether the type settings are part of this edit.
    const TMonitorCheckFailure failure = CheckMonitorSettings(scratch, TypePagesShown());
    if (!failure.Failed())
        return true;
    QWidget* control = ControlOfField(failure);
    // A stored value this dialog has no field for (an option of the override dialogs) cannot
    // be corrected here and does not hold the dialog back.
    if (control == nullptr)
        return true;
    QWidget* page = control;
    // Climbs from the control to the widget that is a tab page; QTabWidget::indexOf gives -1 for
    // any other widget.
    while (page != nullptr && tabs_->indexOf(page) < 0)
        page = page->parentWidget();
    ShowCheckFailure(page != nullptr ? page : generalPage_, control, Q(failure.Message));
    return false;
}

void TDlgEditMonitor::accept()
{
    // A failure has already shown its message and focused the field; returning keeps the dialog
    // open.
    if (!CheckControls())
        return;
    SaveControls();
    QDialog::accept();
}

void TDlgEditMonitor::reject()
{
    QDialog::reject();
}

void TDlgEditMonitor::done(int result)
{
    // Joins the worker: the abort breaks whatever call it blocks in.
    worker_.reset();
    // QDialog's accept and reject both end in done(), so OK, Cancel, Escape and closing the window
    // all stop the test, reset the button and restore the editing flag here.
    testRunning_ = false;
    UpdateTestButton();
    project_.SetEditing(wasEditing_);
    QDialog::done(result);
}

// --- pages, header, info panel -------------------------------------------------------------

QString TDlgEditMonitor::HeaderText() const
{
    return header_->text();
}

void TDlgEditMonitor::PageChanged(int index)
{
    QWidget* page = tabs_->widget(index);
    const char* text = kNormalHeader;
    // Bulk mode keeps its warning on every page; otherwise the page picks its header.
    if (bulk_ != 0)
        text = kBulkHeader;
    else if (page == contentPage_)
        text = kContentHeader;
    else if (page == loggingPage_)
        text = kLoggingHeader;
    else if (page == testPage_)
        text = kTestHeader;
    header_->setText(QLatin1String(text));
    // Opening the test page saves the controls into the monitor, which also refreshes the info
    // panel shown there.
    if (page == testPage_)
        SaveControls();
}

void TDlgEditMonitor::RenderInfoPanel()
{
    // An exception from rendering leaves the panel empty instead of passing out of the slot.
    try
    {
        infoPanel_->setHtml(Q(RenderMonitorPanel(&monitor_)));
    }
    catch (...)
    {
        infoPanel_->clear();
    }
}

void TDlgEditMonitor::UpdatePosition()
{
    // cursorPosition counts from 0 and the label from 1, so a cursor before the first character
    // shows "Position: 1".
    agentPosition_->setText(QStringLiteral("Position: %1").arg(agentExpression_->cursorPosition() + 1));
}

// --- test run ---------------------------------------------------------------------------

void TDlgEditMonitor::StartTest()
{
    // No test in bulk mode or while one runs.
    if (bulk_ != 0 || testRunning_)
        return;
    // Switching page may already save through PageChanged; the explicit save covers the case where
    // the test page was already current.
    tabs_->setCurrentWidget(testPage_);
    SaveControls();
    testLog_->clear();

    // Proxy values come from the global options only when the global proxy is on; otherwise all
    // four stay empty.
    TOptionsList globals;
    project_.GetGlobalOptions(globals);
    std::string proxyHost, proxyPort, proxyUser, proxyPassword;
    if (globals.ReadBool(gs::kUseProxy))
    {
        proxyHost = globals.ReadString(gs::kProxyHost);
        proxyPort = globals.ReadString(gs::kProxyPort);
        proxyUser = globals.ReadString(gs::kProxyUser);
        proxyPassword = globals.ReadPassword(gs::kProxyPass);
    }
    // At most two tries: the first uses the existing worker if any; if it refuses the monitor, the
    // worker is dropped and the second try builds a fresh one.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        try
        {
            if (!worker_)
            {
                // A new worker gets its log and completion callbacks once; the completion one
                // clears testRunning_ and restores the button.
                worker_ = std::make_unique<TMonitorThread>(*dispatcher_, project_.DataFolder());
                worker_->OnLog = [this](TMonitorThread&, const std::string& message, int indent, bool append, int kind)
                { AppendLogLine(message, indent, append, kind); };
                worker_->OnCheckDone = [this](TMonitorThread&, TWardlark&)
                {
                    testRunning_ = false;
                    UpdateTestButton();
                };
                // The worker keeps a pointer to the project's shared global options.
                worker_->SetGlobalOptions(&project_.SharedGlobalOptions());
            }
        }
        catch (...)
        {
            return; // no thread: the button stays "Test"
        }
        // A worker that expired or is still ending an aborted test is replaced.
        if (worker_->AssignMonitor(monitor_, proxyHost, proxyPassword, proxyUser, proxyPort) == kAssignAccepted)
        {
            testRunning_ = true;
            UpdateTestButton();
            return;
        }
        // A refused assignment drops the worker; after a second refusal the test does not start
        // and the button stays "Test".
        worker_.reset();
    }
}

void TDlgEditMonitor::StopTest()
{
    // Only an abort is requested here; testRunning_ is cleared by OnCheckDone or by done(), not by
    // this call.
    if (worker_ && testRunning_)
        worker_->Abort();
}

void TDlgEditMonitor::UpdateTestButton()
{
    // Guards calls made before the button exists.
    if (testButton_ == nullptr)
        return;
    testButton_->setText(testRunning_ ? QStringLiteral("Stop") : QStringLiteral("Test"));
    if (testRunning_)
    {
        // Each run starts the spinner from frame 0.
        animationFrame_ = 0;
        testButton_->setIcon(SpinnerFrame(0));
        animation_->start();
    }
    else
    {
        animation_->stop();
        testButton_->setIcon(QIcon());
    }
}

void TDlgEditMonitor::AppendLogLine(const std::string& message, int indent, bool append, int kind)
{
    // One readable colour per kind on light and on dark backgrounds.
    const bool dark = testLog_->palette().color(QPalette::Base).lightness() < 128;
    // The two tables are parallel: each kind has one colour for a light base and one for a dark
    // base, a base lightness under 128 counting as dark.
    static const QColor light[] = {QColor(0x00, 0x00, 0x99), QColor(0x99, 0x00, 0x00), QColor(0x99, 0x99, 0x00),
                                   QColor(0x4C, 0x4C, 0x4C)};
    static const QColor onDark[] = {QColor(0x88, 0xAA, 0xFF), QColor(0xFF, 0x77, 0x77), QColor(0xDD, 0xDD, 0x55),
                                    QColor(0xAA, 0xAA, 0xAA)};
    // Kinds outside 0..3 are clamped, so kind 7 takes the last (grey) colour and a negative kind
    // the first.
    const size_t index = static_cast<size_t>(std::clamp(kind, 0, 3));
    QTextCharFormat format;
    format.setForeground(dark ? onDark[index] : light[index]);
    QTextCursor cursor(testLog_->document());
    cursor.movePosition(QTextCursor::End);
    // Messages arrive with &lt;, &gt; and &amp; escaped; the log shows plain text, so the entities
    // are turned back.
    QString text = UnescapeEntities(Q(message));
    if (!append)
    {
        // A non-appended line starts a new block unless the log is empty, so it never opens with a
        // blank line; an appended one continues the last line without indent.
        if (!testLog_->document()->isEmpty())
            cursor.insertBlock();
        // The indent is a count of leading spaces, clamped to 0..64.
        text.prepend(QString(std::clamp(indent, 0, 64), QLatin1Char(' ')));
    }
    cursor.insertText(text, format);
    // The view follows the newest line.
    testLog_->moveCursor(QTextCursor::End);
    testLog_->ensureCursorVisible();
}

} // namespace wardlark
