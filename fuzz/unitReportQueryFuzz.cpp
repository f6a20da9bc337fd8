// Fuzzes what a web client controls on the report pages: the URL of a monitor page. The input
// is split at its first NUL byte into a URL and a check log. The URL's query becomes the page's
// fields and period (AddQueryFields and the web handler's ReadDateRange); the
// monitor carries the same bytes as its name, description and reason, and the check log; the
// page is rendered from the real "page.htm.tml". Nothing may crash, hang or run out of memory;
// the period must be ordered; and no markup may come from the input: every "<" of a rendered
// log belongs to its own tags, and the page holds no "<" that the template does not put there.
#include "config/unitOptionsList.h"
#include "config/unitWardlark.h"
#include "reports/unitReportPages.h"
#include "support/unitStreams.h"
#include "web/unitWebPages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

const std::string& PageTemplate()
{
    static const std::string text = []
    {
        std::ifstream in(std::string(WARDLARK_SOURCE_RESOURCES) + "reports/page.htm.tml", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return text;
}

std::string Text(wardlark::TMemoryStream& stream)
{
    std::string text(static_cast<size_t>(stream.Size()), '\0');
    stream.SetPosition(0);
    if (!text.empty())
        stream.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
    return text;
}

size_t Count(const std::string& text, char c)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), c));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace wardlark;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string url = input.substr(0, nul);
    const std::string log = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    const std::string html = LogToHtml(log, 3, TLogForm::Page);
    if (Count(html, '<') != 3 * Count(html, '\n') + (html.empty() ? 0 : 3))
        abort();

    // The web handler's reading of the period never raises and keeps the period ordered.
    TOptionsList fields;
    AddQueryFields(fields, url);
    fields.WriteString("DynamicReport", "TRUE");
    const TDateRange range = ReadDateRange(fields, Now());
    if (!(range.from <= range.to) || fields.ReadString("FrDate").empty())
        abort();

    TWardlark monitor;
    monitor.Name = "1A2B3C";
    monitor.Type = mtHTTP;
    monitor.DisplayName = url;
    monitor.Description = url;
    monitor.Reason = url;
    monitor.LastCheckLog = log;
    TReportContext context;
    TMemoryStream stream;
    if (BuildMonitorPage(stream, monitor, nullptr, fields, PageTemplate(), context) != kPageOk)
        abort();
    // The same page for a monitor without any of the input holds as many "<" as this one, apart
    // from the tags of the log lines.
    TWardlark plain;
    plain.Name = monitor.Name;
    plain.Type = mtHTTP;
    plain.DisplayName = "x";
    TMemoryStream reference;
    BuildMonitorPage(reference, plain, nullptr, fields, PageTemplate(), context);
    const std::string spans = LogToHtml(log, 0, TLogForm::Span);
    if (Count(Text(stream), '<') != Count(Text(reference), '<') + Count(spans, '<'))
        abort();
    return 0;
}
