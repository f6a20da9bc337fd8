#include "project/unitManagement.h"

#include "config/unitMonitorOptions.h"
#include "config/unitMonitorSettings.h"
#include "project/unitProject.h"
#include "reports/unitStatistics.h"
#include "support/unitMainThread.h"
#include "testFixtures.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

using namespace wardlark;

namespace
{

TMonitorChange Described(const std::string& text)
{
    TMonitorChange change;
    change.Description = text;
    return change;
}

class Management : public ::testing::Test
{
protected:
    void SetUp() override { Open(); }

    void Open(bool offline = false)
    {
        management_.reset();
        project_.reset();
        project_ = std::make_unique<TProject>(loop_, folder_.Path(), globals_, "", "", offline);
        project_->LoadMonitors();
        management_ = std::make_unique<TManagement>(*project_);
    }

    // The monitor list as saved in the data folder.
    std::vector<std::string> SavedNames() const
    {
        TWardlarkList saved(true);
        saved.LoadFromFile(folder_.File("wardlarks.dat"), 1, 0);
        std::vector<std::string> names;
        for (int i = 0; i < saved.Count(); ++i)
            names.push_back(saved.Monitor(i)->DisplayName);
        return names;
    }

    // The statistics event kinds written for `uin`.
    std::vector<int> Events(const std::string& uin) const
    {
        TStatistics reader;
        reader.SetFolder(folder_.Path() + "stats/");
        reader.SelectMonitor(uin);
        std::vector<int> kinds;
        TStatRecord record;
        for (int32_t i = 0; reader.RecordAt(i, record); ++i)
            kinds.push_back(record.Kind);
        return kinds;
    }

    TMonitorInfo Add(const std::string& type, const std::string& target, const std::string& name,
                     TOptionPairs options = {})
    {
        TNewMonitor request;
        request.Type = type;
        request.Target = target;
        request.Settings.Name = name;
        request.Settings.Options = std::move(options);
        TMonitorInfo info;
        const TManageResult result = management_->AddMonitor(request, &info);
        EXPECT_TRUE(result.Ok()) << result.Message;
        return info;
    }

    static std::string Option(const TOptionPairs& options, const std::string& key)
    {
        for (const auto& [name, value] : options)
            if (name == key)
                return value;
        return "<missing>";
    }

