// About, OEM information, help and message console pages.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/config/QLX_ConfigChange.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_String.h"
#include "common/base/QLX_System.h"
#include "common/base/QLX_Time.h"
#include "common/base/QLX_Version.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/log/QLX_DebugLog.h"
#include "common/model/QLX_ConfigLockGuard.h"
#include "server/QLX_CobalithCtrl.h"
#include "server/web/pages/QLX_SyncWebSrv.h"
#include "server/web/http/QLX_WebEscape.h"
#include "server/web/pages/QLX_WebForms.h"

namespace {

// A macro rather than a function, so that __LINE__ is the line of the place that reports. It
// yields something callable: ABOUT_REPORT(3, "text") passes the level and the text on to what
// QLX_GetReportFunction returned.
#define ABOUT_REPORT QLX_GetReportFunction("QLX_SyncWebSrv", __LINE__)

const char kBuildOs[] = "Linux 64-Bit";
#ifdef NDEBUG
const char kBuildKind[] = "Release";
#else
const char kBuildKind[] = "Debug";
#endif

// Only web addresses become links: anything else (javascript:, data:, a
// file path) is shown as text.
bool IsWebAddress(const char *url)
{
    if (!url)
        return false;
    auto starts = [url](const char *scheme) {
        std::size_t n = std::strlen(scheme);
        for (std::size_t i = 0; i < n; ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != scheme[i])
                return false;
        }
        return url[n] != 0;
    };
    return starts("http://") || starts("https://");
}

// Row class of the message console: "flr" only entry, "fr" newest, "lr"
// oldest, "mr" between.
const char *RowClass(std::uint32_t pos, std::uint32_t count)
{
    // Tested first, because a single entry is also at position 0 and would otherwise get "fr".
    // With count 3 the positions 0, 1 and 2 give "fr", "mr" and "lr".
    if (count == 1)
        return "flr";
    if (pos == 0)
        return "fr";
    if (pos + 1 == count)
        return "lr";
    return "mr";
}

// Levels other than 3, 4 and 5 fall to the idle icon, so the result is never null and can go
// straight into an img tag.
const char *LevelIcon(std::uint32_t level)
{
    switch (level) {
    case 3: return "resources/ready_16px.png";
    case 4: return "resources/warning_16px.png";
    case 5: return "resources/error_16px.png";
    default: return "resources/idle_16px.png";
    }
}

// A null Text marks an unused slot. File is a bare name that ShowHelp appends to its base address,
// so it must not start with a slash.
struct HelpTopic {
    const char *Text;
    const char *File;
};
// The first index is a column of the page, the second a row in it. Columns have a fixed three
// slots, so a shorter one is filled up with a null entry that ShowHelp skips; a fourth topic needs
// a larger bound.
const HelpTopic kHelpColumns[2][3] = {
    {{"Cobalith Server Overview", "product_overview.html"},
     {"Managing Sync Commands", "sync_commands.html"},
     {"Error Logs and Notifications", "error_logs.html"}},
    {{"Configuring Cobalith Server", "server_configuration.html"},
     {"Updating Cobalith Server", "product_update.html"},
     {nullptr, nullptr}},
};

} // namespace

int QLX_SyncWebSrv::ShowAbout(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    std::string product, vendorName, vendorUrl, siteUrl;
    std::uint32_t type = 0;
    {
        // The lock lasts for this block only. The texts are copied into local strings, so the page
        // can be written after the lock is gone without reading these settings again.
        QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
        product = m_ProductConfig->GetProductName();
        vendorName = m_ProductConfig->GetOemVendorName();
        vendorUrl = m_ProductConfig->GetOemVendorUrl();
        siteUrl = m_ProductConfig->GetProductPageUrl();
        type = m_ProductConfig->GetProductType();
    }
    if (!page->OpenPage("About"))
        return 0;
    ShowHeader(data);
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='about'>");
    page->AddString("<tr><th>About %s</th></tr>", QLX_EscHtml(product).c_str());
    page->AddString("<tr><td><table border=0 padding=0 cellpadding=0 cellspacing=0 class='about_data'>");
    page->AddString("<tr class='fr'><td>Product:</td><td>%s v%s</td></tr>", QLX_EscHtml(product).c_str(), QLX_VERSION_STRING);
    // The vendor name alone decides which row appears: a vendor address without a name is ignored,
    // and the web site row is shown instead.
    if (!vendorName.empty()) {
        std::string cell = QLX_EscHtml(vendorName);
        if (IsWebAddress(vendorUrl.c_str()))
            cell = "<a class='nf' href='" + QLX_EscHtml(vendorUrl) + "'>" + cell + "</a>";
        page->AddString("<tr><td>Vendor:</td><td>%s</td></tr>", cell.c_str());
    } else {
        std::string family = QLX_GetProductName(type);
        if (family == "INV")
            family = product;
        std::string lower = family;
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        // A configured page address wins if it passes IsWebAddress; otherwise the host is built
        // from the lowered family name. The link text keeps the original case, which is why lower
        // is a separate copy.
        std::string href = IsWebAddress(siteUrl.c_str()) ? siteUrl : "https://www." + lower + ".com/";
        std::string cell = "<a class='nf' href='" + QLX_EscHtml(href) + "'>" + QLX_EscHtml(family) + " Web Site</a>";
        page->AddString("<tr><td>Web Site:</td><td>%s</td></tr>", cell.c_str());
    }
    // Both macros are set when this source file is compiled, so the date does not move when only
    // other files are rebuilt.
    page->AddString("<tr><td>Build Date:</td><td>%s %s</td></tr>", __DATE__, __TIME__);
    page->AddString("<tr><td>Build OS:</td><td>%s (%s)</td></tr>", kBuildOs, kBuildKind);
    std::uint64_t memory = QLX_GetProcessMemoryUsage();
    char size[64] = "NA";
    if (memory)
        QLX_FormatSize(memory, size, sizeof size);
    page->AddString("<tr class='lr'><td>Memory Usage:</td><td>%s</td></tr>", size);
    page->AddString("</table></td></tr>");
    page->AddString("</table>");
    page->AddString("<div class='toolbar'>");
    page->AddString("<input type='button' value='Set OEM Info' onClick=\"window.location = 'set_oem_info?sid=%s';\">",
                    sid.c_str());
    page->AddString("<input type='button' value='Close' onClick=\"history.go(-1);\">");
    page->AddString("</div>");
    ShowFooter(data);
    return 1;
}

