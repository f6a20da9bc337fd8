#include "net/unitEmailMessage.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "support/unitErrors.h"
#include "support/unitFileStream.h"
#include "support/unitRandom.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"

namespace wardlark
{

namespace
{

// A part boundary no text of the message can hold by chance: 128 random bits in hexadecimal.
std::string NewBoundary()
{
    char text[48];
    std::snprintf(text, sizeof text, "---------%016llX-%016llX", static_cast<unsigned long long>(RandomBits()),
                  static_cast<unsigned long long>(RandomBits()));
    return text;
}

constexpr std::string_view kCRLF = "\r\n";
// Bytes of text per encoded word: "Subject: " and a word of 39 bytes fill 73 characters, within
// the 78 a header line should keep to, and no word passes the 75 characters RFC 2047 allows.
constexpr std::size_t kEncodedWordBytes = 39;
// Characters of a quoted-printable line before its soft break "=" (76 in all).
constexpr std::size_t kQuotedPrintableWidth = 75;

bool HasNonAscii(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool IsUtf8Continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A header value on one line: CR and LF would start header lines of their own.
std::string HeaderValue(std::string_view value)
{
    std::string line(value);
    std::replace(line.begin(), line.end(), '\r', ' ');
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

// A header parameter in double quotes, with quotes and backslashes escaped.
std::string Quoted(std::string_view value)
{
    std::string quoted = "\"";
    for (const char c : HeaderValue(value))
    {
        if (c == '"' || c == '\\')
        {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// A header parameter: `name` and the value in double quotes, or, for a value with bytes
// outside 7-bit ASCII, `name`* and the value in the RFC 2231 form utf-8''%XX.
std::string Parameter(std::string_view name, std::string_view value)
{
    if (!HasNonAscii(value))
    {
        return std::string(name) + "=" + Quoted(value);
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded = std::string(name) + "*=utf-8''";
    for (const char c : value)
    {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
        if (plain)
        {
            encoded += c;
        }
        else
        {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 15];
        }
    }
    return encoded;
}

// ---- Rendered mails

// The lines of `text`, each ended by CR LF, LF or CR as the SMTP client reads them.
// `endsWithBreak` tells whether the last line had an end of its own.
std::vector<std::string_view> SplitLines(std::string_view text, bool& endsWithBreak)
{
    std::vector<std::string_view> lines;
    endsWithBreak = false;
    while (!text.empty())
    {
        const std::size_t end = text.find_first_of("\r\n");
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
        {
            return lines;
        }
        const std::size_t next =
            text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? end + 2 : end + 1;
        text.remove_prefix(next);
        endsWithBreak = text.empty();
    }
    return lines;
}

// One header field as written: its name, its lines (the first and any folded ones) and its
// value unfolded, without the blanks around it.
struct THeaderField
{
    std::string_view name;
    std::vector<std::string_view> lines;
    std::string value;
};

// The field name of a header line ("Name:" with printable ASCII before the colon), or "".
std::string_view FieldName(std::string_view line)
{
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos)
    {
        return {};
    }
    const std::string_view name = line.substr(0, colon);
    const bool printable = std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 127; });
    return printable ? name : std::string_view();
}

// Reads the header fields from the first line on. Returns the index of the first body line:
// the line after the first empty one, or the first line that is neither a field nor a folded
// part of one.
std::size_t ReadHeader(const std::vector<std::string_view>& lines, std::vector<THeaderField>& fields)
{
    std::size_t i = 0;
    for (; i < lines.size(); ++i)
    {
        const std::string_view line = lines[i];
        if (line.empty())
        {
            ++i;
            break;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !fields.empty())
        {
            fields.back().lines.push_back(line);
            fields.back().value += line;
            continue;
        }
        const std::string_view name = FieldName(line);
        if (name.empty())
        {
            break;
        }
        fields.push_back({name, {line}, std::string(line.substr(name.size() + 1))});
    }
    for (THeaderField& field : fields)
    {
        field.value = Trim(field.value);
    }
    return i;
}

// Splits at `separator` where it stands outside double quotes and angle brackets.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    bool quoted = false;
    int angle = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (quoted && c == '\\')
        {
            ++i;
        }
        else if (c == '"')
        {
            quoted = !quoted;
        }
        else if (!quoted && c == '<')
        {
            ++angle;
        }
        else if (!quoted && c == '>' && angle > 0)
        {
            --angle;
        }
        else if (!quoted && angle == 0 && c == separator)
        {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

bool IsAddressField(std::string_view name)
{
    for (const std::string_view address : {"From", "To", "Cc", "Bcc", "Reply-To", "Sender"})
    {
        if (SameText(name, address))
        {
            return true;
        }
    }
    return false;
}

// An address list whose display names are encoded words. An address without angle brackets
// stays as it is: only a display name can be encoded.
std::string EncodeAddressList(std::string_view value)
{
    std::string list;
    for (const std::string_view piece : SplitOutsideQuotes(value, ','))
    {
        std::string address = Trim(piece);
        const std::size_t open = address.rfind('<');
        if (HasNonAscii(address) && open != std::string::npos && address.back() == '>')
        {
            std::string name = Trim(std::string_view(address).substr(0, open));
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            {
                std::string unquoted;
                for (std::size_t i = 1; i + 1 < name.size(); ++i)
                {
                    if (name[i] == '\\' && i + 2 < name.size())
                    {
                        ++i;
                    }
                    unquoted += name[i];
                }
                name = unquoted;
            }
            address = (name.empty() ? "" : EncodeHeaderWords(name) + " ") + address.substr(open);
        }
        if (!list.empty())
        {
            list += ", ";
        }
        list += address;
    }
    return list;
}

// A Content-Type value with its charset parameter set to utf-8 (added when missing).
std::string WithUtf8Charset(std::string_view value)
{
    std::vector<std::string_view> pieces = SplitOutsideQuotes(value, ';');
    std::string type = Trim(pieces.front());
    bool found = false;
    for (std::size_t i = 1; i < pieces.size(); ++i)
    {
        std::string parameter = Trim(pieces[i]);
        const std::size_t equals = parameter.find('=');
        if (equals != std::string::npos && SameText(Trim(std::string_view(parameter).substr(0, equals)), "charset"))
        {
            parameter = "charset=utf-8";
            found = true;
        }
        if (!parameter.empty())
        {
            type += "; " + parameter;
        }
    }
    return found ? type : type + "; charset=utf-8";
}

// True for the types whose body holds parts of its own, which cannot be re-encoded whole.
bool IsCompositeType(std::string_view contentType)
{
    const std::string type = LowerCase(Trim(contentType));
    return type.rfind("multipart/", 0) == 0 || type.rfind("message/", 0) == 0;
}

// One body line in quoted-printable: "=", control bytes, bytes from 0x80 up and a blank that
// ends the line become "=XX"; lines longer than 76 characters get soft breaks ("=" CR LF).
std::string QuotedPrintableLine(std::string_view line)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    std::size_t column = 0;
    for (std::size_t i = 0; i < line.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(line[i]);
        const bool blank = byte == ' ' || byte == '\t';
        const bool plain = (byte > ' ' && byte < 127 && byte != '=') || (blank && i + 1 < line.size());
        const std::size_t width = plain ? 1 : 3;
        if (column + width > kQuotedPrintableWidth)
        {
            encoded += "=\r\n";
            column = 0;
        }
        if (plain)
        {
            encoded += line[i];
        }
        else
        {
            encoded += '=';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 15];
        }
        column += width;
    }
    return encoded;
}

} // namespace

std::string EncodeHeaderWords(std::string_view value)
{
    std::string words;
    while (!value.empty())
    {
        std::size_t take = std::min(value.size(), kEncodedWordBytes);
        while (take > 0 && take < value.size() && IsUtf8Continuation(value[take]))
        {
            --take;
        }
        if (take == 0)
        {
            // No character starts within reach (the text is not UTF-8): cut the bytes as they come.
            take = std::min(value.size(), kEncodedWordBytes);
        }
        if (!words.empty())
        {
            words += "\r\n ";
        }
        words += "=?utf-8?B?" + Base64Encode(value.substr(0, take)) + "?=";
        value.remove_prefix(take);
    }
    return words;
}

std::string EncodeRenderedMail(std::string_view message)
{
    if (!HasNonAscii(message))
    {
        return std::string(message);
    }
    bool endsWithBreak = false;
    const std::vector<std::string_view> lines = SplitLines(message, endsWithBreak);
    std::vector<THeaderField> fields;
    const std::size_t bodyStart = ReadHeader(lines, fields);

    const THeaderField* contentType = nullptr;
    bool hasVersion = false;
    bool hasEncoding = false;
    for (const THeaderField& field : fields)
    {
        contentType = SameText(field.name, "Content-Type") ? &field : contentType;
        hasVersion = hasVersion || SameText(field.name, "MIME-Version");
        hasEncoding = hasEncoding || SameText(field.name, "Content-Transfer-Encoding");
    }
    bool bodyNonAscii = false;
    for (std::size_t i = bodyStart; i < lines.size(); ++i)
    {
        bodyNonAscii = bodyNonAscii || HasNonAscii(lines[i]);
    }
    const bool encodeBody = bodyNonAscii && (contentType == nullptr || !IsCompositeType(contentType->value));

    std::string text;
    const auto addField = [&text](std::string_view name, std::string_view value)
    {
        text += name;
        text += ": ";
        text += value;
        text += kCRLF;
    };
    for (const THeaderField& field : fields)
    {
        if (encodeBody && SameText(field.name, "Content-Type"))
        {
            addField(field.name, WithUtf8Charset(field.value));
        }
        else if (encodeBody && SameText(field.name, "Content-Transfer-Encoding"))
        {
            addField(field.name, "quoted-printable");
        }
        else if (HasNonAscii(field.value) && LowerCase(field.name).rfind("content-", 0) != 0)
        {
            // MIME fields are structured and take no encoded words; theirs stay as written.
            addField(field.name,
                     IsAddressField(field.name) ? EncodeAddressList(field.value) : EncodeHeaderWords(field.value));
        }
        else
        {
            for (const std::string_view line : field.lines)
            {
                text += line;
                text += kCRLF;
            }
        }
    }
    if (encodeBody)
    {
        if (!hasVersion)
        {
            addField("MIME-Version", "1.0");
        }
        if (contentType == nullptr)
        {
            addField("Content-Type", "text/plain; charset=utf-8");
        }
        if (!hasEncoding)
        {
            addField("Content-Transfer-Encoding", "quoted-printable");
        }
    }
    text += kCRLF;
    for (std::size_t i = bodyStart; i < lines.size(); ++i)
    {
        text += encodeBody ? QuotedPrintableLine(lines[i]) : std::string(lines[i]);
        if (i + 1 < lines.size() || endsWithBreak)
        {
            text += kCRLF;
        }
    }
    return text;
}

// ---- TMIMEAttachList

int TMIMEAttachList::AddFile(const std::string& path, const std::string& contentType)
{
    auto item = std::make_unique<TMIMEAttach>();
    {
        TFileStream file(path, TFileMode::ReadDenyWrite);
        char buffer[65536];
        while (true)
        {
            const int32_t read = file.Read(buffer, static_cast<int32_t>(sizeof buffer));
            if (read <= 0)
            {
                break;
            }
            item->Data.append(buffer, static_cast<std::size_t>(read));
        }
    }
    item->ContentType = contentType;
    item->FileName = ExtractFileName(path);
    item->Name = item->FileName;
    items_.push_back(std::move(item));
    return Count() - 1;
}

TMIMEAttach& TMIMEAttachList::Item(int index)
{
    if (index < 0 || index >= Count())
    {
        throw EWardlarkError("List index out of bounds (" + std::to_string(index) + ")");
    }
    return *items_[static_cast<std::size_t>(index)];
}

const TMIMEAttach& TMIMEAttachList::Item(int index) const
{
    return const_cast<TMIMEAttachList*>(this)->Item(index);
}

// ---- TEmailMessage

void TEmailMessage::Clear()
{
    Body.clear();
    Subject.clear();
    From.clear();
    ReplyTo.clear();
    To.clear();
    CC.clear();
    BCC.clear();
    Charset = "iso-8859-1";
    TransferEncoding = "7bit";
    Priority = 3;
    Date = Now();
    Unsent = 1;
    Attachments.Clear();
}

void TEmailMessage::SetCharset(const std::string& name)
{
    Charset = name;
    const std::string lower = LowerCase(name);
    if (lower == "iso-8859-1")
    {
        TransferEncoding = "7bit";
    }
    else if (lower == "utf-8")
    {
        TransferEncoding = "base64";
    }
    else
    {
        TransferEncoding = "8bit";
    }
}

void TEmailMessage::SetBody(const std::string& text)
{
    Body = text;
    if (HasNonAscii(text))
    {
        SetCharset("utf-8");
    }
}

void TEmailMessage::SetSubject(const std::string& text)
{
    Subject = text;
    if (HasNonAscii(text))
    {
        SetCharset("utf-8");
    }
}

void TEmailMessage::SetReplyTo(const std::string& addresses)
{
    std::string list = addresses;
    std::replace(list.begin(), list.end(), ';', ',');
    ReplyTo = list.substr(0, list.find(','));
}

void TEmailMessage::SetTo(const std::string& addresses)
{
    To = addresses;
    std::replace(To.begin(), To.end(), ';', ',');
}

bool TEmailMessage::SubjectNeedsEncoding(const std::string& subject)
{
    // A byte from 0x80 up belongs to a character outside ASCII, which never fits a header as
    // it is, whatever its low byte.
    return std::any_of(subject.begin(), subject.end(),
                       [](char c)
                       {
                           const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                              (c >= '0' && c <= '9') ||
                                              std::string_view(" !#&(),-.").find(c) != std::string_view::npos;
                           return !plain;
                       });
}

std::string TEmailMessage::ComposeText()
{
    // Texts with bytes outside 7-bit ASCII are UTF-8 whatever charset was set; naming another
    // one would garble them. The program's own charset names are lower case; "UTF-8" means the
    // same and must not announce Base64 over a body sent as it is.
    const bool nonAscii = HasNonAscii(Body) || HasNonAscii(Subject);
    const std::string charset = nonAscii && !SameText(Charset, "utf-8") ? "utf-8" : Charset;
    const bool utf8 = SameText(charset, "utf-8");
    std::string text;
    const auto header = [&text](std::string_view name, std::string_view value)
    {
        text += name;
        text += HeaderValue(value);
        text += kCRLF;
    };
    header("From: ", From);
    header("To: ", To);
    header("Reply-To: ", ReplyTo);
    if (!CC.empty())
    {
        header("CC: ", CC);
    }
    if (!BCC.empty())
    {
        header("BCC: ", BCC);
    }
    if (utf8 && HasNonAscii(Subject))
    {
        text += "Subject: " + EncodeHeaderWords(Subject);
        text += kCRLF;
    }
    else if (utf8 && SubjectNeedsEncoding(Subject))
    {
        // A 7-bit subject keeps the single word it has always been sent as.
        header("Subject: ", "=?utf-8?B?" + Base64Encode(Subject) + "?=");
    }
    else
    {
        header("Subject: ", Subject);
    }
    header("Date: ", RFC822Date(Date));
    header("X-Priority: ", std::to_string(Priority));
    header("X-Unsent: ", std::to_string(Unsent));
    header("MIME-Version: ", "1.0");

    std::string textPart = "Content-Type: text/plain; charset=" + HeaderValue(charset) + std::string(kCRLF);
    textPart += "Content-Transfer-Encoding: " + HeaderValue(utf8 ? "base64" : TransferEncoding) + std::string(kCRLF);
    textPart += kCRLF;
    textPart += utf8 ? Base64Encode(Body, 60) : Body;

    if (Attachments.Count() == 0)
    {
        return text + textPart;
    }

    const std::string boundary = NewBoundary();
    text += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"";
    text += kCRLF;
    text += kCRLF;
    text += "--" + boundary;
    text += kCRLF;
    text += textPart;
    text += kCRLF;
    for (int i = 0; i < Attachments.Count(); ++i)
    {
        TMIMEAttach& attach = Attachments.Item(i);
        attach.TransferEncoding = "base64";
        text += "--" + boundary;
        text += kCRLF;
        text += "Content-Type: " + HeaderValue(attach.ContentType);
        if (!attach.Name.empty())
        {
            text += "; " + Parameter("Name", attach.Name);
        }
        text += kCRLF;
        text += "Content-Transfer-Encoding: base64";
        text += kCRLF;
        text += "Content-Disposition: attachment; " + Parameter("filename", attach.FileName);
        text += kCRLF;
        text += kCRLF;
        text += Base64Encode(attach.Data, 72);
        text += kCRLF;
    }
    text += "--" + boundary + "--";
    return text;
}

} // namespace wardlark
