/*
 * Connects the platform's HTTP server to the request handler. Two callbacks arrive with this
 * object as context: Admit judges a request's head by its host name and may refuse it with a
 * status, and Serve builds a QLX_HttpRequest, runs the handler through an agent and turns the
 * response into the platform's reply. The names and interface addresses that count as our own are
 * shared between connection threads under m_NamesLock. StartProcess begins the service; StopAll
 * ends it, also on destruction.
 */
#include "server/web/http/QLX_HttpServer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/config/QLX_DefaultLogin.h"
#include "platform/PlatHttp.h"
#include "platform/PlatSystem.h"
#include "platform/PlatTime.h"
#include "server/web/http/QLX_HttpAgent.h"
#include "server/web/http/QLX_WebEscape.h"

namespace {

void Thunk(void *context, const PlatHttpRequest &in, PlatHttpReply &out)
{
    static_cast<QLX_HttpServer *>(context)->Serve(in, out);
}

unsigned AdmitThunk(void *context, const PlatHttpRequest &in, PlatHttpBodyLimit *limit)
{
    return static_cast<QLX_HttpServer *>(context)->Admit(in, limit);
}

std::string Lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A port part of a Host value: 1 to 5 digits.
bool IsPortText(const std::string &port)
{
    // The length limit also keeps std::stoul below from overflowing: 99999 is the largest number
    // it can meet, 65535 the largest accepted.
    if (port.empty() || port.size() > 5)
        return false;
    for (char c : port)
        if (c < '0' || c > '9')
            return false;
    return std::stoul(port) <= 65535;
}

// The name or address of a Host value: "[v6]:port", "name:port", "name";
// "" when it is none of them (a port that is not a number, say).
std::string HostName(const std::string &host)
{
    if (!host.empty() && host[0] == '[') {
        std::size_t end = host.find(']');
        if (end == std::string::npos)
            return std::string();
        // After the bracket only a colon and port may follow, or nothing: "[::1]:8080" gives
        // "::1", "[::1]x" gives "".
        std::string rest = host.substr(end + 1);
        if (!rest.empty() && (rest[0] != ':' || !IsPortText(rest.substr(1))))
            return std::string();
        return host.substr(1, end - 1);
    }
    // The first colon splits, so an IPv6 address without brackets is refused: in "::1" the rest,
    // ":1", is no port.
    std::size_t colon = host.find(':');
    if (colon != std::string::npos && !IsPortText(host.substr(colon + 1)))
        return std::string();
    std::string name = colon == std::string::npos ? host : host.substr(0, colon);
    // A closing dot only marks a full DNS name, so "Web1.:80" and "web1" compare equal.
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return Lower(name);
}

const char kNotFound[] =
    "<!DOCTYPE html>\n<html><head><meta charset='utf-8'><title>Not Found</title></head>"
    "<body><h1>Not Found</h1><p>The requested page does not exist.</p></body></html>\n";

// The host:port part of an Origin ("scheme://host[:port]").
std::string OriginHost(const std::string &origin)
{
    // Keeps the port, since the result is compared with the whole Host value; "null" has no "://"
    // and gives "".
    std::size_t p = origin.find("://");
    if (p == std::string::npos)
        return std::string();
    return origin.substr(p + 3);
}

} // namespace

QLX_HttpServer::QLX_HttpServer()
{
    m_Http = new (std::nothrow) PlatHttpServer;
    SetValid(m_Http ? 1 : 0);
}

QLX_HttpServer::~QLX_HttpServer()
{
    // The platform server holds this object's pointer for its callbacks, so it is stopped before
    // it is deleted.
    StopAll();
    delete m_Http;
}

int QLX_HttpServer::StartProcess(std::uint16_t port, std::uint32_t *err)
{
    // Lets the code below write *err unchecked. Without a platform server the call fails with *err
    // still 0.
    std::uint32_t dummy = 0;
    if (!err)
        err = &dummy;
    *err = 0;
    if (!m_Http)
        return 0;
    PlatHttpOptions options;
    options.LoopbackOnly = m_LoopbackOnly;
    options.Admit = AdmitThunk;
    int e = 0;
    if (!m_Http->Start(port, options, Thunk, this, &e)) {
        *err = static_cast<std::uint32_t>(e);
        return 0;
    }
    m_Status = 11;
    return 1;
}

int QLX_HttpServer::StopAll()
{
    if (m_Http)
        m_Http->Stop();
    m_Status = 10;
    return 1;
}

std::uint32_t QLX_HttpServer::GetAgentCount() const
{
    return m_Http ? m_Http->GetConnectionCount() : 0;
}

std::uint16_t QLX_HttpServer::GetPort() const
{
    return m_Http ? m_Http->GetPort() : 0;
}

