/*
 * Builds and runs the preferences dialog: eight form pages stacked beside a section tree, where
 * every page builder but the Sound one records its key-bound controls in bindings_, which
 * LoadControls fills from the settings list and SaveControls writes back on OK. The skin and icon
 * set combos, the proxy and update radio buttons, the sound box and the service and autostart
 * boxes stay outside the bindings and are loaded and saved by hand next to those loops. Skin and
 * icon set choices take effect at once and are remembered at load, so reject can put them back.
 * The Mail page can send a test message on a worker thread, whose result comes back to the main
 * thread through a queued call and which StopMailTest aborts and joins.
 */
#include "ui/unitDlgPreferences.h"

#include "config/unitGlobalSettings.h"
#include "net/unitEmailMessage.h"
#include "net/unitMailSend.h"
#include "project/unitAutostart.h"
#include "project/unitSoundFiles.h"
#include "support/unitTextRoutines.h"
#include "ui/unitFormParts.h"
#include "ui/unitMessageBoxes.h"
#include "ui/unitSkins.h"
#include "ui/unitSoundSettingsBox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <array>

namespace wardlark
{

using form::AddCheck;
using form::AddLine;
using form::AddSpin;
using form::ControlName;
using form::Q;
using form::S;

namespace
{

// Fixed data for one page: its tree label and object name, the value put into the page's
// helpContext property, and the text shown in the header.
struct TPageInfo
{
    const char* name;
    int helpContext;
    const char* description;
};

// Indexed by page number, so its order must match the order of the built array in the constructor,
// which is also the order of the stack and of the tree items.
const std::array<TPageInfo, TDlgPreferences::kPageCount> kPages = {{
    {"View", 180, "Configure the program's view and appearance."},
    {"Internet", 190,
     "Configure how Wardlark connects to the Internet. These settings will be used by the \"Automatic Updates\" "
     "feature, \"Send Feedback\" feature, and as the default proxy settings for the HTTP monitors."},
    {"Monitor", 220,
     "Specify how Wardlark should differ the Internet connection failures and the server check failures. This works "
     "only for the monitors with the \"Check Internet Connection\" option enabled."},
    {"Sound", 200,
     "Specify the settings for the sound alerts. These settings will be used for all monitors with the \"Play a "
     "sound\" option enabled."},
    {"Mail", 210,
     "Specify the settings for the e-mail alerts. These settings will be used for all monitors with the \"Send a "
     "notification e-mail message\" option enabled."},
    {"Launch", 215,
     "Specify the applications, files or URLs to launch on monitor failure and restore. These settings will be used "
     "for all monitors with the \"Launch an application\" option enabled."},
    {"Logs", 217,
     "Specify the default logging options. You can override these options for any monitor on the \"Logging\" tab of "
     "the monitor editor dialog."},
    {"Updates", 225,
     "Enable the \"Automatic Updates\" feature, to get the new updates as soon, as they are available."},
}};

// Tooltip for the service check box when the context lacks either service callback.
constexpr const char* kServiceUnavailable = "The system service is not available in this version.";

// Creates a page with no parent and hands its form layout back through the reference, so a builder
// adds rows to form and returns page; the stacked widget takes the page over when it is added.
QWidget* NewPage(QFormLayout*& form)
{
    auto* page = new QWidget;
    form = new QFormLayout(page);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return page;
}

// Multi-line text as the settings keep it: lines joined with CR LF.
std::string JoinLines(const QString& text)
{
    QString joined = text;
    // Collapses existing CR LF to LF first so the next replace does not turn them into CR CR LF,
    // e.g. "a\r\nb\nc" becomes "a\nb\nc", then "a\r\nb\r\nc".
    joined.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    joined.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return S(joined);
}

} // namespace

// sounds_ is built from context_.DataFolder, which works only because context_ is declared, and so
// initialised, before sounds_.
TDlgPreferences::TDlgPreferences(QWidget* parent, TOptionsList& globals, TPreferencesContext context, int page)
    : QDialog(parent), globals_(globals), context_(std::move(context)),
      sounds_(std::make_unique<TKnownSounds>(context_.DataFolder))
{
    setObjectName(QStringLiteral("dlgPreferences"));
    setWindowTitle(QStringLiteral("Preferences"));
    // Loaded before BuildSoundPage runs, since that page hands *sounds_ to the sound box.
    sounds_->Load();

    auto* layout = new QVBoxLayout(this);
    header_ = form::Heading(QString(), this);
    header_->setObjectName(QStringLiteral("Header"));
    header_->setMinimumHeight(40);
    layout->addWidget(header_);
    auto* body = new QHBoxLayout;
    sections_ = new QTreeWidget(this);
    sections_->setObjectName(QStringLiteral("Sections"));
    sections_->setHeaderHidden(true);
    sections_->setRootIsDecorated(false);
    sections_->setMaximumWidth(140);
    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("Pages"));
    body->addWidget(sections_);
    body->addWidget(pages_, 1);
    layout->addLayout(body, 1);

