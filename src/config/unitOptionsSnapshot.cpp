#include "config/unitOptionsSnapshot.h"

namespace wardlark
{

TOptionsSnapshot::TOptionsSnapshot() : current_(std::make_shared<const TOptionsList>())
{
}

TOptionsSnapshot::TVersion TOptionsSnapshot::Current() const
{
    TMutexLock guard(lock_);
    return current_;
}

void TOptionsSnapshot::Publish(const TOptionsList& options)
{
    auto version = std::make_shared<TOptionsList>(options);
    // The name index is built lazily on the first look-up; built here, before any reader
    // sees the copy, the readers never write to it.
    version->IndexOfName("");
    TVersion published = std::move(version);
    TMutexLock guard(lock_);
    current_.swap(published);
    // The old version is released outside the lock, when `published` goes.
}

bool TOptionsSnapshot::Refresh(const TOptionsList& options)
{
    const TVersion current = Current();
    bool same = current->Count() == options.Count();
    for (int i = 0; same && i < options.Count(); ++i)
        same = current->Line(i) == options.Line(i);
    if (same)
        return false;
    Publish(options);
    return true;
}

} // namespace wardlark
