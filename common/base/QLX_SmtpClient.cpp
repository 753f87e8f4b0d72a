/*
 * Sends mail through the platform SMTP layer, holding settings rather than an open connection.
 * Connect stores server, login and transport and probes the server; Noop and the send methods then
 * build a fresh PlatSmtpServer from those members for each session. Both SendMessageA forms end in
 * SendText, and failures leave their reason in m_LastError.
 */
#include "common/base/QLX_SmtpClient.h"

#include <vector>

#include "common/base/QLX_Report.h"
#include "common/base/QLX_String.h"
#include "common/base/QLX_StringList.h"
#include "platform/PlatSmtp.h"

namespace {

// Cuts a recipient list at commas and semicolons and trims blanks and tabs around each address. A
// null list gives an empty vector.
std::vector<std::string> SplitAddresses(const char *to)
{
    std::vector<std::string> out;
    char token[1024];
    std::uint32_t pos = 0;
    while (to && QLX_GetToken(to, &pos, token, ",;", sizeof token)) {
        std::string t(token);
        std::size_t b = t.find_first_not_of(" \t");
        std::size_t e = t.find_last_not_of(" \t");
        // A piece of blanks only has no first character to keep and is dropped: "a; ,b" yields the
        // tokens "a", " " and "b", and the result holds a and b.
        if (b != std::string::npos)
            out.push_back(t.substr(b, e - b + 1));
    }
    return out;
}

} // namespace

QLX_SmtpClient::QLX_SmtpClient()
{
    m_Valid = 1;
}

void QLX_SmtpClient::SetTimeouts(std::uint32_t connectMs, std::uint32_t totalMs)
{
    m_ConnectTimeoutMs = connectMs;
    m_TotalTimeoutMs = totalMs;
}

void QLX_SmtpClient::SetCaFile(const char *path)
{
    m_CaFile = path ? path : "";
}

// Without secure the requested mode is ignored. PLAT_SMTP_SMTPS is the highest mode accepted, so
// the later cast to PlatSmtpMode gets a value in range.
std::uint32_t QLX_SmtpClient::GetTransportMode(std::uint32_t secure, std::uint32_t connectMode)
{
    if (!secure || connectMode > PLAT_SMTP_SMTPS)
        return PLAT_SMTP_PLAIN_TRY_TLS;
    return connectMode;
}

int QLX_SmtpClient::Connect(const char *server, std::uint16_t port, const char *account, const char *password,
                            std::uint32_t login, std::uint32_t secure, std::uint32_t connectMode)
{
    // Cleared first, so that a failed attempt does not leave an earlier success standing for Noop.
    m_Connected = 0;
    m_Server = server ? server : "";
    m_Port = port ? port : 25;
    // With login 0 the credentials are stored as empty texts, which also removes those of an
    // earlier Connect.
    m_Account = login && account ? account : "";
    m_Password = login && password ? password : "";
    m_Mode = GetTransportMode(secure, connectMode);
    // The probe gets no user name or password, so success here says nothing about the login; Noop
    // passes them on.
    PlatSmtpServer s;
    s.Host = m_Server;
    s.Port = m_Port;
    s.Mode = static_cast<PlatSmtpMode>(m_Mode);
    s.CaFile = m_CaFile;
    s.ConnectTimeoutMs = m_ConnectTimeoutMs;
    s.TotalTimeoutMs = m_ConnectTimeoutMs;
    if (m_Server.empty()) {
        m_LastError = "No SMTP server";
        return 0;
    }
    if (!PlatSmtpProbe(s, m_LastError))
        return 0;
    m_Connected = 1;
    return 1;
}

int QLX_SmtpClient::Noop()
{
    if (!m_Connected) {
        m_LastError = "Not connected";
        return 0;
    }
    PlatSmtpServer s;
    s.Host = m_Server;
    s.Port = m_Port;
    s.Mode = static_cast<PlatSmtpMode>(m_Mode);
    s.User = m_Account;
    s.Password = m_Password;
    s.CaFile = m_CaFile;
    s.ConnectTimeoutMs = m_ConnectTimeoutMs;
    s.TotalTimeoutMs = m_TotalTimeoutMs;
    return PlatSmtpNoop(s, m_LastError) ? 1 : 0;
}

int QLX_SmtpClient::SendText(const char *from, const char *to, const char *subject, const char *body,
                             std::uint32_t bodyKind, const char *attachment, std::uint32_t attachmentKind)
{
    // This tests the stored server name, not m_Connected. Connect stores the settings before it
    // probes, so a send can still be tried after a failed probe.
    if (m_Server.empty()) {
        m_LastError = "Not connected";
        return 0;
    }
    PlatSmtpServer s;
    s.Host = m_Server;
    s.Port = m_Port;
    s.Mode = static_cast<PlatSmtpMode>(m_Mode);
    s.User = m_Account;
    s.Password = m_Password;
    s.CaFile = m_CaFile;
    s.ConnectTimeoutMs = m_ConnectTimeoutMs;
    s.TotalTimeoutMs = m_TotalTimeoutMs;
    PlatMailMessage m;
    m.From = from ? from : "";
    m.To = SplitAddresses(to);
    m.Subject = subject ? subject : "";
    m.Body = body ? body : "";
    // Only 0 means HTML; every other kind goes out as plain text.
    m.Html = bodyKind == 0;
    // An empty path counts as no attachment, just like null.
    if (attachment && *attachment) {
        PlatMailAttachment a;
        a.Path = attachment;
        if (attachmentKind == 6)
            a.MimeType = "application/pdf";
        m.Attachments.push_back(a);
    }
    if (!PlatSmtpSend(s, m, m_LastError))
        return 0;
    m_LastError.clear();
    return 1;
}

int QLX_SmtpClient::SendMessageA(const char *from, const char *to, const char *subject, const QLX_StringList *body,
                                 std::uint32_t bodyKind, void *progress)
{
    return SendMessageA(from, to, subject, body, bodyKind, nullptr, 0, progress);
}

int QLX_SmtpClient::SendMessageA(const char *from, const char *to, const char *subject, const QLX_StringList *body,
                                 std::uint32_t bodyKind, const char *attachment, std::uint32_t attachmentKind,
                                 void *progress)
{
    // Each list item becomes one line ended by CR LF, the last one included. An item with null
    // text still gives an empty line, and a null list gives an empty body.
    std::string text;
    if (body) {
        for (auto *item = body->GetHead(); item; item = item->GetNext()) {
            if (item->GetItem())
                text += item->GetItem();
            text += "\r\n";
        }
    }
    return SendText(from, to, subject, text.c_str(), bodyKind, attachment, attachmentKind);
}
