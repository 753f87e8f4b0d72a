/*
 * Sends mails over SMTP on one background thread, so a caller does not wait for the network. Post
 * checks and queues a mail, MailerThread takes it, SendOne turns it into a platform message, and
 * DiscardMail frees it whether or not it was sent; a failed mail is not tried again. The mailer
 * and its thread share one state block through shared_ptr, so a send still running at shutdown can
 * outlast the mailer object.
 */
#include "server/QLX_Mailer.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "common/threads/QLX_DataQueue.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_SmtpClient.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "platform/PlatDir.h"
#include "platform/PlatSmtp.h"

namespace {

// How long the mailer thread sleeps between looks at its stop flag.
constexpr std::uint32_t kTakeWaitMs = 100;

// Ends a mail's life after sending, refusal or a drop at stop. The attachment file is removed only
// when the mail asks for it, and before the delete, because the path is stored in the mail.
void DiscardMail(QLX_MailMessage *mail)
{
    if (mail->DeleteAttachment && !mail->AttachmentPath.empty())
        PlatDeleteFile(mail->AttachmentPath.c_str(), nullptr);
    delete mail;
}

} // namespace

struct QLX_Mailer::Shared {
    // The test for 0 keeps the unsigned subtraction from wrapping to 4294967295.
    explicit Shared(std::uint32_t maxQueued) : Queue(maxQueued > 0 ? maxQueued - 1 : 0) {}

    QLX_DataQueue<QLX_MailMessage *> Queue;
    // The two SMTP time-outs need no atomics: the constructor writes them before the thread
    // starts. StopWaitMs can change later.
    std::uint32_t ConnectTimeoutMs = 10000;
    std::uint32_t TotalTimeoutMs = 60000;
    std::atomic<std::uint32_t> StopWaitMs{2000};
    std::atomic<bool> Stop{false};
    std::atomic<std::uint32_t> Sent{0};
    std::atomic<std::uint32_t> Failed{0};
    // Counts the waiting mails and the one being sent.
    std::atomic<std::uint32_t> Pending{0};
    std::mutex EndLock;
    std::condition_variable EndCond;
    bool Ended = false;
};

namespace {

// Returns 1 when the mail was sent, else reports the failure and returns 0. The mail stays with
// the caller in both cases.
int SendOne(QLX_Mailer::Shared &shared, QLX_MailMessage *mail)
{
    auto report = QLX_GetReportFunction("QLX_Mailer", __LINE__);
    PlatSmtpServer server;
    PlatMailMessage msg;
    // Running out of memory here becomes a failed mail; an exception leaving the thread function
    // would end the whole process.
    try {
        server.Host = mail->Server;
        server.Port = static_cast<std::uint16_t>(mail->Port);
        // The same transport as the settings test of the mail client.
        server.Mode = static_cast<PlatSmtpMode>(
            QLX_SmtpClient::GetTransportMode(mail->SecureConnect, mail->ConnectMode));
        if (mail->Login) {
            server.User = mail->Account;
            server.Password = mail->Password;
        }
        server.ConnectTimeoutMs = shared.ConnectTimeoutMs;
        server.TotalTimeoutMs = shared.TotalTimeoutMs;
        msg.From = mail->From;
        msg.To.push_back(mail->To);
        msg.Subject = mail->Subject;
        // Each body line gets its own line end: "a" and "b" become "a\r\nb\r\n".
        for (const std::string &line : mail->Body) {
            msg.Body += line;
            msg.Body += "\r\n";
        }
        msg.Html = mail->BodyKind == QLX_MAIL_BODY_HTML;
        if (!mail->AttachmentPath.empty()) {
            PlatMailAttachment a;
            a.Path = mail->AttachmentPath;
            if (mail->AttachmentKind == QLX_MAIL_ATTACH_PDF)
                a.MimeType = "application/pdf";
            msg.Attachments.push_back(a);
        }
    } catch (const std::bad_alloc &) {
        report(QLX_LEVEL_ERROR, "Cannot send e-mail to - %s: out of memory", mail->To.c_str());
        return 0;
    }
    std::string error;
    if (PlatSmtpSend(server, msg, error))
        return 1;
    // The seam gives one reason text for every step; the words of a failed
    // connection or login tell the two failure kinds apart.
    std::string lower = error;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool connectFailure = false;
    // Parts of words count, so "Authentication failed" is a login failure through "auth".
    for (const char *word : {"connect", "resolve", "timeout", "timed out", "login", "auth"})
        connectFailure = connectFailure || lower.find(word) != std::string::npos;
    if (connectFailure) {
        report(QLX_LEVEL_ERROR, "%s", mail->ConnectFailed.c_str());
        report(QLX_LEVEL_ERROR, "%s", mail->ConnectHint.c_str());
    } else {
        std::string text = mail->SendFailed;
        // The address is put in by hand and the result is printed through "%s", so other percent
        // signs in the text are not read as formats.
        std::size_t at = text.find("%s");
        if (at != std::string::npos)
            text.replace(at, 2, mail->To);
        report(QLX_LEVEL_ERROR, "%s", text.c_str());
        report(QLX_LEVEL_ERROR, "%s", mail->SendHint.c_str());
    }
    report(QLX_LEVEL_DEBUG, "SMTP: %s", error.c_str());
    return 0;
}

void MailerThread(std::shared_ptr<QLX_Mailer::Shared> shared)
{
    // Stop is looked at between mails only: a running send is finished, and mails still queued are
    // left to the destructor.
    while (!shared->Stop.load()) {
        QLX_MailMessage *mail = nullptr;
        if (!shared->Queue.Take(mail, kTakeWaitMs))
            continue;
        if (SendOne(*shared, mail))
            shared->Sent.fetch_add(1);
        else
            shared->Failed.fetch_add(1);
        DiscardMail(mail);
        // Lowered last, so when the count reaches 0 the results are counted and the mails
        // discarded.
        shared->Pending.fetch_sub(1);
    }
    // Setting Ended under the lock keeps the destructor from missing the notification between its
    // check and its sleep.
    std::lock_guard<std::mutex> hold(shared->EndLock);
    shared->Ended = true;
    shared->EndCond.notify_all();
}

} // namespace

