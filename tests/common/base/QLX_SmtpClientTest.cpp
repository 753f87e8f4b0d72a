/*
 * Drives the SMTP client against a local test server that stores delivered mails in a directory,
 * and against bare loopback sockets that give no SMTP answer. The tests read the outcome from the
 * return values 1 and 0, from GetLastError and from the mails found in that directory.
 */
#include "common/base/QLX_SmtpClient.h"

#include <gtest/gtest.h>

#include "common/base/QLX_StringList.h"
#include "platform/TestSmtpServer.h"

namespace {

TEST(QLX_SmtpClient, SendsStringListBodyWithPdfAttachmentToSeveralAddresses)
{
    TestTempDir dir;
    std::string maildir = dir / "mail";
    testsmtp::SmtpServer server(maildir);
    // Connecting before the server listens would make the result a matter of timing.
    ASSERT_TRUE(server.WaitReady());
    std::string pdf = dir.Write("report.pdf", "%PDF-1.4");

    QLX_SmtpClient mail;
    ASSERT_EQ(mail.Connect("127.0.0.1", server.Server().Port, "", "", 0, 0, 0), 1) << mail.GetLastError();
    QLX_StringList body;
    body.AddString("<html><body>");
    body.AddStringEx("<p>%d commands</p>", 3);
    body.AddString("</body></html>");
    // Both recipients travel in one string separated by a semicolon; the To header checked below
    // shows them joined by a comma.
    ASSERT_EQ(mail.SendMessageA("cbl@example.org", "a@example.org; b@example.org", "Status Report", &body, 0, pdf.c_str(),
                                6, nullptr),
              1)
        << mail.GetLastError();
    // The second mail goes out through the same client without another Connect.
    ASSERT_EQ(mail.SendMessageA("cbl@example.org", "a@example.org", "Errors", &body, 1, nullptr), 1);

    auto mails = testsmtp::Delivered(maildir);
    ASSERT_EQ(mails.size(), 2u);
    // Joining the mails makes the checks independent of the order in which Delivered lists them.
    std::string all = mails[0] + mails[1];
    EXPECT_NE(all.find("<p>3 commands</p>"), std::string::npos);
    EXPECT_NE(all.find("application/pdf"), std::string::npos);
    EXPECT_NE(all.find("To: a@example.org, b@example.org"), std::string::npos);
    EXPECT_NE(all.find("text/plain"), std::string::npos);
}

TEST(QLX_SmtpClient, ConnectToNothingFailsWithAReason)
{
    testsmtp::Loopback closed(false);
    QLX_SmtpClient mail;
    mail.SetTimeouts(1000, 1000);
    EXPECT_EQ(mail.Connect("127.0.0.1", closed.Port, "u", "p", 1, 0, 0), 0);
    EXPECT_STRNE(mail.GetLastError(), "");
}

TEST(QLX_SmtpClient, NoopChecksTheSmtpDialogueAndSendsNothing)
{
    TestTempDir dir;
    std::string maildir = dir / "mail";
    testsmtp::SmtpServer server(maildir);
    ASSERT_TRUE(server.WaitReady());
    QLX_SmtpClient mail;
    ASSERT_EQ(mail.Connect("127.0.0.1", server.Server().Port, "", "", 0, 0, 0), 1) << mail.GetLastError();
    EXPECT_EQ(mail.Noop(), 1) << mail.GetLastError();
    EXPECT_TRUE(testsmtp::Delivered(maildir).empty());

    // A listener that accepts but never greets is no SMTP server.
    testsmtp::Loopback silent(true);
    QLX_SmtpClient mute;
    // Short timeouts bound the wait for a greeting that will not come.
    mute.SetTimeouts(1000, 1500);
    EXPECT_EQ(mute.Connect("127.0.0.1", silent.Port, "", "", 0, 0, 0), 0);
    // After a failed Connect there is no dialogue to check, so Noop gives 0, just as for a client
    // that was never connected.
    EXPECT_EQ(mute.Noop(), 0);

    QLX_SmtpClient never;
    EXPECT_EQ(never.Noop(), 0);
}

} // namespace
