#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/unitDateRoutines.h"

namespace wardlark
{

// One attached file of a message.
struct TMIMEAttach
{
    std::string ContentType;
    std::string TransferEncoding; // "base64" once the message was composed
    std::string FileName;
    std::string Name;
    std::string Data; // the file's bytes
};

// The ordered attachments of a message; owns its items.
class TMIMEAttachList
{
public:
    // Reads the whole file at `path` into a new item whose content type is `contentType` and
    // whose file name and name are the path's file name without folders. Returns the item's
    // index. Throws EFileError (or EStreamError) when the file cannot be read; the list is then
    // unchanged.
    int AddFile(const std::string& path, const std::string& contentType);
    int Count() const { return static_cast<int>(items_.size()); }
    // REQUIRES: 0 <= index < Count(); otherwise throws EWardlarkError.
    TMIMEAttach& Item(int index);
    const TMIMEAttach& Item(int index) const;
    void Clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<TMIMEAttach>> items_;
};

// A plain-text e-mail message with optional attachments, composed into the text that the SMTP
// client sends after DATA.
//
// Texts are UTF-8. The body and subject go out as they are when they are 7-bit; a body or
// subject with any other byte switches the charset to "utf-8", which sends the body in Base64
// and the subject as an RFC 2047 encoded word. Line breaks inside header values are sent as
// blanks, so no value can add header lines of its own.
//
// Thread safety: none; one message belongs to one thread.
class TEmailMessage
{
public:
    TEmailMessage() { Clear(); }

    std::string Body;
    std::string Subject;
    std::string From;
    std::string ReplyTo;
    std::string To;
    std::string CC;  // left out of the headers when empty
    std::string BCC; // left out of the headers when empty
    std::string Charset;
    std::string TransferEncoding;
    int Priority = 3;
    TDateTime Date = 0;
    int Unsent = 1;
    TMIMEAttachList Attachments;

    // Empties every text, sets Charset "iso-8859-1", TransferEncoding "7bit", Priority 3,
    // Unsent 1, Date the current local time, and frees the attachments.
    void Clear();
    // Stores `name` as given; TransferEncoding becomes "7bit" for "iso-8859-1", "base64" for
    // "utf-8" and "8bit" for any other name (compared without regard to case).
    void SetCharset(const std::string& name);
    // Store the text; a text with a byte outside 7-bit ASCII also calls SetCharset("utf-8").
    void SetBody(const std::string& text);
    void SetSubject(const std::string& text);
    void SetFrom(const std::string& address) { From = address; }
    // Every ";" becomes ","; only the first address (the text before the first ",") is kept.
    void SetReplyTo(const std::string& addresses);
    // Every ";" becomes ","; the whole list is kept.
    void SetTo(const std::string& addresses);

    // The complete message, headers and body, lines separated by CR LF, ready to be split into
    // lines for the SMTP client. Sets the transfer encoding of every attachment to "base64".
    // Fails only when the time zone of Date cannot be read (EWardlarkError from RFC822Date).
    std::string ComposeText();

    // True when the subject cannot go into the header as it is: it holds a character other
    // than a blank, "!", "#", "&", "(", ")", ",", "-", ".", a digit or an ASCII letter.
    static bool SubjectNeedsEncoding(const std::string& subject);
};

} // namespace wardlark
