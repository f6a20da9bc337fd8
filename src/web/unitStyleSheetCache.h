#pragma once

#include "reports/unitReportPages.h"
#include "support/unitFileStamp.h"
#include "support/unitMutex.h"

#include <memory>
#include <string>

namespace wardlark
{

// The style sheet of the report pages ("default.css.tml" of the shared folder rendered with the
// report colours), rendered once and kept until the template file (its stamp) or the colours
// change, so that serving it costs one stat of the template.
//
// Thread safety: Get may run on any thread, several at once; two threads that find the kept
// text outdated at the same moment both render it.
class TStyleSheetCache
{
public:
    // `sharedFolder` and `dataFolder` as for the report builders (TReportContext).
    TStyleSheetCache(std::string sharedFolder, std::string dataFolder);

    // The style sheet as the template and the colours give it now; null when it cannot be
    // rendered (no template, or one that does not render: nothing is kept then, and every call
    // tries again, recording the builder's keypoint as it always did).
    std::shared_ptr<const std::string> Get();

private:
    const std::string sharedFolder_;
    const std::string dataFolder_;
    const std::string templatePath_;

    TMutex lock_;
    TFileStamp stamp_ GUARDED_BY(lock_);
    TReportColours colours_ GUARDED_BY(lock_);
    std::shared_ptr<const std::string> text_ GUARDED_BY(lock_);
};

} // namespace wardlark