    test::TTempFolder folder_;
    THeadlessLoop loop_;
    TOptionsList globals_;
    std::unique_ptr<TProject> project_;
    std::unique_ptr<TManagement> management_;
};

TEST(MonitorSettings, ChecksRunInTheEditorsOrderAndKeepItsLimits)
{
    struct Case
    {
        int type;
        const char* name;
        const char* typeOptions;
        const char* general;
        int interval; // ms
        int timeout;
        const char* message; // "" passes
    };
    const Case cases[] = {
        {mtPing, "A", "Host=h", "", 600000, 1000, ""},
        {11, "A", "", "", 600000, 1000, "Unknown monitor type 11."},
        {mtPing, "  ", "", "", 600000, 1000, "Please specify the monitor name."},
        // Name first, then the saved content, then the host.
        {mtFTP, "A", "SaveContent=TRUE\r\nContentFilename=relative.txt", "", 600000, 1000,
         "Please specify a valid folder and filename."},
        {mtFTP, "A", "SaveContent=TRUE\r\nContentFilename=/tmp/", "", 600000, 1000, "Please specify a valid filename."},
        {mtFTP, "A", "", "", 600000, 1000, "Please specify the host."},
        {mtHTTP, "A", "", "", 600000, 1000, "Please specify an URL."},
        {mtHTTP, "A", "URL=http://x/\r\nCheckFinalURL=TRUE", "", 600000, 1000, "Please specify a final redirect URL."},
        {mtSFTP, "A", "Host=h\r\nAction=Download", "", 600000, 1000, "Please specify a name of the file to download."},
        {mtSMTP, "A", "Host=h\r\nSendMail=TRUE", "", 600000, 1000, "Please specify the recipient e-mail address."},
        {mtSMTP, "A", "Host=h\r\nSendMail=TRUE\r\nRecipient=r@x", "", 600000, 1000,
         "Please specify the sender e-mail address."},
        {mtConsole, "A", "CommandLine= ", "", 600000, 1000, "Please specify a command line."},
        {mtAgent, "A", "Host=h", "", 600000, 1000, "Please specify the success criterias."},
        // Limits of the number fields, which only a front end without them can break.
        {mtPing, "A", "Host=h", "", 999, 1000, "The interval must be between 1 and 1000000 seconds."},
        {mtPing, "A", "Host=h", "", 1000001000, 1000, "The interval must be between 1 and 1000000 seconds."},
        {mtPing, "A", "Host=h", "", 1000, 9, "The time-out must be between 10 and 1000000 ms."},
        {mtPing, "A", "Host=h\r\nPacketSize=32769", "", 1000, 1000,
         "The option PacketSize must be between 1 and 32768."},
        {mtCustom, "A", "Host=h\r\nPort=8o", "", 1000, 1000, "The option Port must be a whole number."},
        {mtHTTP, "A", "URL=u\r\nRequestType=PUT", "", 1000, 1000,
         "The option RequestType must be one of: GET,POST,HEAD."},
        {mtPing, "A", "Host=h", "ConsequentFailures=0", 1000, 1000,
         "The option ConsequentFailures must be between 1 and 65535."},
        {mtPing, "A", "Host=h\r\nCheckInet=maybe", "", 1000, 1000, "The option CheckInet must be true or false."},
    };
    for (const Case& c : cases)
    {
        TWardlark monitor;
        monitor.Type = c.type;
        monitor.DisplayName = c.name;
        if (c.type >= 0 && c.type < kMonitorTypeCount)
            monitor.TypeOptions[static_cast<size_t>(c.type)] = c.typeOptions;
        monitor.GeneralOptions = c.general;
        monitor.Interval = c.interval;
        monitor.Timeout = c.timeout;
        EXPECT_EQ(CheckMonitorSettings(monitor).Message, c.message) << c.typeOptions << " " << c.interval;
    }
}

TEST_F(Management, AnAddedMonitorStartsAsTheEditorsNewMonitorAndIsSavedAtOnce)
{
    const TMonitorInfo info = Add("PING", "127.0.0.1", "Loopback");
    EXPECT_EQ(info.TypeName, "ping");
    EXPECT_EQ(info.TimeoutMs, 1000);
    EXPECT_EQ(info.IntervalSeconds, 600);
    EXPECT_EQ(info.Host, "127.0.0.1");
    EXPECT_EQ(Option(info.Options, "CheckInet"), "TRUE");
    EXPECT_EQ(Option(info.Options, "PacketSize"), "32");
    EXPECT_EQ(Option(info.GeneralOptions, "ShowPopup"), "TRUE");
    EXPECT_EQ(Option(info.GeneralOptions, "RepeatInterval"), "600");
    EXPECT_EQ(SavedNames(), std::vector<std::string>{"Loopback"});
    EXPECT_TRUE(std::filesystem::exists(folder_.Path() + "bkp/" + FormatDateTime("yyyy-mm-dd", Now()) + ".bkp"));
    EXPECT_EQ(Events(info.UIN), std::vector<int>{seStarted});
}

// A change whose save failed was answered as done: the user believed a monitor list on disk
// that was not there.
TEST_F(Management, AChangeThatCannotBeSavedIsAFailureAndIsSavedOnceTheFileCanBeWritten)
{
    Add("PING", "127.0.0.1", "Saved before");
    // A folder in the way of the new file makes every save fail, for root as well.
    const std::string path = folder_.File("wardlarks.dat");
    const std::string aside = path + ".aside";
    std::filesystem::rename(path, aside);
    std::filesystem::create_directories(path + "/in the way");
    TNewMonitor request;
    request.Type = "PING";
    request.Target = "127.0.0.2";
    request.Settings.Name = "Not saved yet";
    const TManageResult failed = management_->AddMonitor(request);
    EXPECT_EQ(failed.Status, TManageStatus::Failed);
    EXPECT_NE(failed.Message.find("could not be saved: Cannot create file \"" + path + "\""), std::string::npos)
        << failed.Message;
    EXPECT_NE(failed.Message.find("keeps the change"), std::string::npos) << failed.Message;
    EXPECT_EQ(management_->EditMonitor("Saved before", Described("edited")).Status, TManageStatus::Failed);
    EXPECT_EQ(management_->ListMonitors().size(), 2u);

    std::filesystem::remove_all(path);
    std::filesystem::rename(aside, path);
    EXPECT_TRUE(management_->EditMonitor("Saved before", Described("edited again")).Ok());
    EXPECT_EQ(SavedNames(), (std::vector<std::string>{"Saved before", "Not saved yet"}));
}

TEST_F(Management, RefusedAddsChangeNothing)
{
    Add("http", "http://shop.example/", "Shop");
    struct Case
    {
        TNewMonitor request;
        TManageStatus status;
        std::string message;
    };
    TNewMonitor unknownType{"gopher", "h", "", {}};
    TNewMonitor unknownOption{"ping", "h", "", {}};
    unknownOption.Settings.Options = {{"Colour", "red"}};
    TNewMonitor sameName{"ping", "h", "", {}};
    sameName.Settings.Name = "SHOP ";
    TNewMonitor badInterval{"ping", "h", "", {}};
    badInterval.Settings.IntervalSeconds = 0;
    TNewMonitor noHost{"ftp", "", "", {}};
    noHost.Settings.Name = "Files";
    TNewMonitor sameUIN{"ping", "h", project_->Monitors().Monitor(0)->Name, {}};
    const Case cases[] = {
        {unknownType, TManageStatus::Invalid, "Unknown monitor type \"gopher\""},
        {unknownOption, TManageStatus::Invalid, "Unknown option \"Colour\" for a monitor of type ping."},
        {sameName, TManageStatus::Conflict, "a monitor named \"SHOP\" exists already."},
        {badInterval, TManageStatus::Invalid, "The interval must be between 1 and 1000000 seconds."},
        {noHost, TManageStatus::Invalid, "Please specify the host."},
        {sameUIN, TManageStatus::Conflict, "is taken already"},
    };
    for (const Case& c : cases)
    {
        const TManageResult result = management_->AddMonitor(c.request);
        EXPECT_EQ(result.Status, c.status) << c.message;
        EXPECT_NE(result.Message.find(c.message), std::string::npos) << result.Message;
    }
    EXPECT_EQ(project_->Monitors().Count(), 1);
    EXPECT_EQ(SavedNames(), std::vector<std::string>{"Shop"});
}

TEST_F(Management, AddingManyIsAllOrNothing)
{
    std::vector<TNewMonitor> requests(3, TNewMonitor{"tcp", "10.0.0.1", "", {}});
    requests[0].Settings.Name = "One";
    requests[1].Settings.Name = "Two";
    requests[2].Settings.Name = "one";
    TManageResult result = management_->AddMonitors(requests);
    EXPECT_EQ(result.Status, TManageStatus::Conflict);
    EXPECT_EQ(result.Message, "Monitor 3: a monitor named \"one\" exists already.");
    EXPECT_EQ(project_->Monitors().Count(), 0);
    requests[2].Settings.Name = "Three";
    std::vector<TMonitorInfo> added;
    result = management_->AddMonitors(requests, &added);
    ASSERT_TRUE(result.Ok()) << result.Message;
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added[2].Name, "Three");
    EXPECT_EQ(SavedNames(), (std::vector<std::string>{"One", "Two", "Three"}));
}