    // A braced list is evaluated in order: the pages are built as they are listed.
    QWidget* const built[kPageCount] = {BuildViewPage(), BuildInternetPage(), BuildMonitorPage(), BuildSoundPage(),
                                        BuildMailPage(), BuildLaunchPage(),   BuildLogsPage(),    BuildUpdatesPage()};
    // Page i goes to stack index i and becomes the i-th top-level tree item, which also stores i
    // under Qt::UserRole; ShowPage relies on these three indexes agreeing.
    for (int i = 0; i < kPageCount; ++i)
    {
        const TPageInfo& info = kPages[static_cast<size_t>(i)];
        QWidget* widget = built[i];
        widget->setObjectName(QLatin1String(info.name));
        widget->setProperty("helpContext", info.helpContext);
        pages_->addWidget(widget);
        auto* item = new QTreeWidgetItem(sections_, QStringList(QLatin1String(info.name)));
        item->setData(0, Qt::UserRole, i);
    }
    // Choosing a tree item shows its page; ShowPage sets the current item only when it differs, so
    // this signal does not loop back.
    connect(sections_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item)
            {
                if (item != nullptr)
                    ShowPage(item->data(0, Qt::UserRole).toInt());
            });
    layout->addWidget(form::OkCancel(this));

    // Runs after every page exists, since it walks bindings_ filled by the builders and uses
    // skin_, soundBox_ and the other members they set.
    LoadControls();
    // An out-of-range page falls back to 0 inside ShowPage.
    ShowPage(page);
    resize(640, 480);
}

// Joins a still-running test thread, whose lambda captures this, before the members it uses are
// destroyed.
TDlgPreferences::~TDlgPreferences()
{
    StopMailTest();
}

int TDlgPreferences::CurrentPage() const
{
    return pages_->currentIndex();
}

void TDlgPreferences::ShowPage(int page)
{
    // Clamps bad indexes to the first page, e.g. ShowPage(8) or ShowPage(-1) both show View.
    if (page < 0 || page >= kPageCount)
        page = 0;
    pages_->setCurrentIndex(page);
    header_->setText(QLatin1String(kPages[static_cast<size_t>(page)].description));
    QTreeWidgetItem* item = sections_->topLevelItem(page);
    // Setting the same item again is skipped, so selecting from the tree does not re-enter through
    // currentItemChanged.
    if (sections_->currentItem() != item)
        sections_->setCurrentItem(item);
}

QString TDlgPreferences::HeaderText() const
{
    return header_->text();
}

// --- pages ---------------------------------------------------------------------------------

