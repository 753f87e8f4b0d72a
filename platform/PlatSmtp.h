#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Sending one mail over SMTP (libcurl behind this seam).

enum PlatSmtpMode : std::uint32_t {
    PLAT_SMTP_PLAIN_TRY_TLS = 0,   // smtp://, STARTTLS when the server offers it
    PLAT_SMTP_STARTTLS = 1,        // smtp://, STARTTLS required
    PLAT_SMTP_SMTPS = 2,           // smtps:// (TLS from the start)
};

struct PlatSmtpServer {
    std::string Host;
    std::uint16_t Port = 25;
    PlatSmtpMode Mode = PLAT_SMTP_PLAIN_TRY_TLS;
    std::string User;        // empty: no login
    std::string Password;
    std::string CaFile;      // empty: the system's certificate store
    std::uint32_t ConnectTimeoutMs = 15000;
    std::uint32_t TotalTimeoutMs = 120000;
};

struct PlatMailAttachment {
    std::string Path;        // file read when the message is sent
    std::string Name;        // shown file name; empty: the base name of Path
    std::string MimeType;    // empty: application/octet-stream
};

struct PlatMailMessage {
    std::string From;
    std::vector<std::string> To;
    std::string Subject;
    std::string Body;
    bool Html = false;
    std::vector<PlatMailAttachment> Attachments;
};

// Sends the message. Certificates and host names are verified whenever TLS
// is used; CR and LF are removed from header values (subject, addresses,
// attachment names). false with a readable reason in error when the
// connection, login or any step fails, or a time-out passes. Safe for
// concurrent use.
bool PlatSmtpSend(const PlatSmtpServer &server, const PlatMailMessage &msg, std::string &error);

// Checks that the server accepts a connection (and, for smtps, a verified
// TLS session) within the connect time-out; sends no mail.
bool PlatSmtpProbe(const PlatSmtpServer &server, std::string &error);

// One SMTP session that sends no mail: greeting, EHLO, STARTTLS as the mode
// asks, the login when a user is set, then NOOP and QUIT. true when every
// step was accepted within the time-outs; false with the reason in error.
bool PlatSmtpNoop(const PlatSmtpServer &server, std::string &error);
