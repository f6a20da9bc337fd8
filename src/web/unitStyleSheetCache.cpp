#include "web/unitStyleSheetCache.h"

#include "config/unitOptionsList.h"
#include "support/unitStreams.h"

namespace wardlark
{

TStyleSheetCache::TStyleSheetCache(std::string sharedFolder, std::string dataFolder)
    : sharedFolder_(std::move(sharedFolder)), dataFolder_(std::move(dataFolder)),
      templatePath_(ReportTemplatePath(sharedFolder_, kStyleTemplate))
{
}

std::shared_ptr<const std::string> TStyleSheetCache::Get()
{
    // The stamp is taken before the template is read: a template that changes while it is
    // rendered has another stamp at the next call, which renders it again.
    TFileStamp stamp;
    const bool exists = StampOfFile(templatePath_, stamp);
    const TReportColours colours = CurrentReportColours();
    if (exists)
    {
        TMutexLock guard(lock_);
        if (text_ && stamp_ == stamp && colours_ == colours)
            return text_;
    }
    TOptionsList fields;
    AddColourFields(fields, colours);
    TReportContext context;
    context.SharedFolder = sharedFolder_;
    context.DataFolder = dataFolder_;
    TMemoryStream rendered;
    if (BuildStyleSheet(rendered, fields, context) != kPageOk)
        return nullptr;
    auto text = std::make_shared<const std::string>(rendered.AsString());
    if (exists)
    {
        TMutexLock guard(lock_);
        stamp_ = stamp;
        colours_ = colours;
        text_ = text;
    }
    return text;
}

} // namespace wardlark