// Fills in only the server, login and sender; recipient, subject, texts and attachment remain the
// caller's to set.
void QLX_MailMessage::SetSettings(QLX_SyncConfigUser *userConfig)
{
    Server = userConfig->GetEmailServer();
    Port = userConfig->GetEmailServerPort();
    Account = userConfig->GetEmailAccount();
    Password = userConfig->GetEmailPassword();
    Login = userConfig->GetEmailLogin() ? 1 : 0;
    SecureConnect = userConfig->GetEmailSecureConnect() ? 1 : 0;
    ConnectMode = userConfig->GetEmailConnectMode();
    From = userConfig->GetEmailAddress();
}

std::string QLX_MailHeaderText(const std::string &text)
{
    std::string out = text;
    // Each byte is replaced singly, so "a\r\nb" becomes "a", two spaces and "b", and the text
    // cannot start a new header line.
    for (char &c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

int QLX_IsMailAddressSafe(const std::string &address)
{
    if (address.empty())
        return 0;
    // Reading the bytes as unsigned lets UTF-8 bytes from 0x80 up pass; as negative chars they
    // would fall below 0x20. Only control characters are refused, not bad address syntax.
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7F)
            return 0;
    return 1;
}

QLX_Mailer::QLX_Mailer(std::uint32_t maxQueued, std::uint32_t connectTimeoutMs, std::uint32_t totalTimeoutMs)
{
    try {
        m_Shared = std::make_shared<Shared>(maxQueued);
        m_Shared->ConnectTimeoutMs = connectTimeoutMs;
        m_Shared->TotalTimeoutMs = totalTimeoutMs;
        // Returns without a thread and before m_Valid is set, so Post refuses mails and the
        // destructor does not wait.
        if (!m_Shared->Queue.IsValid())
            return;
        std::thread(MailerThread, m_Shared).detach();
    } catch (const std::exception &) {
        QLX_GetReportFunction("QLX_Mailer", __LINE__)(QLX_LEVEL_ERROR, "Cannot start the mail thread");
        m_Shared.reset();
        return;
    }
    m_Valid = 1;
}

QLX_Mailer::~QLX_Mailer()
{
    if (!m_Shared)
        return;
    m_Shared->Stop.store(true);
    // Without a running thread nobody would set Ended, and the wait would always last its full
    // time.
    if (m_Valid) {
        std::unique_lock<std::mutex> hold(m_Shared->EndLock);
        if (!m_Shared->EndCond.wait_for(hold, std::chrono::milliseconds(m_Shared->StopWaitMs.load()),
                                        [this] { return m_Shared->Ended; }))
            QLX_GetReportFunction("QLX_Mailer", __LINE__)(
                QLX_LEVEL_WARNING, "A mail is still being sent; it ends with its SMTP time-out");
    }
    QLX_MailMessage *mail = nullptr;
    while (m_Shared->Queue.Take(mail, 0)) {
        QLX_GetReportFunction("QLX_Mailer", __LINE__)(QLX_LEVEL_ERROR, "Mail to %s dropped at stop: %s",
                                                      mail->To.c_str(), mail->Subject.c_str());
        DiscardMail(mail);
    }
}

// Takes over the mail in every case: a refused one is already deleted on return, so the caller
// must not use or free it again.
int QLX_Mailer::Post(QLX_MailMessage *mail)
{
    if (!mail)
        return 0;
    // The recipient is flattened for the log because it may be the very address refused for its
    // line breaks.
    auto refuse = [&](const char *why) {
        QLX_GetReportFunction("QLX_Mailer", __LINE__)(QLX_LEVEL_ERROR, "Mail to %s not sent: %s",
                                                      QLX_MailHeaderText(mail->To).c_str(), why);
        DiscardMail(mail);
        return 0;
    };
    // m_Valid is tested first because m_Shared is null after a failed start.
    if (!m_Valid || m_Shared->Stop.load())
        return refuse("the mailer is stopped");
    if (!QLX_IsMailAddressSafe(mail->To) || !QLX_IsMailAddressSafe(mail->From))
        return refuse("invalid address");
    mail->Subject = QLX_MailHeaderText(mail->Subject);
    // Raised before Put: the thread could otherwise finish the mail first and take the unsigned
    // count below 0.
    m_Shared->Pending.fetch_add(1);
    if (!m_Shared->Queue.Put(mail)) {
        m_Shared->Pending.fetch_sub(1);
        return refuse("too many mails waiting");
    }
    // From here the thread may already have deleted the mail.
    return 1;
}

void QLX_Mailer::SetStopWait(std::uint32_t ms)
{
    if (m_Shared)
        m_Shared->StopWaitMs.store(ms);
}

std::uint32_t QLX_Mailer::GetSentCount() const { return m_Shared ? m_Shared->Sent.load() : 0; }
std::uint32_t QLX_Mailer::GetFailedCount() const { return m_Shared ? m_Shared->Failed.load() : 0; }
std::uint32_t QLX_Mailer::GetPendingCount() const { return m_Shared ? m_Shared->Pending.load() : 0; }
