// Page frame (header, footer), message pages and the two downloads.
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/base/QLX_Report.h"
#include "common/base/QLX_String.h"
#include "common/base/QLX_Time.h"
#include "common/base/QLX_Version.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/log/QLX_DebugLog.h"
#include "common/model/QLX_ConfigLockGuard.h"
#include "platform/PlatHttp.h"
#include "server/QLX_CobalithCtrl.h"
#include "server/web/pages/QLX_SyncWebSrv.h"
#include "server/web/http/QLX_WebEscape.h"

namespace {

// The line number is part of the report source, so this has to stay a macro: inside a function,
// __LINE__ would be the same for every caller.
#define FRAME_REPORT QLX_GetReportFunction("QLX_SyncWebSrv", __LINE__)


// The first token of a download name (up to '/', a leading '/' skipped).
std::string FirstToken(const char *name)
{
    // A null name counts as empty. Both "" and "/" give "", which the callers refuse;
    // "//css/main.css" gives "css", since all after the next '/' is dropped.
    std::string s = name ? name : "";
    std::size_t start = 0;
    while (start < s.size() && s[start] == '/')
        ++start;
    std::size_t end = s.find('/', start);
    return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The text after the last dot, with a-z raised to capitals so that callers can compare with a
// plain ==. "log.tar.gz" gives "GZ"; a name without a dot and one that ends in a dot both give "".
std::string Extension(const std::string &name)
{
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    std::string ext = name.substr(dot + 1);
    for (char &ch : ext)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return ext;
}

} // namespace

// Writes the top bar and then opens the content div, which ShowFooter closes, so the body of a
// page goes between the two calls.
int QLX_SyncWebSrv::ShowHeader(tagQLX_HTTP_WEB_DATA *data)
{
    QLX_HttpPage *page = data->Response->GetPage();
    char now[256];
    QLX_GetDateTimeStringEx(now, sizeof(now), "-", ":");
    // AddString takes a format, so the percent sign of the width is passed as an argument: "100%c"
    // comes out as 100%.
    if (!page->AddString("<div id='header'><table border=0 padding=0 cellpadding=0 cellspacing=0 width='100%c'><tr>",
                         '%'))
        return 0;
    if (!page->AddString("<td width=%lu align=left>%s v%s</td>", 220ul,
                         QLX_EscHtml(m_ProductConfig->GetProductName()).c_str(), QLX_VERSION_STRING))
        return 0;
    // Without a valid session there is no sid to put in the links, so an empty cell takes the
    // menu's place and the row keeps its three cells.
    if (data->SessionValid && data->Sid[0]) {
        std::string sid = QLX_EscUrl(data->Sid);
        const char *s = sid.c_str();
        page->AddString("<td align=center><div class='header_menu'>");
        page->AddString("<a href='status?sid=%s'>Home</a> -", s);
        page->AddString("<a href='settings?sid=%s'>Settings</a> -", s);
        // Read once, so that the test, the number and the plural agree: 1 gives "1 Error", 3 gives
        // "3 Errors", and 0 leaves the link out.
        std::uint32_t errors = m_Controller->GetDebugLog()->GetErrorCount();
        if (errors)
            page->AddString("<a class='menu_errors' href='message_console?sid=%s'>%lu Error%s</a> -", s,
                            static_cast<unsigned long>(errors), errors == 1 ? "" : "s");
        page->AddString("<a href='help?sid=%s'>Help</a> -", s);
        page->AddString("<a href='about?sid=%s'>About</a> -", s);
        page->AddString("<a href='/'>Logout</a>");
        page->AddString("</div></td>");
    } else {
        page->AddString("<td></td>");
    }
    if (!page->AddString("<td width=%lu align=right id='stime'>%s</td>", 220ul, QLX_EscHtml(now).c_str()))
        return 0;
    if (!page->AddString("</tr></table></div>"))
        return 0;
    page->AddString("<div id='content'>");
    return 1;
}

int QLX_SyncWebSrv::ShowFooter(tagQLX_HTTP_WEB_DATA *data)
{
    data->Response->GetPage()->AddString("</div>");
    return 1;
}

// Shared end of ShowErrorMessage and ShowInfoMessage. The text goes into the page as it stands, so
// callers must escape the parts that come from a request or from the configuration. Returns 0 only
// if the page could not be opened.
int QLX_SyncWebSrv::ShowMessage(QLX_HttpPage *page, int error, long top, int closeButton, const char *text)
{
    // A page the caller has already opened is kept, so a message can stand inside a normal page as
    // well as alone.
    if (!page->IsOpen() && !page->OpenPage(error ? "Error" : "Message"))
        return 0;
    page->AddString("<center>");
    page->AddString(error ? "<div class='error_message' style='margin-top: %ldpx;'>"
                          : "<div class='info_message' style='margin-top: %ldpx;'>",
                    top);
    page->AddString("<p>%s</p>", text);
    page->AddString("</div>");
    // With closeButton 0 the center tag stays open, and the caller writes the closing tag after
    // its own content, as EditCommandRules does for an empty rule list.
    if (closeButton) {
        page->AddString("<input style='margin-top: 20px;' type='button' value='Close' onClick=\"history.go(-1);\">");
        page->AddString("</center>");
    }
    return 1;
}

int QLX_SyncWebSrv::ShowErrorMessage(QLX_HttpPage *page, long top, int closeButton, const char *format, ...)
{
    char text[8192];
    va_list ap;
    va_start(ap, format);
    // Longer output is cut to 8191 characters, and the buffer still ends in a null.
    std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    return ShowMessage(page, 1, top, closeButton, text);
}

int QLX_SyncWebSrv::ShowInfoMessage(QLX_HttpPage *page, long top, int closeButton, const char *format, ...)
{
    char text[8192];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    return ShowMessage(page, 0, top, closeButton, text);
}

// Returns 1 when the request has been dealt with, error pages included, and 0 for a file that has
// no extension or cannot be loaded.
int QLX_SyncWebSrv::SendResourceFile(tagQLX_HTTP_WEB_DATA *data, const char *name)
{
    QLX_HttpResponse *response = data->Response;
    QLX_HttpPage *page = response->GetPage();
    std::string file = FirstToken(name);
    if (file.empty() || !PlatHttpIsPlainName(file.c_str())) {
        ShowErrorMessage(page, 200, 1, "Invalid HTTP Resource Name - %s", QLX_EscHtml(name).c_str());
        return 1;
    }
    std::string ext = Extension(file);
    // Configuration backups and logs the pages wrote: only with a session,
    // and only from the private downloads directory.
    bool download = ext == "TMB" || ext == "TXT";
    if (download && !CheckRequestSession(data))
        return 1;
    std::string dir = download ? GetDownloadsDirectory() : std::string(m_ProductConfig->GetHttpdDir());
    std::string path = dir + "/" + file;
    int fd = -1;
    std::uint64_t size = 0;
    int err = 0;
    // An empty directory counts as a missing file, and no open is tried.
    if (dir.empty() || !PlatHttpOpenFile(dir.c_str(), file.c_str(), &fd, &size, &err)) {
        ShowErrorMessage(page, 200, 1, "%s - resource does not exist", QLX_EscHtml(path).c_str());
        return 1;
    }
    PlatHttpCloseFile(fd);
    if (ext.empty()) {
        FRAME_REPORT(5, "Unknown HTTP resource file - %s", file.c_str());
        return 0;
    }
    // GZ is handed over by directory and name; the other kinds are loaded into the data reply
    // below.
    if (ext == "GZ") {
        response->SetFile(dir.c_str(), file.c_str());
        return 1;
    }
    QLX_HttpData *raw = response->GetData();
    if (!raw->LoadFile(dir.c_str(), file.c_str(), &err)) {
        FRAME_REPORT(5, "Cannot load HTTP server resource file - %s", path.c_str());
        return 0;
    }
    response->SetReplyKind(QLX_HTTP_REPLY_DATA);
    if (ext == "CSS")
        raw->SetContentType("text/css");
    if (download) {
        // The attachment header makes a browser save the file under this name instead of showing
        // it.
        std::string disp = "attachment; filename=\"" + file + "\"";
        raw->SetContentDisposition(disp.c_str());
        raw->SetContentType("application/octet-stream");
    }
    return 1;
}

int QLX_SyncWebSrv::SendReportFile(tagQLX_HTTP_WEB_DATA *data, const char *name)
{
    QLX_HttpResponse *response = data->Response;
    QLX_HttpPage *page = response->GetPage();
    // Checked before the name, so that a request without a session gets no answer about names or
    // files.
    if (!CheckRequestSession(data))
        return 1;
    std::string file = FirstToken(name);
    if (file.empty() || !PlatHttpIsPlainName(file.c_str())) {
        ShowErrorMessage(page, 200, 1, "Invalid HTTP Resource Name - %s", QLX_EscHtml(name).c_str());
        return 1;
    }
    std::string dir;
    {
        // The lock covers only the copying of the directory string; the file work below runs
        // without it.
        QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
        dir = m_UserConfig->GetReportsDirectory();
    }
    std::string path = dir + "/" + file;
    int fd = -1;
    std::uint64_t size = 0;
    int err = 0;
    // Only a report the server wrote there: named with the report prefix
    // and owned by the server's own account (never a file of the system,
    // whatever the directory is set to).
    const std::string prefix = std::string(m_ProductConfig->GetReportFilePrefix()) + "_";
    // The size test refuses the bare prefix: if prefix is "rep_", then "rep_1.htm" passes, while
    // "rep_" and "report.htm" do not.
    bool ours = file.compare(0, prefix.size(), prefix) == 0 && file.size() > prefix.size();
    if (!ours || !PlatHttpOpenFile(dir.c_str(), file.c_str(), &fd, &size, &err)) {
        ShowErrorMessage(page, 200, 1, "%s - report does not exist", QLX_EscHtml(path).c_str());
        return 1;
    }
    // Ownership is asked of the open descriptor, so this must come before the close. A file of
    // another owner gets the same text as a missing one.
    ours = PlatHttpIsOwnFile(fd);
    PlatHttpCloseFile(fd);
    if (!ours) {
        ShowErrorMessage(page, 200, 1, "%s - report does not exist", QLX_EscHtml(path).c_str());
        return 1;
    }
    response->SetFile(dir.c_str(), file.c_str());
    response->SetSandbox(1);
    return 1;
}
