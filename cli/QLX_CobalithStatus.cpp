// SMTP setup, server status and the PDF status report of the utility.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/QLX_Cobalith.h"
#include "common/net/QLX_CobalithInterface.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_String.h"
#include "common/base/QLX_System.h"
#include "common/history/QLX_SyncHistory.h"

namespace {

// 1 when a field name says it holds a password.
bool IsSecretField(const char *name)
{
    // A field without a name counts as not secret, so SmtpServer prints its value unmasked.
    if (!name)
        return false;
    // The upper-case copy makes the match ignore case: "smtp_password" and "SmtpPassword" both
    // contain PASSWORD once converted.
    char upper[256];
    QLX_StrCopyToUpper(upper, name, sizeof(upper));
    return std::strstr(upper, "PASSWORD") != nullptr;
}

// A flag option: an unsigned decimal number, nothing else ("yes" is refused,
// never read as 0).
bool ParseFlag(const char *text, std::uint32_t *value)
{
    std::uint64_t v = 0;
    int digits = 0;
    for (const char *p = text; *p; ++p, ++digits) {
        // The digit limit is tested before the next digit is added, so v never exceeds 9999999999
        // and cannot overflow 64 bits. Leading zeros count as digits too: "00000000001" has eleven
        // and is refused.
        if (*p < '0' || *p > '9' || digits >= 10)
            return false;
        v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    // Empty text ends the loop with no digits and fails here. Ten digits can still be too large
    // for 32 bits: "4294967295" passes, "4294967296" does not. On failure *value keeps what the
    // caller put there.
    if (!digits || v > 0xFFFFFFFFu)
        return false;
    *value = static_cast<std::uint32_t>(v);
    return true;
}

} // namespace

// Reads and checks every option before it connects, so a missing or malformed one ends the command
// without contacting the server.
int QLX_Cobalith::SetupSmtpServer()
{
    char server[256];
    char user[256];
    char password[256];
    char sender[256];
    char connect[256];
    if (!ReadRequiredOption("smtp_server", server, sizeof(server), "SMTP server name is missing.\n"))
        return 0;
    if (!ReadRequiredOption("smtp_user", user, sizeof(user), "SMTP user name is missing.\n"))
        return 0;
    if (!ReadRequiredSecret("smtp_password", QLX_ENV_SMTP_PASSWORD, password, sizeof(password), "SMTP password is missing.\n"))
        return 0;
    if (!ReadRequiredOption("smtp_source_address", sender, sizeof(sender), "E-Mail source address is missing.\n"))
        return 0;
    std::uint16_t port = 0;
    if (!ReadPortOption("smtp_port", &port))
        return 0;
    // Port 0 stands for "not given" here and becomes 25, the standard SMTP port.
    if (!port)
        port = 25;
    if (!ReadOption("smtp_connect", connect, sizeof(connect)))
        return 0;
    std::uint32_t connectMode = 0;
    std::uint32_t secure = 0;
    // Without a connect mode both connectMode and secure stay 0. "ssl" gives 2 and 1, "tls" gives
    // 1 and 1; other text ends the command.
    if (connect[0]) {
        QLX_StrToUpper(connect);
        if (std::strcmp(connect, "SSL") == 0) {
            connectMode = 2;
            secure = 1;
        } else if (std::strcmp(connect, "TLS") == 0) {
            connectMode = 1;
            secure = 1;
        } else {
            std::printf("Invalid SMTP connect mode - %s\n", connect);
            return 0;
        }
    }
    std::uint32_t login = 1;
    std::uint32_t verify = 1;
    // Each entry points at the variable it fills, so one loop handles both flags. An option left
    // empty is skipped and its variable keeps the default of 1.
    const struct {
        const char *option;
        const char *what;
        std::uint32_t *value;
    } flags[] = {{"smtp_login", "SMTP login flag", &login}, {"smtp_verify", "SMTP verify flag", &verify}};
    for (const auto &f : flags) {
        char text[256];
        if (!ReadOption(f.option, text, sizeof(text)))
            return 0;
        if (!text[0])
            continue;
        if (!ParseFlag(text, f.value)) {
            std::printf("Invalid %s - %s\n", f.what, text);
            return 0;
        }
    }

    QLX_CobalithInterface *link = nullptr;
    if (!ConnectServer(&link))
        return 0;
    std::uint32_t stored = 0;
    int ok = link->SetupSmtpServer(server, user, password, sender, port, connectMode, secure, login, verify, &stored);
    std::memset(password, 0, sizeof(password));
    // The link is released before the result is examined, so success and failure share one
    // cleanup.
    link->Destroy();
    // Two answers are needed: the call itself must succeed and the server must set stored to 1.
    if (!ok || stored != 1) {
        std::printf("Cannot setup SMTP server.\n");
        return 0;
    }
    std::printf("SMTP Server configuration updated.\n");
    return 1;
}

int QLX_Cobalith::SmtpServer()
{
    QLX_CobalithInterface *link = nullptr;
    if (!ConnectServer(&link))
        return 0;
    QLX_ConfigObj *setup = nullptr;
    int ok = link->GetSmtpServerSetup(&setup);
    link->Destroy();
    if (!ok || !setup) {
        // A failed call may still have handed out an object, so it is released on this path too.
        QLX_Destroy(setup);
        std::printf("Cannot get SMTP server setup.\n");
        return 0;
    }
    // The server sends no password; should one ever arrive, it is not shown.
    for (std::uint32_t i = 0; i < setup->GetFieldCount(); ++i) {
        QLX_Field *f = nullptr;
        if (!setup->GetFieldByIndex(i, &f) || !f)
            continue;
        const char *value = f->GetValue() ? f->GetValue() : "";
        // An empty password field stays empty instead of being masked, which shows that no value
        // is present.
        if (IsSecretField(f->GetName()) && value[0])
            value = "********";
        std::printf("%-24s %s\n", f->GetName() ? f->GetName() : "", value);
    }
    setup->Destroy();
    return 1;
}

int QLX_Cobalith::TestSmtpServer()
{
    QLX_CobalithInterface *link = nullptr;
    if (!ConnectServer(&link))
        return 0;
    // ok tells whether the request went through, success whether the server reached its SMTP host.
    // They are kept apart because each has its own message.
    std::uint32_t success = 0;
    int ok = link->TestSmtpServer(&success);
    link->Destroy();
    if (!ok) {
        std::printf("Cannot test SMTP server.\n");
        return 0;
    }
    if (success != 1) {
        std::printf("Unable to connect to the specified SMTP server.\n");
        return 0;
    }
    std::printf("Successfully connected to the specified SMTP server.\n");
    return 1;
}

int QLX_Cobalith::ServerStatus()
{
    return PrintServerStatus(28);
}

int QLX_Cobalith::SaveStatusReport()
{
    QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
    QLX_SyncConfigUser user(&m_ProductConfig);
    QLX_SyncHistory history;
    char path[4096];
    if (!ReadRequiredOption("save_status_report", path, sizeof(path), "Please, specify a PDF status report file name.\n"))
        return 0;
    QLX_CobalithInterface *link = nullptr;
    if (!ConnectServer(&link))
        return 0;
    // The product configuration must come first, because GetUserConfig takes it as input; the &&
    // keeps that order and skips the second request if the first fails.
    if (!link->GetProductConfig(&product) || !link->GetUserConfig(&product, &user)) {
        link->Destroy();
        ReportRequestFailed("GetProductConfig/GetUserConfig", nullptr);
        return 0;
    }
    if (!link->GetSyncHistory(&history)) {
        link->Destroy();
        std::printf("Cannot get Cobalith Server sync history.\n");
        return 0;
    }
    char title[600];
    std::snprintf(title, sizeof(title), "%s Status Report - %s", QLX_GetProductName(m_ProductId), m_ServerHostName);
    std::uint32_t err = 0;
    int saved = history.SaveReport(&product, &user, title, 6, 1, path, &err);
    link->Destroy();
    if (!saved) {
        // This default reason stands when SaveReport fails without setting an error code; a
        // nonzero code replaces it with its description.
        char reason[256] = "the report could not be built";
        if (err)
            QLX_GetErrorDescr(err, reason, sizeof(reason));
        QLX_GetReportFunction("QLX_CobalithStatus", __LINE__)(
            5, "QLX_Cobalith::SaveStatusReport: Cannot save the status PDF report - %s: %s", path, reason);
        return 0;
    }
    std::printf("PDF Status report saved to - %s\n", path);
    return 1;
}