TEST_F(Management, ImportedRecordsGetNewIdentitiesWhereTheirsAreTaken)
{
    const TMonitorInfo present = Add("ping", "a", "A");
    std::vector<std::unique_ptr<TWardlark>> records;
    for (const char* host : {"b", "c"})
    {
        auto record = NewMonitorOfType(mtPing);
        record->Name = present.UIN; // both collide with the project's monitor
        record->ID = MonitorIDOf(present.UIN);
        record->DisplayName = "A"; // names that exist are kept, as on the desktop
        record->TypeOptions[mtPing] = std::string("Host=") + host;
        record->Status = msFailure;
        records.push_back(std::move(record));
    }
    int count = 0;
    ASSERT_TRUE(management_->AddMonitorRecords(records, &count).Ok());
    EXPECT_EQ(count, 2);
    ASSERT_EQ(project_->Monitors().Count(), 3);
    std::set<std::string> uins;
    for (int i = 0; i < 3; ++i)
        uins.insert(project_->Monitors().Monitor(i)->Name);
    EXPECT_EQ(uins.size(), 3u);
    EXPECT_EQ(project_->Monitors().Monitor(2)->Status, msNotChecked);
    // One record that fails the checks keeps the whole import out.
    records.front()->TypeOptions[mtPing] = "";
    const TManageResult refused = management_->AddMonitorRecords(records, &count);
    EXPECT_EQ(refused.Message, "Monitor 1: Please specify the host.");
    EXPECT_EQ(project_->Monitors().Count(), 3);
}

