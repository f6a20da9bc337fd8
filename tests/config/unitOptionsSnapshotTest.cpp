#include "config/unitOptionsSnapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace wardlark;

namespace
{

TEST(OptionsSnapshot, ReadersKeepTheirVersionAndOnlyChangesArePublished)
{
    TOptionsSnapshot snapshot;
    EXPECT_EQ(snapshot.Current()->Count(), 0);
    TOptionsList settings;
    settings.WriteString("SMTPHost", "one");
    EXPECT_TRUE(snapshot.Refresh(settings));
    const TOptionsSnapshot::TVersion held = snapshot.Current();
    EXPECT_FALSE(snapshot.Refresh(settings));
    EXPECT_EQ(snapshot.Current(), held); // nothing copied for an unchanged list
    settings.WriteString("SMTPHost", "two");
    EXPECT_TRUE(snapshot.Refresh(settings));
    // The copy a reader holds stays as it was; the new version answers new readers.
    EXPECT_EQ(held->ReadString("SMTPHost"), "one");
    EXPECT_EQ(snapshot.Current()->ReadString("smtphost"), "two");
}

// Readers on several threads look names up in versions published meanwhile: a version's name
// index must be complete before anyone reads it (the sanitizer build sees a lazy one).
TEST(OptionsSnapshot, ThreadsReadWhileVersionsArePublished)
{
    TOptionsSnapshot snapshot;
    TOptionsList settings;
    for (int i = 0; i < 50; ++i)
        settings.WriteString("Name" + std::to_string(i), "0");
    snapshot.Publish(settings);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back(
            [&]
            {
                while (!stop)
                {
                    const TOptionsSnapshot::TVersion version = snapshot.Current();
                    // Every version holds one value under every name.
                    if (version->ReadString("Name49") != version->ReadString("Name0"))
                        ++wrong;
                }
            });
    for (int round = 1; round <= 300; ++round)
    {
        for (int i = 0; i < 50; ++i)
            settings.WriteString("Name" + std::to_string(i), std::to_string(round));
        snapshot.Publish(settings);
    }
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(snapshot.Current()->ReadString("Name49"), "300");
}

} // namespace
