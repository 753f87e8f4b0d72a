#include "server/web/http/QLX_HttpServer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/PlatHttp.h"
#include "server/web/http/QLX_HttpAgent.h"
#include "server/web/http/QLX_WebEscape.h"

namespace {

void Thunk(void *context, const PlatHttpRequest &in, PlatHttpReply &out)
{
    static_cast<QLX_HttpServer *>(context)->Serve(in, out);
}

const char kNotFound[] =
    "<!DOCTYPE html>\n<html><head><meta charset='utf-8'><title>Not Found</title></head>"
    "<body><h1>Not Found</h1><p>The requested page does not exist.</p></body></html>\n";

// The host:port part of an Origin ("scheme://host[:port]").
std::string OriginHost(const std::string &origin)
{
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
    StopAll();
    delete m_Http;
}

int QLX_HttpServer::StartProcess(std::uint16_t port, std::uint32_t *err)
{
    std::uint32_t dummy = 0;
    if (!err)
        err = &dummy;
    *err = 0;
    if (!m_Http)
        return 0;
    PlatHttpOptions options;
    options.LoopbackOnly = m_LoopbackOnly;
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
    return std::strcmp(value, "on") == 0 ? 1 : 0;
}

void QLX_HttpServer::Serve(const PlatHttpRequest &in, PlatHttpReply &out)
{
    QLX_HttpRequest request;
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
        if (!request.AddPart(part))
            delete part;
    }

    // A form posted from another site's page never reaches a handler. Our
    // pages send no referrer, so a browser names their origin "null" then;
    // its Sec-Fetch-Site still tells another site's form apart.
    bool foreign = (in.HasOrigin && in.Origin != "null" && OriginHost(in.Origin) != in.Host) ||
                   in.FetchSite == "cross-site" || in.FetchSite == "same-site";
    if (request.GetMethod() == QLX_HTTP_POST && foreign) {
        delete response;
        out.Status = 403;
        out.ContentType = "text/plain; charset=utf-8";
        out.Body = "Cross-origin form refused\n";
        return;
    }

    QLX_HttpAgent agent(this, m_NextAgentId.fetch_add(1));
    int served = agent.Start(&request, response);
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
        if (!PlatHttpOpenFile(response->GetFileDir(), response->GetFileName(), &fd, &size, &e)) {
            out.Status = 404;
            out.ContentType = "text/html; charset=utf-8";
            out.Body = kNotFound;
            break;
        }
        out.Status = 200;
        out.FileFd = fd;
        out.FileSize = size;
        out.ContentType = response->GetData()->GetContentType()[0] ? response->GetData()->GetContentType()
                                                                    : QLX_HttpContentType(response->GetFileName());
        out.Disposition = response->GetData()->GetContentDisposition();
        out.Sandbox = response->GetSandbox() != 0;
        break;
    }
    default: {
        QLX_HttpPage *page = response->GetPage();
        if (page->IsRedirect()) {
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
