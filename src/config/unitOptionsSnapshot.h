#pragma once

#include "config/unitOptionsList.h"
#include "support/unitMutex.h"

#include <memory>

namespace wardlark
{

// An option list that one thread changes and others read without waiting for it: readers
// take the current version as an immutable shared copy, and a change publishes a new version
// beside the old one, which lives on as long as a reader holds it. The global settings reach
// the workers this way, so that a check reads them without a round trip to the main thread.
//
// A published version is read-only and already indexed, so any number of threads may read it
// at once.
//
// Thread safety: Current may be called from any thread; Publish and Refresh from one thread at
// a time (the owner's).
class TOptionsSnapshot
{
public:
    using TVersion = std::shared_ptr<const TOptionsList>;

    // Starts with an empty list.
    TOptionsSnapshot();

    // The current version; never null.
    TVersion Current() const;
    // Makes a copy of `options` the current version.
    void Publish(const TOptionsList& options);
    // Publishes `options` when its lines differ from the current version's; true when it did.
    // Cheap enough to run once a second against a settings list.
    bool Refresh(const TOptionsList& options);

private:
    mutable TMutex lock_;
    TVersion current_ GUARDED_BY(lock_);
};

} // namespace wardlark
