#include "reports/unitSummaryCache.h"

#include "config/unitOptionsList.h"
#include "reports/unitStatistics.h"

namespace wardlark
{

std::shared_ptr<const TSummaryCache::TFields> TSummaryCache::Get(const std::string& statsFolder, const std::string& uin,
                                                                 uint32_t from, uint32_t to)
{
    const std::string path = TStatistics::FileNameIn(statsFolder, uin);
    // The stamp is taken before the file is read: records added meanwhile change it again, and
    // the next call reads the file again.
    TEntry current;
    current.exists = StampOfFile(path, current.stamp);
    current.from = from;
    current.to = to;
    if (!path.empty())
    {
        TMutexLock guard(lock_);
        const auto found = entries_.find(path);
        if (found != entries_.end() && found->second.exists == current.exists && found->second.stamp == current.stamp &&
            found->second.from == from && found->second.to == to)
            return found->second.fields;
    }
    TStatistics reader;
    reader.SetFolder(statsFolder);
    reader.SelectMonitorSince(uin, from);
    TOptionsList written;
    reader.Summarize(from, to, -1, &written);
    auto fields = std::make_shared<TFields>();
    fields->reserve(static_cast<size_t>(written.Count()));
    for (int i = 0; i < written.Count(); ++i)
    {
        const std::string& line = written.Line(i);
        const std::string name = line.substr(0, line.find('='));
        fields->emplace_back(name, written.ReadString(name));
    }
    current.fields = fields;
    if (!path.empty())
    {
        TMutexLock guard(lock_);
        if (entries_.size() >= kMaxSummaries)
            entries_.clear();
        entries_[path] = std::move(current);
    }
    return fields;
}

size_t TSummaryCache::Count() const
{
    TMutexLock guard(lock_);
    return entries_.size();
}

} // namespace wardlark