QWidget* TDlgPreferences::BuildViewPage()
{
    QFormLayout* form = nullptr;
    QWidget* page = NewPage(form);
    const QString name = QStringLiteral("View");
    // The skin combo has no binding: LoadControls selects the current skin from the skins module
    // and SaveControls writes gs::kSkin by hand.
    skin_ = new QComboBox;
    skin_->setObjectName(QStringLiteral("View.Skin"));
    skin_->addItems(skins::SkinNames());
    iconSet_ = new QComboBox;
    iconSet_->setObjectName(ControlName(name, gs::kIconsSet));
    iconSet_->addItems(IconSetNames());
    form->addRow(QStringLiteral("Skin and Icons:"), form::Row({skin_, iconSet_}));
    disableSkins_ = AddCheck(form, QStringLiteral("Disable skins"), ControlName(name, gs::kDisableSkins));
    auto* borders = AddCheck(form, QStringLiteral("Draw extended borders"), ControlName(name, gs::kExtendedBorders));
    service_ = AddCheck(form, QStringLiteral("Run Wardlark as the system service"), QStringLiteral("View.Service"));
    autostart_ = AddCheck(form, QStringLiteral("Start Wardlark on system startup"), QStringLiteral("View.Autostart"));
    auto* minimize =
        AddCheck(form, QStringLiteral("Minimize program on startup"), ControlName(name, gs::kMinimizeOnStartup));
    auto* tray = AddCheck(form, QStringLiteral("Close to tray"), ControlName(name, gs::kCloseToTray));
    auto* filters = AddCheck(form, QStringLiteral("Show filters panel"), ControlName(name, gs::kShowFiltersPanel));
    auto* hints = AddCheck(form, QStringLiteral("Show hints"), ControlName(name, gs::kShowHints));
    // The cast makes the pair's second type QWidget*, and the other braced entries convert to that
    // pair; each becomes a Bool binding.
    for (auto [key, control] : {std::pair{gs::kDisableSkins, static_cast<QWidget*>(disableSkins_)},
                                {gs::kExtendedBorders, borders},
                                {gs::kMinimizeOnStartup, minimize},
                                {gs::kCloseToTray, tray},
                                {gs::kShowFiltersPanel, filters},
                                {gs::kShowHints, hints}})
        bindings_.push_back({std::string(key), TKind::Bool, control});

    // Immediate effects, undone by Cancel.
    connect(skin_, &QComboBox::currentTextChanged, this,
            [this](const QString& skin)
            {
                // loading_ silences these handlers while LoadControls fills the controls, so
                // opening the dialog applies no skin and writes no setting.
                if (loading_)
                    return;
                skins::ApplySkin(skin);
                // Picking a skin unchecks Disable skins; if it was checked, the toggled handler
                // below turns skinning back on.
                disableSkins_->setChecked(false);
            });
    connect(disableSkins_, &QCheckBox::toggled, this,
            [this](bool disabled)
            {
                if (!loading_)
                    skins::SetSkinsEnabled(!disabled);
            });
    connect(iconSet_, &QComboBox::currentTextChanged, this,
            [this](const QString& set)
            {
                if (loading_)
                    return;
                // Written straight into the settings list before OK; iconSetStored_ tells reject
                // it must write iconSetBefore_ back.
                globals_.WriteString(gs::kIconsSet, S(set));
                iconSetStored_ = true;
                // ApplyIconSet may be empty, so it is called only when set.
                if (context_.ApplyIconSet)
                    context_.ApplyIconSet();
            });
    return page;
}

QWidget* TDlgPreferences::BuildInternetPage()
{
    QFormLayout* form = nullptr;
    QWidget* page = NewPage(form);
    const QString name = QStringLiteral("Internet");
    // direct_ has no key and useProxy_ no binding: LoadControls and SaveControls handle
    // gs::kUseProxy through the two buttons.
    direct_ = new QRadioButton(QStringLiteral("Direct connection"));
    direct_->setObjectName(QStringLiteral("Internet.Direct"));
    useProxy_ = new QRadioButton(QStringLiteral("Manual proxy configuration"));
    useProxy_->setObjectName(ControlName(name, gs::kUseProxy));
    // The group, owned by the page, makes the two buttons exclusive.
    auto* group = new QButtonGroup(page);
    group->addButton(direct_);
    group->addButton(useProxy_);
    direct_->setChecked(true);
    form->addRow(direct_);
    form->addRow(useProxy_);
    auto* host = AddLine(form, QStringLiteral("Host:"), ControlName(name, gs::kProxyHost));
    auto* port = AddSpin(form, QStringLiteral("Port:"), ControlName(name, gs::kProxyPort), 1, 65535, 3128);
    auto* user = AddLine(form, QStringLiteral("Username:"), ControlName(name, gs::kProxyUser));
    auto* password = AddLine(form, QStringLiteral("Password:"), ControlName(name, gs::kProxyPass), true);
    // Captures the four control pointers by value, so the lambda stays usable after this function
    // returns.
    auto enable = [=](bool on)
    {
        for (QWidget* widget : {static_cast<QWidget*>(host), static_cast<QWidget*>(port), static_cast<QWidget*>(user),
                                static_cast<QWidget*>(password)})
            widget->setEnabled(on);
    };
    connect(useProxy_, &QRadioButton::toggled, this, enable);
    // Starts disabled to match Direct; when LoadControls later checks useProxy_, its toggled
    // signal enables the fields.
    enable(false);
    bindings_.push_back({std::string(gs::kProxyHost), TKind::Text, host});
    // The fallback 3128 is used when the stored port is missing or not a number.
    bindings_.push_back({std::string(gs::kProxyPort), TKind::Integer, port, 3128});
    bindings_.push_back({std::string(gs::kProxyUser), TKind::Text, user});
    bindings_.push_back({std::string(gs::kProxyPass), TKind::Password, password});
    return page;
}