TEST_F(Management, EditsKeepWhatTheyDoNotNameAndNeverShowSecrets)
{
    const TMonitorInfo added = Add("http", "https://user:secret@shop.example/cart", "Shop", {{"Pass", "hunter2"}});
    // What leaves the layer holds neither the password nor the URL's credentials.
    EXPECT_EQ(Option(added.Options, "URL"), "https://shop.example/cart");
    EXPECT_EQ(Option(added.Options, "Pass"), "<missing>");
    EXPECT_EQ(added.SecretsSet, std::vector<std::string>{"Pass"});
    EXPECT_EQ(added.Address.find("secret"), std::string::npos);

    TMonitorChange change;
    change.Description = "the shop";
    change.Enabled = false;
    change.Options = {{"Port", "8443"}, {"UseSSL", "yes"}};
    TMonitorInfo after;
    ASSERT_TRUE(management_->EditMonitor("shop", change, &after).Ok());
    EXPECT_EQ(after.Description, "the shop");
    EXPECT_EQ(Option(after.Options, "UseSSL"), "TRUE");
    EXPECT_EQ(Option(after.Options, "RequestType"), "GET");
    EXPECT_EQ(Events(added.UIN), (std::vector<int>{seStarted, seDisabled}));

    // A full replacement built from what was shown keeps the stored credentials and password.
    TMonitorChange replace;
    replace.ReplaceOptions = true;
    replace.Options = after.Options;
    ASSERT_TRUE(management_->EditMonitor(added.UIN, replace, nullptr).Ok());
    const TOptionsList stored = project_->Monitors().Monitor(0)->TypeOptionList();
    EXPECT_EQ(stored.ReadString("URL"), "https://user:secret@shop.example/cart");
    EXPECT_EQ(stored.ReadPassword("Pass"), "hunter2");
    EXPECT_NE(stored.ReadString("Pass"), "hunter2"); // stored scrambled

    TMonitorChange tooShort;
    tooShort.TimeoutMs = 5;
    const TManageResult refused = management_->EditMonitor(added.UIN, tooShort, nullptr);
    EXPECT_EQ(refused.Status, TManageStatus::Invalid);
    EXPECT_EQ(project_->Monitors().Monitor(0)->Timeout, 30000);
}

TEST_F(Management, MonitorsAreFoundByUINOrNameAndAmbiguousNamesAreRefused)
{
    const TMonitorInfo first = Add("ping", "a", "Router");
    // The desktop allows equal names; a lookup by such a name must not pick one at random.
    auto twin = NewMonitorOfType(mtPing);
    twin->DisplayName = "router";
    project_->AddMonitor(std::move(twin));
    TMonitorInfo info;
    EXPECT_TRUE(management_->ShowMonitor(LowerCase(first.UIN), info).Ok());
    EXPECT_TRUE(management_->ShowMonitor("Router", info).Ok()); // the exact spelling wins
    EXPECT_EQ(info.UIN, first.UIN);
    EXPECT_EQ(management_->ShowMonitor("ROUTER", info).Status, TManageStatus::Conflict);
    EXPECT_EQ(management_->RemoveMonitor("nothing").Status, TManageStatus::NotFound);
    EXPECT_TRUE(management_->RemoveMonitor("Router").Ok());
    EXPECT_EQ(SavedNames(), std::vector<std::string>{"router"});
}

TEST_F(Management, CheckNowMakesAnEnabledMonitorDueAndRefusesADisabledOne)
{
    const TMonitorInfo info = Add("ping", "a", "A");
    TWardlark& monitor = *project_->Monitors().Monitor(0);
    monitor.LastCheckTick = 12345;
    ASSERT_TRUE(management_->CheckNow("A").Ok());
    EXPECT_EQ(monitor.LastCheckTick, 0u);
    ASSERT_TRUE(management_->SetEnabled(info.UIN, false).Ok());
    EXPECT_EQ(management_->CheckNow("A").Status, TManageStatus::Conflict);
}

TEST_F(Management, AnOfflineProjectWritesNoMonitoringEvents)
{
    const TMonitorInfo info = Add("ping", "a", "A");
    Open(true);
    ASSERT_EQ(project_->Monitors().Count(), 1);
    ASSERT_TRUE(management_->EditMonitor("A", Described("x"), nullptr).Ok());
    Open(true);
    // Only the online start and its stop: the offline load and close are no monitoring.
    EXPECT_EQ(Events(info.UIN), (std::vector<int>{seStarted, seStopped}));
    EXPECT_EQ(project_->Monitors().Monitor(0)->Description, "x");
}

TEST_F(Management, AnExportRestoresIntoAnotherDataFolder)
{
    Add("ping", "a", "A");
    Add("tcp", "b", "B", {{"Port", "25"}});
    std::string bytes;
    ASSERT_TRUE(management_->ExportMonitors(bytes).Ok());
    test::TTempFolder other;
    test::WriteWholeFile(other.File("backup.wlb"), bytes);
    TProject target(loop_, other.Path(), globals_, "", "", true);
    TManagement restore(target);
    TRestoreOutcome outcome;
    ASSERT_TRUE(restore.RestoreMonitors(other.File("backup.wlb"), false, outcome).Ok());
    EXPECT_EQ(outcome.Added, 2);
    TMonitorInfo info;
    ASSERT_TRUE(restore.ShowMonitor("B", info).Ok());
    EXPECT_EQ(info.Port, 25);
    EXPECT_EQ(restore.RestoreMonitors(other.File("missing.wlb"), false, outcome).Status, TManageStatus::Failed);
}

} // namespace