// Adds a centred message with a Close button, opening the page under the caption "Error" if it is
// not open yet. The message goes in as markup, cut at 8191 bytes, so callers escape any data they
// format into it. The first line that cannot be added stops the rest and gives 0.
int QLX_HttpServer::AddMessage(QLX_HttpPage *page, long top, const char *cssClass, const char *closeTarget,
                               const char *format, ...)
{
    if (!page || !format)
        return 0;
    char text[8192];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    if (!page->IsOpen() && !page->OpenPage("Error"))
        return 0;
    std::string cls = QLX_EscHtml(cssClass ? cssClass : "error_message");
    std::string target = QLX_EscHtml(closeTarget ? closeTarget : "/");
    return page->AddString("<center>") &&
           page->AddString("<div class='%s' style='margin-top: %ldpx;'>", cls.c_str(), top) &&
           page->AddString("<p>%s</p>", text) && page->AddString("</div>") &&
           page->AddString("<input style='margin-top: 20px;' type='button' value='Close' "
                           "onClick=\"window.location = '%s';\">",
                           target.c_str()) &&
           page->AddString("</center>");
}

int QLX_HttpServer::IsCheckBoxSelected(QLX_ConfigObj *postData, const char *name)
{
    char value[16];
    if (!postData || !postData->GetField(name, value, sizeof(value)))
        return 0;
    // Browsers send "on" for a ticked box that has no value of its own and leave an unticked one
    // out.
    return std::strcmp(value, "on") == 0 ? 1 : 0;
}

void QLX_HttpServer::AddServerName(const char *name)
{
    if (!name || !name[0])
        return;
    std::lock_guard<std::mutex> hold(m_NamesLock);
    // Stored in the form IsOwnHost compares. A name HostName refuses is stored as "" and matches
    // nothing, since empty names are turned away there first.
    m_Names.push_back(HostName(name));
}

int QLX_HttpServer::IsOwnHost(const std::string &host)
{
    std::string name = HostName(host);
    if (name.empty())
        return 0;
    if (name == "localhost" || QLX_IsLoopbackAddress(name.c_str()))
        return 1;
    std::string self = Lower(PlatGetHostName());
    // The full host name and its first label both count: "web1.lan" also answers to "web1".
    if (name == self || name == self.substr(0, self.find('.')))
        return 1;
    // Held to the end, because the cached addresses and the time they were read are shared as well
    // as the names.
    std::lock_guard<std::mutex> hold(m_NamesLock);
    for (const std::string &n : m_Names)
        if (name == n)
            return 1;
    // Interfaces come and go: read them again on a miss, not more than
    // once every few seconds.
    std::uint64_t now = PlatMonotonicMs();
    // The first pass tries the cached addresses, the second the fresh ones. After a reading at
    // 10000 ms, a miss at 12000 gives up, while one at 15001 reads again. The clock was taken
    // under the lock, so now is not earlier than the last reading.
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string &a : m_Addresses)
            if (name == Lower(a))
                return 1;
        if (pass == 0 && (m_AddressesReadMs == 0 || now - m_AddressesReadMs > 5000)) {
            m_Addresses = PlatGetInterfaceAddresses();
            m_AddressesReadMs = now;
        } else {
            break;
        }
    }
    return 0;
}

unsigned QLX_HttpServer::AdmitRequest(QLX_HttpRequest *, PlatHttpBodyLimit *)
{
    // 0 raises no objection, where Admit's own refusals are 421 and 503; the limit is left as it
    // came.
    return 0;
}

unsigned QLX_HttpServer::Admit(const PlatHttpRequest &in, PlatHttpBodyLimit *limit)
{
    // Exactly one Host, and ours: a request without one, or with a second
    // one a proxy may read instead, names no server.
    if (in.HostCount != 1 || !IsOwnHost(in.Host))
        return 421;
    // Only the head is filled in. Form values, parts, user agent, referer and content length keep
    // their defaults, so AdmitRequest cannot judge by them.
    QLX_HttpRequest head;
    if (!head.IsValid())
        return 503;
    head.SetMethod(in.Method == "POST" ? QLX_HTTP_POST
                                       : (in.Method == "GET" || in.Method == "HEAD") ? QLX_HTTP_GET : QLX_HTTP_OTHER);
    head.SetUrl(in.Target);
    head.SetHost(in.Host);
    head.SetContentType(in.ContentType);
    head.SetOrigin(in.Origin, in.HasOrigin ? 1 : 0);
    head.SetClient(in.ClientAddress, in.ClientLoopback ? 1 : 0);
    head.SetPeerUid(in.PeerUid);
    return AdmitRequest(&head, limit);
}