QWidget* TDlgPreferences::BuildMonitorPage()
{
    QFormLayout* form = nullptr;
    QWidget* page = NewPage(form);
    const QString name = QStringLiteral("Monitor");
    // A Lines binding: stored as one string with CR LF between lines, shown with LF.
    auto* servers = new QPlainTextEdit;
    servers->setObjectName(ControlName(name, gs::kUpServers));
    servers->setTabChangesFocus(true);
    form->addRow(new QLabel(QStringLiteral("Always accessible servers:")));
    form->addRow(servers);
    auto* override = AddCheck(form, QStringLiteral("Override the check interval"), ControlName(name, gs::kICFOverride));
    auto* interval = AddSpin(form, QStringLiteral("Check interval (in seconds):"), ControlName(name, gs::kICFInterval),
                             1, 1000000, 600);
    form::EnableWhile(override, {interval});
    auto* alerts = AddCheck(form, QStringLiteral("Trigger the alerts, when the Internet connection fails"),
                            ControlName(name, gs::kICFAlerts));
    // These four bindings are the page's only link to the settings.
    bindings_.push_back({std::string(gs::kUpServers), TKind::Lines, servers});
    bindings_.push_back({std::string(gs::kICFOverride), TKind::Bool, override});
    bindings_.push_back({std::string(gs::kICFInterval), TKind::Integer, interval, 600});
    bindings_.push_back({std::string(gs::kICFAlerts), TKind::Bool, alerts});
    return page;
}

QWidget* TDlgPreferences::BuildSoundPage()
{
    // The Sound page has no bindings: LoadControls and SaveControls move the whole sound box
    // through gs::kSoundDefault.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // The "Sound." prefix is handed to the sound box along with *sounds_.
    soundBox_ = new TSoundSettingsBox(*sounds_, QStringLiteral("Sound."), page);
    layout->addWidget(soundBox_);
    layout->addStretch(1);
    return page;
}

QWidget* TDlgPreferences::BuildMailPage()
{
    QFormLayout* form = nullptr;
    QWidget* page = NewPage(form);
    const QString name = QStringLiteral("Mail");
    auto* host = AddLine(form, QStringLiteral("Host:"), ControlName(name, gs::kSMTPHost));
    auto* port = AddSpin(form, QStringLiteral("Port:"), ControlName(name, gs::kSMTPPort), 1, 65535, 25);
    auto* user = AddLine(form, QStringLiteral("Username:"), ControlName(name, gs::kSMTPUser));
    auto* password = AddLine(form, QStringLiteral("Password:"), ControlName(name, gs::kSMTPPass), true);
    auto* ssl = AddCheck(form, QStringLiteral("Use SSL/TLS"), ControlName(name, gs::kSMTPSSL));
    auto* sender = AddLine(form, QStringLiteral("Sender's e-mail address:"), ControlName(name, gs::kSender));
    auto* recipient = AddLine(form, QStringLiteral("Recipient's e-mail address:"), ControlName(name, gs::kRecipient));
    auto* shortMessage = AddCheck(form, QStringLiteral("Short Message"), ControlName(name, gs::kShortMessage));
    // StartMailTest reads the Mail page's controls by object name, not through bindings_, so those
    // names must stay as ControlName builds them.
    mailTest_ = new QPushButton(QStringLiteral("Send Test Message"));
    mailTest_->setObjectName(QStringLiteral("Mail.Test"));
    // Not auto-default, so pressing Enter in a field does not start a test.
    mailTest_->setAutoDefault(false);
    mailTest_->setToolTip(QStringLiteral("Sends a test message to the recipient with the settings above."));
    connect(mailTest_, &QPushButton::clicked, this, [this] { StartMailTest(); });
    form->addRow(form::Row({new QWidget, mailTest_}));
    bindings_.push_back({std::string(gs::kSMTPHost), TKind::Text, host});
    bindings_.push_back({std::string(gs::kSMTPPort), TKind::Integer, port, 25});
    bindings_.push_back({std::string(gs::kSMTPUser), TKind::Text, user});
    bindings_.push_back({std::string(gs::kSMTPPass), TKind::Password, password});
    bindings_.push_back({std::string(gs::kSMTPSSL), TKind::Bool, ssl});
    bindings_.push_back({std::string(gs::kSender), TKind::Text, sender});
    bindings_.push_back({std::string(gs::kRecipient), TKind::Text, recipient});
    bindings_.push_back({std::string(gs::kShortMessage), TKind::Bool, shortMessage});
    return page;
}

