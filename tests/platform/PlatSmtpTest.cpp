/*
 * Sends mail through a local SMTP server process and reads the maildir back to see what arrived,
 * then turns to ports that refuse or stay silent. One message object serves all three sends of the
 * first test, and the count of delivered mails stays at one because the two later sends must fail.
 * Failures are judged by the false result and, in most places, by a filled error text.
 */
#include "platform/PlatSmtp.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/TestSmtpServer.h"

using testsmtp::Delivered;
using testsmtp::Loopback;
using testsmtp::SmtpServer;

namespace {

TEST(PlatSmtp, SendsHtmlMailWithAttachmentAndStripsHeaderInjection)
{
    TestTempDir dir;
    std::string maildir = dir / "mail";
    SmtpServer server(maildir);
    ASSERT_TRUE(server.WaitReady());
    std::string pdf = dir.Write("Status Report.pdf", "%PDF-1.4 fake report");

    PlatMailMessage m;
    m.From = "Cobalith <cbl@example.org>";
    m.To = {"ops@example.org", "Second <two@example.org>"};
    // The line break has to vanish, not end the header: the value arrives as "StatusBcc: ..." on
    // one line, so the rest stays subject text and names no recipient.
    m.Subject = "Status\r\nBcc: evil@example.org";
    m.Body = "<html><body>All commands completed</body></html>";
    m.Html = true;
    // With the second field empty, the mail is expected to carry the last part of the path,
    // "Status Report.pdf", as the file name.
    m.Attachments.push_back({pdf, "", "application/pdf"});
    std::string error;
    ASSERT_TRUE(PlatSmtpSend(server.Server(), m, error)) << error;

    auto mails = Delivered(maildir);
    ASSERT_EQ(mails.size(), 1u);
    const std::string &mail = mails[0];
    EXPECT_NE(mail.find("Subject: StatusBcc: evil@example.org"), std::string::npos);
    EXPECT_EQ(mail.find("\nBcc:"), std::string::npos);
    EXPECT_NE(mail.find("To: ops@example.org, Second <two@example.org>"), std::string::npos);
    EXPECT_NE(mail.find("text/html"), std::string::npos);
    EXPECT_NE(mail.find("Message-ID: <"), std::string::npos);
    EXPECT_NE(mail.find("All commands completed"), std::string::npos);
    EXPECT_NE(mail.find("filename=\"Status Report.pdf\""), std::string::npos);
    EXPECT_NE(mail.find("JVBERi0xLjQgZmFrZSByZXBvcnQ="), std::string::npos);  // the PDF, base64

    // STARTTLS required, but this server offers none: refused, nothing sent.
    PlatSmtpServer tls = server.Server();
    tls.Mode = PLAT_SMTP_STARTTLS;
    // Without attachments the refusal can come only from the connection mode.
    m.Attachments.clear();
    EXPECT_FALSE(PlatSmtpSend(tls, m, error));
    EXPECT_FALSE(error.empty());
    // A missing attachment fails the send.
    m.Attachments.push_back({dir / "missing.pdf", "", ""});
    EXPECT_FALSE(PlatSmtpSend(server.Server(), m, error));
    EXPECT_EQ(Delivered(maildir).size(), 1u);
}

TEST(PlatSmtp, RefusedAndSilentServersFailWithinTheirTimeOuts)
{
    PlatMailMessage m;
    m.From = "a@example.org";
    m.To = {"b@example.org"};
    m.Subject = "x";
    m.Body = "x";
    std::string error;

    // Built with false, it has closed its socket again, so nothing listens on this port.
    Loopback closed(false);
    PlatSmtpServer s;
    s.Host = "127.0.0.1";
    s.Port = closed.Port;
    s.ConnectTimeoutMs = 1000;
    s.TotalTimeoutMs = 1000;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(PlatSmtpSend(s, m, error));
    EXPECT_FALSE(PlatSmtpProbe(s, error));
    EXPECT_FALSE(error.empty());

    // Accepts the connection but never greets: the total time-out ends it.
    Loopback silent(true);
    s.Port = silent.Port;
    EXPECT_FALSE(PlatSmtpSend(s, m, error));
    // The clock started before the refused calls, so the 20 s cover all three attempts, each
    // limited to 1 s in total.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

} // namespace
