#pragma once
#include <atomic>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "common/base/QLX_Object.h"

class QLX_SyncConfigUser;

// Body kinds of a mail.
enum : std::uint32_t {
    QLX_MAIL_BODY_HTML = 0,
    QLX_MAIL_BODY_TEXT = 1,
};
// Attachment kind of a PDF file.
constexpr std::uint32_t QLX_MAIL_ATTACH_PDF = 6;

// One ready mail: the SMTP settings it goes out with (a copy, taken when the
// mail was built), sender, receiver, subject, body and an optional
// attachment, and the two texts reported when connecting or sending fails.
struct QLX_MailMessage {
    std::string Server;
    std::uint32_t Port = 25;
    std::string Account;
    std::string Password;
    std::uint32_t Login = 0;
    std::uint32_t SecureConnect = 0;
    std::uint32_t ConnectMode = 0;
    std::string From;
    std::string To;
    std::string Subject;
    std::vector<std::string> Body;  // lines
    std::uint32_t BodyKind = QLX_MAIL_BODY_TEXT;
    std::string AttachmentPath;     // empty: none
    std::uint32_t AttachmentKind = 0;
    bool DeleteAttachment = false;  // remove the file once the mail is done with
    // Reported at level 5, in order, when connecting fails; when sending
    // fails SendFailed (its "%s" becomes the receiver) and SendHint.
    std::string ConnectFailed = "Unable to connect to the specified SMTP server.";
    std::string ConnectHint = "Please, open the options dialog and verify e-mail account settings.";
    std::string SendFailed = "Unable to send e-mail notification to - %s";
    std::string SendHint = "Please, open the options dialog and verify e-mail account settings.";

    // Copies the e-mail settings (server, port, account, password, login and
    // secure flags, connect mode, sender address) of the user configuration.
    // REQUIRES the configuration lock.
    void SetSettings(QLX_SyncConfigUser *userConfig);
};

// Removes CR and LF from a header text (each becomes one blank), so that a
// subject can never start a new header line.
std::string QLX_MailHeaderText(const std::string &text);
// 1 when an address can go into a mail header: not empty, no CR, LF or other
// control character.
int QLX_IsMailAddressSafe(const std::string &address);

// Sends mail on a thread of its own, so that no caller (the task manager's
// thread, the controller's) waits on an SMTP server. Mails are sent one at a
// time in the order queued; each connection and send is bounded by the
// mailer's time-outs. Safe for concurrent use.
class QLX_Mailer : public QLX_Object {
public:
    // At most maxQueued mails wait; the thread starts at once.
    // connectTimeoutMs bounds connecting, totalTimeoutMs one whole mail.
    explicit QLX_Mailer(std::uint32_t maxQueued = 64, std::uint32_t connectTimeoutMs = 10000,
                        std::uint32_t totalTimeoutMs = 60000);
    // Mails still queued are dropped with a level-5 report. Waits up to
    // stopWaitMs (SetStopWait, default 2000) for a mail being sent; a send
    // still hanging on an SMTP server after that is left to end by its own
    // time-out on the mailer thread, which then touches nothing of this
    // object.
    ~QLX_Mailer() override;

    // Queues the mail and takes ownership of it in every case. 0 (with a
    // level-5 report) when the queue is full, the mailer is stopping, or an
    // address is empty or holds control characters; the mail is then
    // deleted. CR and LF in the subject become blanks.
    int Post(QLX_MailMessage *mail);

    void SetStopWait(std::uint32_t ms);
    // Mails handed to the SMTP server / failed since construction.
    std::uint32_t GetSentCount() const;
    std::uint32_t GetFailedCount() const;
    // Mails waiting or being sent.
    std::uint32_t GetPendingCount() const;

    struct Shared;  // state shared with the mailer thread

private:
    std::shared_ptr<Shared> m_Shared;
};