QWidget* TDlgPreferences::BuildLaunchPage()
{
    QFormLayout* form = nullptr;
    QWidget* page = NewPage(form);
    const QString name = QStringLiteral("Launch");
    auto* onFailure =
        AddCheck(form, QStringLiteral("Launch an application on failure"), ControlName(name, gs::kLaunchOnFailure));
    auto* failureFile = AddLine(form, QString(), ControlName(name, gs::kLaunchOnFailureFilename), false, 255);
    form->addRow(failureFile);
    auto* onRestore =
        AddCheck(form, QStringLiteral("Launch an application on restore"), ControlName(name, gs::kLaunchOnRestore));
    auto* restoreFile = AddLine(form, QString(), ControlName(name, gs::kLaunchOnRestoreFilename), false, 255);
    form->addRow(restoreFile);
    form::EnableWhile(onFailure, {failureFile});
    form::EnableWhile(onRestore, {restoreFile});
    bindings_.push_back({std::string(gs::kLaunchOnFailure), TKind::Bool, onFailure});
    bindings_.push_back({std::string(gs::kLaunchOnFailureFilename), TKind::Text, failureFile});
    bindings_.push_back({std::string(gs::kLaunchOnRestore), TKind::Bool, onRestore});
    bindings_.push_back({std::string(gs::kLaunchOnRestoreFilename), TKind::Text, restoreFile});
    return page;
}

QWidget* TDlgPreferences::BuildLogsPage()
{
    QFormLayout* form = nullptr;
    QWidget* page = NewPage(form);
    const QString name = QStringLiteral("Logs");
    auto* enable = AddCheck(form, QStringLiteral("Enable logging"), ControlName(name, gs::kEnableLogging));
    auto* file = AddLine(form, QStringLiteral("Logs filename template:"), ControlName(name, gs::kLogFilename));
    auto* failure = AddLine(form, QStringLiteral("Failure logs template:"), ControlName(name, gs::kFailureLogTemplate));
    auto* success = AddLine(form, QStringLiteral("Success logs template:"), ControlName(name, gs::kSuccessLogTemplate));
    auto* restores =
        AddCheck(form, QStringLiteral("Log success only on monitor restore"), ControlName(name, gs::kLogOnlyRestores));
    bindings_.push_back({std::string(gs::kEnableLogging), TKind::Bool, enable});
    bindings_.push_back({std::string(gs::kLogFilename), TKind::Text, file});
    bindings_.push_back({std::string(gs::kFailureLogTemplate), TKind::Text, failure});
    bindings_.push_back({std::string(gs::kSuccessLogTemplate), TKind::Text, success});
    bindings_.push_back({std::string(gs::kLogOnlyRestores), TKind::Bool, restores});
    return page;
}

