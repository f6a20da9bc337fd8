#include "net/unitEmailMessage.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string_view>

#include "support/unitErrors.h"
#include "support/unitFileStream.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"

namespace wardlark
{

namespace
{

// A part boundary no text of the message can hold by chance: 128 random bits in hexadecimal.
std::string NewBoundary()
{
    thread_local std::mt19937_64 random{std::random_device{}()};
    char text[48];
    std::snprintf(text, sizeof text, "---------%016llX-%016llX", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    return text;
}

constexpr std::string_view kCRLF = "\r\n";

bool HasNonAscii(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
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

} // namespace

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
    // The program's own charset names are lower case; "UTF-8" means the same and must not
    // announce Base64 over a body sent as it is.
    const bool utf8 = SameText(Charset, "utf-8");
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
    if (utf8 && SubjectNeedsEncoding(Subject))
    {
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

    std::string textPart = "Content-Type: text/plain; charset=" + HeaderValue(Charset) + std::string(kCRLF);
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
            text += "; Name=" + Quoted(attach.Name);
        }
        text += kCRLF;
        text += "Content-Transfer-Encoding: base64";
        text += kCRLF;
        text += "Content-Disposition: attachment; filename=" + Quoted(attach.FileName);
        text += kCRLF;
        text += kCRLF;
        text += Base64Encode(attach.Data, 72);
        text += kCRLF;
    }
    text += "--" + boundary + "--";
    return text;
}

} // namespace wardlark