// Serves both halves of the form: a GET draws it, any other request stores it and goes back to the
// about page. Both run over the same fields table.
int QLX_SyncWebSrv::SetOemInfo(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpRequest *request = data->Request;
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    // Name is the input's name in the form and also the key looked up in the posted data. Get and
    // Set are member pointers, so one more table row is enough to show and store another setting.
    struct OemField {
        const char *Label;
        const char *Name;
        const char *(QLX_OrvConfig::*Get)() const;
        void (QLX_OrvConfig::*Set)(const char *);
    };
    const OemField fields[] = {
        {"OEM Vendor Name:", "oem_vendor_name", &QLX_OrvConfig::GetOemVendorName, &QLX_OrvConfig::SetOemVendorName},
        {"OEM Vendor URL:", "oem_vendor_url", &QLX_OrvConfig::GetOemVendorUrl, &QLX_OrvConfig::SetOemVendorUrl},
        {"OEM Product Name:", "oem_product_name", &QLX_OrvConfig::GetOemProductName,
         &QLX_OrvConfig::SetOemProductName},
        {"OEM Product URL:", "oem_product_url", &QLX_OrvConfig::GetOemProductUrl, &QLX_OrvConfig::SetOemProductUrl},
    };

    if (data->IsGet()) {
        QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
        if (!page->OpenPage("Set OEM Info"))
            return 0;
        ShowHeader(data);
        page->AddString("<form method='POST' action='set_oem_info?sid=%s'>", sid.c_str());
        page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='dialog' style='margin-top: "
                        "100px; width: 520px;'>");
        page->AddString("<tr><th>Set OEM Info</th></tr>");
        page->AddString("<tr><td><table border=0 padding=0 cellpadding=0 cellspacing=0 class='dialog_data'>");
        for (const OemField &f : fields)
            page->AddString("<tr><td>%s</td><td><input type='text' class='entry' name='%s' maxlength=%lu "
                            "value='%s'></td></tr>",
                            f.Label, f.Name, 128ul, QLX_EscHtml((m_ProductConfig->*f.Get)()).c_str());
        page->AddString("</table></td></tr></table>");
        QLX_WebForms::AddFormEnd(page, "Save", "");
        ShowFooter(data);
        return 1;
    }
    int saved = 0;
    {
        QLX_ConfigChange change(m_ProductConfig, m_UserConfig);
        for (const OemField &f : fields) {
            // A field that was not posted, or came as a group, keeps its stored value. One posted
            // without a value is stored as "", which is how a setting is emptied.
            QLX_Field *posted = request->GetPostData()->GetFieldList()->GetListItem(f.Name);
            if (posted && !posted->IsConfigObj())
                (m_ProductConfig->*f.Set)(posted->GetValue() ? posted->GetValue() : "");
        }
        saved = change.Save();
    }
    if (!saved) {
        ShowErrorMessage(page, 200, 1, "Cannot save product configuration file.");
        return 1;
    }
    std::string target = "about?sid=" + sid;
    page->RedirectTo(target.c_str());
    return 1;
}

