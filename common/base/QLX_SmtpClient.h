#pragma once
#include <cstdint>
#include <string>

#include "common/base/QLX_Object.h"

class QLX_StringList;

// Mail client over the SMTP layer of platform/PlatSmtp.h. Connect keeps
// the server settings and checks that the server can be reached; each send
// then carries out one whole SMTP session. Certificates are verified;
// header values lose CR and LF. One thread at a time.
class QLX_SmtpClient : public QLX_Object {
public:
    QLX_SmtpClient();

    // The transport of the e-mail settings, a PlatSmtpMode: connectMode (0
    // plain with STARTTLS when offered, 1 STARTTLS required, 2 TLS from the
    // start, smtps) when secure is set, otherwise 0; an unknown mode is 0.
    // Everything that sends mail with these settings goes by it, so a
    // connection test and a real mail take the same way.
    static std::uint32_t GetTransportMode(std::uint32_t secure, std::uint32_t connectMode);

    // Keeps the settings (transport by GetTransportMode) and checks that the
    // server answers. login 0 sends no user name and password.
    int Connect(const char *server, std::uint16_t port, const char *account, const char *password,
                std::uint32_t login, std::uint32_t secure, std::uint32_t connectMode);

    // After a successful Connect: one whole SMTP session with the kept
    // settings (greeting, TLS as set, the login when given, NOOP, QUIT) that
    // sends no mail. 1 when the server accepted every step.
    int Noop();

    // Sends one message to one or more addresses (to: separated by ',' or
    // ';'). bodyKind 1 plain text, 0 HTML. attachment may be null; a given
    // attachment that cannot be read fails the send. 1 when sent.
    int SendText(const char *from, const char *to, const char *subject, const char *body,
                 std::uint32_t bodyKind, const char *attachment, std::uint32_t attachmentKind);

    // The body given as lines (joined with CR LF); progress is accepted and
    // unused. attachmentKind 6 marks a PDF file.
    int SendMessageA(const char *from, const char *to, const char *subject, const QLX_StringList *body,
                     std::uint32_t bodyKind, void *progress);
    int SendMessageA(const char *from, const char *to, const char *subject, const QLX_StringList *body,
                     std::uint32_t bodyKind, const char *attachment, std::uint32_t attachmentKind, void *progress);

    // Reason of the last failure ("" after a success).
    const char *GetLastError() const { return m_LastError.c_str(); }

    // Time-outs of every connection in ms.
    void SetTimeouts(std::uint32_t connectMs, std::uint32_t totalMs);
    // Certificate file to trust instead of the system store ("" = system).
    void SetCaFile(const char *path);

private:
    std::string m_Server;
    std::uint16_t m_Port = 25;
    std::string m_Account;
    std::string m_Password;
    std::uint32_t m_Mode = 0;
    std::string m_CaFile;
    std::uint32_t m_ConnectTimeoutMs = 15000;
    std::uint32_t m_TotalTimeoutMs = 120000;
    int m_Connected = 0;
    std::string m_LastError;
};
