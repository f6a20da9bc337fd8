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
// and the subject as RFC 2047 encoded words (whatever charset was set, since a charset other
// than UTF-8 would misname the bytes). An attachment name with such bytes goes out as an
// RFC 2231 parameter. Line breaks inside header values are sent as blanks, so no value can add
// header lines of its own. A message whose texts are all 7-bit composes exactly as it always
// has.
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

// `value` as RFC 2047 encoded words in UTF-8 and Base64 ("=?utf-8?B?...?="), each holding at
// most 39 bytes of the text and never a part of a character, so that each fits a header line;
// the words are joined by CR LF and a blank (a folded header, which a reader joins again).
std::string EncodeHeaderWords(std::string_view value);

// A complete mail rendered from a template (header lines, an empty line, the body; lines ended
// by CR LF, LF or CR), made valid for the UTF-8 bytes it holds. Used for every mail that is
// rendered whole rather than composed by TEmailMessage: the alert and restore notifications and
// the SMTP check's test message.
//
// A mail of 7-bit bytes only is returned unchanged, byte for byte. Any other mail is rewritten
// with CR LF line ends and an empty line after the header fields (before the first line that
// is neither a field nor a folded part of one), and changed only where other bytes occur:
//  - a body with such bytes is sent in quoted-printable, so that its 7-bit lines stay readable:
//    "Content-Transfer-Encoding" becomes "quoted-printable" and the charset of "Content-Type"
//    becomes "utf-8"; those that are missing ("MIME-Version: 1.0", "Content-Type: text/plain",
//    the transfer encoding) are added after the other fields. The body of a multipart or
//    message type is left as it is;
//  - a header value with such bytes becomes RFC 2047 encoded words; in an address field
//    ("From", "To", "Cc", "Bcc", "Reply-To", "Sender") only the display names are encoded,
//    since an address itself cannot be, and the "Content-" fields stay as they are.
// Never throws except on memory exhaustion.
std::string EncodeRenderedMail(std::string_view message);

} // namespace wardlark