void QLX_HttpServer::Serve(const PlatHttpRequest &in, PlatHttpReply &out)
{
    QLX_HttpRequest request;
    // Every way out of this method must delete response; the request and the agent live on the
    // stack and end with the call.
    auto *response = new (std::nothrow) QLX_HttpResponse;
    if (!request.IsValid() || !response) {
        delete response;
        out.Status = 500;
        out.ContentType = "text/plain; charset=utf-8";
        out.Body = "Out of memory\n";
        return;
    }
    if (in.Method == "GET" || in.Method == "HEAD")
        request.SetMethod(QLX_HTTP_GET);
    else if (in.Method == "POST")
        request.SetMethod(QLX_HTTP_POST);
    else
        request.SetMethod(QLX_HTTP_OTHER);
    request.SetUrl(in.Target);
    request.SetHost(in.Host);
    request.SetUserAgent(in.UserAgent);
    request.SetReferer(in.Referer);
    request.SetContentType(in.ContentType);
    request.SetOrigin(in.Origin, in.HasOrigin ? 1 : 0);
    request.SetClient(in.ClientAddress, in.ClientLoopback ? 1 : 0);
    request.SetPeerUid(in.PeerUid);
    // Clamped, not cut to the low 32 bits: 5368709120 becomes 4294967295, where a plain cast would
    // give 1073741824.
    request.SetContentLength(in.ContentLength > 0xFFFFFFFFull ? 0xFFFFFFFFu
                                                              : static_cast<std::uint32_t>(in.ContentLength));
    for (const PlatHttpField &f : in.Fields)
        request.AddPostValue(f.Name.c_str(), f.Value.c_str());
    for (const PlatHttpPart &p : in.Parts) {
        auto *part = new (std::nothrow) QLX_HttpPart;
        if (!part)
            break;
        part->SetContentName(p.Name);
        part->SetContentFileName(p.FileName);
        part->SetContentType(p.ContentType);
        std::string disp = "form-data; name=\"" + p.Name + "\"";
        if (!p.FileName.empty())
            disp += "; filename=\"" + p.FileName + "\"";
        part->SetContentDisposition(disp);
        part->SetData(p.Data);
        if (!p.FilePath.empty())
            part->SetFile(p.FilePath, p.FileSize);
        // Once added, the part belongs to the request, whose destructor frees it; a refused one is
        // still ours to free.
        if (!request.AddPart(part))
            delete part;
    }

    // A form posted from another site's page never reaches a handler: our
    // own pages' posts name our origin (Referrer-Policy: same-origin), so
    // an Origin of another host, or "null" (a foreign page under its own
    // no-referrer, a sandboxed document), is refused, and so is a
    // Sec-Fetch-Site of another site.
    bool foreign = (in.HasOrigin && (in.Origin == "null" || OriginHost(in.Origin) != in.Host)) ||
                   in.FetchSite == "cross-site" || in.FetchSite == "same-site";
    // Refused before an agent exists, so the handler never runs. A GET goes on, so a link on
    // another site still opens a page.
    if (request.GetMethod() == QLX_HTTP_POST && foreign) {
        delete response;
        out.Status = 403;
        out.ContentType = "text/plain; charset=utf-8";
        out.Body = "Cross-origin form refused\n";
        return;
    }

    QLX_HttpAgent agent(this, m_NextAgentId.fetch_add(1));
    int served = agent.Start(&request, response);
    // Whatever the handler left in the response is dropped here.
    if (!served) {
        out.Status = 404;
        out.ContentType = "text/html; charset=utf-8";
        out.Body = kNotFound;
        delete response;
        return;
    }
    switch (response->GetReplyKind()) {
    case QLX_HTTP_REPLY_DATA: {
        QLX_HttpData *data = response->GetData();
        out.Status = 200;
        out.ContentType = data->GetContentType()[0] ? data->GetContentType() : "application/octet-stream";
        out.Disposition = data->GetContentDisposition();
        out.Body = data->GetBytes();
        break;
    }
    case QLX_HTTP_REPLY_FILE: {
        int fd = -1;
        std::uint64_t size = 0;
        int e = 0;
        // Opened before a status is chosen, so a file that cannot be opened becomes a 404. On
        // success the descriptor passes to the reply and is not closed here.
        if (!PlatHttpOpenFile(response->GetFileDir(), response->GetFileName(), &fd, &size, &e)) {
            out.Status = 404;
            out.ContentType = "text/html; charset=utf-8";
            out.Body = kNotFound;
            break;
        }
        out.Status = 200;
        out.FileFd = fd;
        out.FileSize = size;
        // File replies take type and disposition from the data object too; with no type set, the
        // file name's extension decides.
        out.ContentType = response->GetData()->GetContentType()[0] ? response->GetData()->GetContentType()
                                                                    : QLX_HttpContentType(response->GetFileName());
        out.Disposition = response->GetData()->GetContentDisposition();
        out.Sandbox = response->GetSandbox() != 0;
        break;
    }
    // Every kind other than data and file ends here. A redirect wins over page lines already
    // written; a page that was never opened goes out as 200 with no document.
    default: {
        QLX_HttpPage *page = response->GetPage();
        if (page->IsRedirect()) {
            // 303 makes the browser fetch the target with GET, so a reload does not repeat the
            // post. The link in the body serves clients that do not follow it.
            out.Status = 303;
            out.Location = page->GetRedirect();
            out.ContentType = "text/html; charset=utf-8";
            std::string esc = QLX_EscHtml(page->GetRedirect());
            out.Body = "<!DOCTYPE html>\n<html><body><a href='" + esc + "'>" + esc + "</a></body></html>\n";
        } else {
            out.Status = 200;
            out.ContentType = "text/html; charset=utf-8";
            if (page->IsOpen())
                out.Body = page->GetDocument();
        }
        break;
    }
    }
    delete response;
}