QWidget* TDlgPreferences::BuildUpdatesPage()
{
    QFormLayout* form = nullptr;
    QWidget* page = NewPage(form);
    const QString name = QStringLiteral("Updates");
    auto* check = AddCheck(form, QStringLiteral("Check for updates"), ControlName(name, gs::kCheckForUpdates));
    // autoInstall_ has no key; askUpdate_ alone stands for gs::kOnUpdateAction, saved as "Notify"
    // or as empty text.
    autoInstall_ = new QRadioButton(QStringLiteral("Automatically download and install the updates"));
    autoInstall_->setObjectName(QStringLiteral("Updates.AutoInstall"));
    askUpdate_ = new QRadioButton(QStringLiteral("Ask me what I want to do"));
    askUpdate_->setObjectName(ControlName(name, gs::kOnUpdateAction));
    auto* group = new QButtonGroup(page);
    group->addButton(autoInstall_);
    group->addButton(askUpdate_);
    autoInstall_->setChecked(true);
    form->addRow(autoInstall_);
    form->addRow(askUpdate_);
    auto* optional =
        AddCheck(form, QStringLiteral("Download optional components"), ControlName(name, gs::kUpdateOptional));
    bindings_.push_back({std::string(gs::kCheckForUpdates), TKind::Bool, check});
    bindings_.push_back({std::string(gs::kUpdateOptional), TKind::Bool, optional});
    return page;
}

// --- loading and saving --------------------------------------------------------------------

void TDlgPreferences::LoadControls()
{
    // Set for the whole load so the View page handlers ignore the changes made here.
    loading_ = true;
    for (const TBinding& binding : bindings_)
    {
        // The casts are unchecked, so each kind must be paired in the builders with the widget
        // type its enum comment names.
        switch (binding.kind)
        {
        case TKind::Bool:
            static_cast<QCheckBox*>(binding.control)->setChecked(globals_.ReadBool(binding.key));
            break;
        case TKind::Text:
            static_cast<QLineEdit*>(binding.control)->setText(Q(globals_.ReadString(binding.key)));
            break;
        case TKind::Password:
            static_cast<QLineEdit*>(binding.control)->setText(Q(globals_.ReadPassword(binding.key)));
            break;
        case TKind::Lines:
        {
            QString text = Q(globals_.ReadString(binding.key));
            // Shown with LF only; JoinLines turns them back into CR LF on save.
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            static_cast<QPlainTextEdit*>(binding.control)->setPlainText(text);
            break;
        }
        case TKind::Integer:
            // For the proxy port a missing key gives 3128; for the SMTP port, 25.
            static_cast<QSpinBox*>(binding.control)->setValue(globals_.ReadInteger(binding.key, binding.fallback));
            break;
        }
    }
    // Kept for reject, which reapplies these if the dialog is cancelled.
    skinBefore_ = skins::CurrentSkin();
    skinsEnabledBefore_ = skins::SkinsEnabled();
    // The match ignores case; a stored name that matches no item selects item 0.
    const int skinIndex = skin_->findText(skinBefore_, Qt::MatchFixedString);
    skin_->setCurrentIndex(skinIndex < 0 ? 0 : skinIndex);
    // The raw stored text, not the combo's text, so Cancel restores exactly what was there.
    iconSetBefore_ = globals_.ReadString(gs::kIconsSet);
    const int setIndex = iconSet_->findText(Q(iconSetBefore_), Qt::MatchFixedString);
    iconSet_->setCurrentIndex(setIndex < 0 ? 0 : setIndex);
    (globals_.ReadBool(gs::kUseProxy) ? useProxy_ : direct_)->setChecked(true);
    (globals_.ReadString(gs::kOnUpdateAction) == "Notify" ? askUpdate_ : autoInstall_)->setChecked(true);
    soundBox_->Load(TSoundSetting::Parse(globals_.ReadString(gs::kSoundDefault)));

    // Both callbacks must be set; with either one empty the box is disabled, unchecked and
    // explains why, and the short-circuit keeps the empty IsServiceRunning from being called.
    const bool serviceAvailable = context_.IsServiceRunning && context_.SetRunAsService;
    service_->setEnabled(serviceAvailable);
    service_->setChecked(serviceAvailable && context_.IsServiceRunning());
    if (!serviceAvailable)
        service_->setToolTip(QLatin1String(kServiceUnavailable));
    // An empty program path leaves autostart unchecked and disabled, and accept then leaves the
    // autostart entry alone.
    autostart_->setChecked(!context_.ProgramPath.empty() && AutostartRunsProgram(context_.ProgramPath));
    autostart_->setEnabled(!context_.ProgramPath.empty());
    loading_ = false;
}