int QLX_SyncWebSrv::ShowHelp(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    std::string base;
    {
        QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
        // Without a server name the topics are this server's own pages,
        // addressed relative to this page.
        const std::string server = m_ProductConfig->GetWebServerName();
        // Slashes at both ends are dropped so that the joins below add exactly one: "/docs/"
        // becomes "docs", and "/" becomes empty.
        std::string dir = m_ProductConfig->GetWebDirectory();
        while (!dir.empty() && dir.front() == '/')
            dir.erase(0, 1);
        while (!dir.empty() && dir.back() == '/')
            dir.pop_back();
        // With server "srv" and directory "docs" the part after the scheme is "srv/docs/"; without
        // a directory it is "srv/". A directory alone gives the relative "docs/", and with neither
        // of them base stays empty, which leaves the bare file name as the link.
        if (!server.empty())
            base = "http://" + server + (dir.empty() ? "" : "/" + dir) + "/";
        else if (!dir.empty())
            base = dir + "/";
    }
    if (!page->OpenPage("Online Help"))
        return 0;
    ShowHeader(data);
    page->AddString("<div class='caption' style='margin-top: 100px;'>Cobalith Server Online Help</div>");
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='help'><tr>");
    for (const auto &column : kHelpColumns) {
        page->AddString("<td><ul class='help'>");
        for (const HelpTopic &t : column) {
            if (!t.Text)
                continue;
            std::string url = base + t.File;
            page->AddString("<li><img align=top src='resources/bullet_16px.png'><a href='%s' "
                            "target=\"_blank\">%s</a></li>",
                            QLX_EscHtml(url).c_str(), t.Text);
        }
        page->AddString("</ul></td>");
    }
    page->AddString("</tr></table>");
    page->AddString("<div class='toolbar'>");
    page->AddString("<input type='button' value='Close' onClick=\"history.go(-1);\">");
    page->AddString("</div>");
    ShowFooter(data);
    return 1;
}

int QLX_SyncWebSrv::ShowMessageConsole(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    if (!page->OpenPage("Message Console"))
        return 0;
    ShowHeader(data);
    page->AddString("<div style='margin-top: 100px;' class='caption'>%s Message Console</div>",
                    QLX_EscHtml(m_ProductConfig->GetProductName()).c_str());
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='messages_header'>");
    // The widths 28, 100 and 80 come back in the first message row below, because header and
    // messages are separate tables and would not line up by themselves. Change them together.
    page->AddString("<tr><th style='padding: 0px;' width=28></th><th width='100'>Date</th><th width='80'>Time</th>"
                    "<th>Message</th></tr>");
    page->AddString("</table>");
    page->AddString("<div class='messages'>");
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='messages'>");
    QLX_DebugLog *log = m_Controller->GetDebugLog();
    // Held until the last row is written, since the loop reads the list and its entries in place.
    // There is no guard object here, so a return placed between Lock and Unlock would leave the
    // log locked.
    log->Lock();
    QLX_List<tagQLX_ERROR_DESCR *> *list = log->GetMessageList();
    const std::uint32_t count = list->Count();
    std::uint32_t pos = 0;
    // Walks from the tail backwards. pos advances in the loop header, so a null entry that is
    // skipped still uses up its position and pos stays in step with count, which RowClass needs to
    // find the last row.
    for (auto *item = list->GetTail(); item; item = item->GetPrev(), ++pos) {
        const tagQLX_ERROR_DESCR *m = item->GetItem();
        if (!m)
            continue;
        const bool first = pos == 0;
        page->AddString("<tr class='%s'><td style='text-align: center;'%s><img align=top src='%s'></td><td%s>%s</td>"
                        "<td%s>%s</td><td>%s</td></tr>",
                        RowClass(pos, count), first ? " width=28" : "", LevelIcon(m->Level),
                        first ? " width=100" : "", QLX_EscHtml(m->Date).c_str(), first ? " width=80" : "",
                        QLX_EscHtml(m->Time).c_str(), QLX_EscHtml(m->Message).c_str());
    }
    log->Unlock();
    page->AddString("</table>");
    page->AddString("</div>");
    page->AddString("<div class='toolbar'>");
    page->AddString("<input type='button' value='Save' onClick=\"window.location = 'save_message_log?sid=%s';\">",
                    sid.c_str());
    page->AddString("<input type='button' value='Clear' onClick=\"window.location = 'clear_message_log?sid=%s';\">",
                    sid.c_str());
    page->AddString("<input type='button' value='Close' onClick=\"window.location = 'status?sid=%s';\">",
                    sid.c_str());
    page->AddString("</div>");
    ShowFooter(data);
    return 1;
}

int QLX_SyncWebSrv::SaveMessageLog(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    std::string name = std::string(m_ProductConfig->GetReportFilePrefix()) + "_message_log.txt";
    std::string dir = GetDownloadsDirectory();
    // The empty test comes first: without a directory the path would become "/" plus the name, a
    // file in the root directory, so the save is not even tried.
    if (dir.empty() || !m_Controller->GetDebugLog()->SaveTextReport((dir + "/" + name).c_str())) {
        ShowErrorMessage(page, 200, 1, "Cannot save message log file.");
        return 1;
    }
    std::string link = "resources/" + QLX_EscUrl(name.c_str()) + "?sid=" + sid;
    ShowInfoMessage(page, 200, 1, "Download the message log file: <a href='%s'>%s</a>", link.c_str(),
                    QLX_EscHtml(name).c_str());
    return 1;
}

int QLX_SyncWebSrv::ClearMessageLog(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    // Cleared before the report, so the clear cannot wipe anything the report itself may write to
    // the log.
    m_Controller->GetDebugLog()->Clear();
    ABOUT_REPORT(3, "Clear server message log");
    std::string target = "status?sid=" + data->SidUrl;
    page->RedirectTo(target.c_str());
    return 1;
}