void TDlgPreferences::SaveControls()
{
    // Every binding is written, changed or not, each through the writer that matches its kind.
    for (const TBinding& binding : bindings_)
    {
        switch (binding.kind)
        {
        case TKind::Bool:
            globals_.WriteBool(binding.key, static_cast<QCheckBox*>(binding.control)->isChecked());
            break;
        case TKind::Text:
            globals_.WriteString(binding.key, S(static_cast<QLineEdit*>(binding.control)->text()));
            break;
        case TKind::Password:
            globals_.WritePassword(binding.key, S(static_cast<QLineEdit*>(binding.control)->text()));
            break;
        case TKind::Lines:
            globals_.WriteString(binding.key, JoinLines(static_cast<QPlainTextEdit*>(binding.control)->toPlainText()));
            break;
        case TKind::Integer:
            globals_.WriteInteger(binding.key, static_cast<QSpinBox*>(binding.control)->value());
            break;
        }
    }
    // The non-bound controls follow, mirroring the hand-written part of LoadControls.
    globals_.WriteString(gs::kSkin, S(skin_->currentText()));
    // Written again even if the icon set handler already stored it, so the settings hold what the
    // combo shows.
    globals_.WriteString(gs::kIconsSet, S(iconSet_->currentText()));
    globals_.WriteBool(gs::kUseProxy, useProxy_->isChecked());
    // Empty text, not a separate value, is what LoadControls reads back as automatic install.
    globals_.WriteString(gs::kOnUpdateAction, askUpdate_->isChecked() ? "Notify" : "");
    globals_.WriteString(gs::kSoundDefault, soundBox_->Save().Format());
}

// Settings are written first, then the live skin state, the service, autostart and icon set;
// reject is not run, so the changes made while open stay in place.
void TDlgPreferences::accept()
{
    SaveControls();
    skins::ApplySkin(skin_->currentText());
    skins::SetSkinsEnabled(!disableSkins_->isChecked());
    // Service and autostart changes that fail (no rights) leave the rest confirmed.
    if (service_->isEnabled() && context_.SetRunAsService)
        context_.SetRunAsService(service_->isChecked(), nullptr);
    // A disabled box means there is no program path, so autostart is neither added nor removed.
    if (autostart_->isEnabled())
    {
        if (autostart_->isChecked())
            AddToAutostart(context_.ProgramPath);
        else
            RemoveFromAutostart();
    }
    if (context_.ApplyIconSet)
        context_.ApplyIconSet();
    // Joins any running test before closing; its abort token is set, so a late MailTestDone shows
    // no box.
    StopMailTest();
    QDialog::accept();
}

// Undoes only what was applied while open: skin, skinning, and the icon set if its handler wrote
// one; the other controls were never written.
void TDlgPreferences::reject()
{
    skins::ApplySkin(skinBefore_);
    skins::SetSkinsEnabled(skinsEnabledBefore_);
    if (iconSetStored_)
    {
        globals_.WriteString(gs::kIconsSet, iconSetBefore_);
        if (context_.ApplyIconSet)
            context_.ApplyIconSet();
    }
    StopMailTest();
    QDialog::reject();
}

// --- the test message ----------------------------------------------------------------------

bool TDlgPreferences::StartMailTest()
{
    // One test at a time; a call while one runs returns false with no message.
    if (mailTestRunning_)
        return false;
    // Reads the unsaved values on the Mail page by object name; a renamed control would not be
    // found.
    auto text = [this](std::string_view key)
    { return S(findChild<QLineEdit*>(ControlName(QStringLiteral("Mail"), key))->text()); };
    // A separate list holds the page's values for MailServerOf, leaving globals_ untouched.
    TOptionsList settings;
    settings.WriteString(gs::kSMTPHost, text(gs::kSMTPHost));
    settings.WriteInteger(gs::kSMTPPort,
                          findChild<QSpinBox*>(ControlName(QStringLiteral("Mail"), gs::kSMTPPort))->value());
    settings.WriteString(gs::kSMTPUser, text(gs::kSMTPUser));
    settings.WritePassword(gs::kSMTPPass, text(gs::kSMTPPass));
    settings.WriteBool(gs::kSMTPSSL,
                       findChild<QCheckBox*>(ControlName(QStringLiteral("Mail"), gs::kSMTPSSL))->isChecked());
    const std::string sender = Trim(text(gs::kSender));
    const std::string recipient = Trim(text(gs::kRecipient));
    const char* problem = nullptr;
    // Checked in order and only the first gap is reported, e.g. with both host and sender empty
    // only the SMTP server message shows.
    if (Trim(settings.ReadString(gs::kSMTPHost)).empty())
        problem = "Please specify the SMTP server";
    else if (sender.empty())
        problem = "Please specify the sender's e-mail address";
    else if (recipient.empty())
        problem = "Please specify the recipient's e-mail address";
    if (problem != nullptr)
    {
        ErrorBox(this, problem);
        return false;
    }
    std::vector<std::string> recipients;
    // Splits on commas and drops blank fields, e.g. "a@x, ,b@y" gives two recipients, while the To
    // header keeps the text as typed.
    for (int i = 0, count = FieldCount(recipient, ','); i < count; ++i)
        if (std::string address = Trim(Field(recipient, i, ',')); !address.empty())
            recipients.push_back(address);

    TEmailMessage message;
    message.SetSubject("Wardlark test message");
    message.SetBody("This message was sent by Wardlark to test the e-mail settings.\r\n");
    message.SetFrom(sender);
    message.SetTo(recipient);
    const std::string composed = message.ComposeText();
    const TMailServer server = MailServerOf(settings);

    // Joins any earlier thread before mailThread_ is reassigned, since assigning to a joinable
    // std::thread calls std::terminate; Reset then clears the abort that StopMailTest set.
    StopMailTest();
    mailAbort_.Reset();
    mailTestRunning_ = true;
    // Kept disabled until MailTestDone or StopMailTest re-enables it.
    mailTest_->setEnabled(false);
    // The lambda copies server, sender, recipients and composed, so the thread reads no dialog
    // controls.
    mailThread_ = std::thread(
        [this, server, sender, recipients, composed]
        {
            TMailOutcome outcome;
            try
            {
                // Passes the abort token so StopMailTest can cut a running send short.
                outcome = SendComposedMail(server, sender, recipients, composed, &mailAbort_);
            }
            catch (...)
            {
                // Any exception becomes a failed outcome.
                outcome.Sent = false;
            }
            // A socket error's text wins over the server's reply.
            const std::string reason = outcome.SocketError != 0 ? outcome.SocketErrorText : outcome.Reply;
            // Delivered on the main thread; dropped if the dialog is gone (it joins first).
            QMetaObject::invokeMethod(
                this, [this, sent = outcome.Sent, reason] { MailTestDone(sent, reason); }, Qt::QueuedConnection);
        });
    return true;
}

void TDlgPreferences::MailTestDone(bool sent, const std::string& reason)
{
    // The worker has finished by the time this queued call runs, so the join returns at once.
    if (mailThread_.joinable())
        mailThread_.join();
    mailTestRunning_ = false;
    mailTest_->setEnabled(true);
    // An aborted test ends without a message box.
    if (mailAbort_.IsAborted())
        return;
    if (sent)
        InformationBox(this, "The test message was sent successfully.");
    else
        ErrorBox(this, "The test message could not be sent: " + (reason.empty() ? std::string("SMTP error.") : reason));
}

// Does nothing when no thread was started or it has already been joined.
void TDlgPreferences::StopMailTest()
{
    if (!mailThread_.joinable())
        return;
    // Aborts first so the join waits only as long as the send takes to notice the token.
    mailAbort_.Abort();
    mailThread_.join();
    mailTestRunning_ = false;
    mailTest_->setEnabled(true);
}

// Runs the dialog modally; it copies the context and is destroyed, joining any test thread, when
// this returns.
bool ShowPreferences(QWidget* parent, TOptionsList& globals, const TPreferencesContext& context, int page)
{
    TDlgPreferences dialog(parent, globals, context, page);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace wardlark
