#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Object.h"
#include "server/web/http/QLX_HttpPage.h"
#include "server/web/http/QLX_HttpRequest.h"
#include "server/web/http/QLX_HttpResponse.h"

class PlatHttpServer;
struct PlatHttpRequest;
struct PlatHttpReply;
struct PlatHttpBodyLimit;

// The argument of every page handler, built by the dispatcher on its stack
// for one request.
struct tagQLX_HTTP_WEB_DATA {
    QLX_HttpRequest *Request;
    QLX_HttpResponse *Response;
    QLX_ConfigObj *UrlParams;     // "UrlParams": one text field per query pair
    std::uint32_t SessionValid;   // 1 only after a successful session check
    char Sid[256];                // the request's session id (login writes it)
};

// Base of a web interface: owns the HTTP core (platform/PlatHttp) and calls
// ProcessRequest for every request on that connection's thread, so handlers
// run concurrently. What the handler leaves in the response is sent:
//   result 0                 -> 404 page
//   kind 0, redirect set     -> 303 with the relative Location
//   kind 0                   -> the page as text/html; charset=utf-8 (an
//                               unopened page is an empty reply)
//   kind 1                   -> the raw data with its content type and
//                               disposition
//   kind 2                   -> the file (plain name in its directory, no
//                               link, regular file), else 404
//
// Before a body is read, a request whose Host names another server than
// this one (a page of another site whose name was rebound to this address)
// is refused with 421, and AdmitRequest sets what the body may be. A POST
// is refused with 403 before the handler runs when its Origin is not this
// server's (our pages are served with Referrer-Policy: same-origin, so a
// browser names their origin; "null" is what a foreign page gets under its
// own no-referrer, or a sandboxed document) or its Sec-Fetch-Site names
// another site.
class QLX_HttpServer : public QLX_Object {
public:
    QLX_HttpServer();
    // Subclasses call StopAll in their own destructor (handlers use their
    // members); this one stops the core too.
    ~QLX_HttpServer() override;
    QLX_HttpServer(const QLX_HttpServer &) = delete;
    QLX_HttpServer &operator=(const QLX_HttpServer &) = delete;

    // Listens on port (dual-stack; 0 takes a free port, see GetPort). 1, or
    // 0 with the errno in *err.
    int StartProcess(std::uint16_t port, std::uint32_t *err);
    // Stops listening and waits for every running handler. Always 1.
    int StopAll();
    // 11 while the core runs, else 10.
    std::uint32_t GetThreadStatus() const { return m_Status.load(); }
    // Connections open right now.
    std::uint32_t GetAgentCount() const;
    std::uint16_t GetPort() const;
    // Listen on loopback only (tests, benchmarks); before StartProcess.
    void SetLoopbackOnly(bool on) { m_LoopbackOnly = on; }
    // One more name this server answers to (besides localhost, the
    // loopback addresses, the host name and the interface addresses);
    // before StartProcess.
    void AddServerName(const char *name);
    // 1 when a Host header value (name or address, with or without port)
    // names this server; an empty one does not.
    int IsOwnHost(const std::string &host);
    // Called when a request's header is in, before its body is read (the
    // request has no POST data yet): 0 to go on with *limit set for the
    // body, or the HTTP status to refuse it with. The default keeps the
    // core's small form limit.
    virtual unsigned AdmitRequest(QLX_HttpRequest *head, PlatHttpBodyLimit *limit);

    virtual int ProcessRequest(QLX_HttpRequest *request, QLX_HttpResponse *response) = 0;
    virtual int ShowHeader(tagQLX_HTTP_WEB_DATA *data) = 0;
    virtual int ShowFooter(tagQLX_HTTP_WEB_DATA *data) = 0;

    // A message page whose Close button leads to closeTarget: opens the page
    // ("Error") when needed, then "<center><div class='<cssClass>'
    // style='margin-top: <top>px;'><p>message</p></div>" and the button.
    // The format is program text; every data argument must already be
    // escaped (QLX_EscHtml). 0 when the page cannot be written.
    int AddMessage(QLX_HttpPage *page, long top, const char *cssClass, const char *closeTarget,
                   const char *format, ...) __attribute__((format(printf, 6, 7)));
    // 1 when the posted field name holds exactly "on" (a checked box).
    static int IsCheckBoxSelected(QLX_ConfigObj *postData, const char *name);

    // The core's entries for one request (used by the platform callbacks).
    void Serve(const PlatHttpRequest &in, PlatHttpReply &out);
    unsigned Admit(const PlatHttpRequest &in, PlatHttpBodyLimit *limit);

private:
    PlatHttpServer *m_Http = nullptr;
    std::atomic<std::uint32_t> m_Status{10};
    std::atomic<std::uint32_t> m_NextAgentId{1};
    bool m_LoopbackOnly = false;
    std::mutex m_NamesLock;
    std::vector<std::string> m_Names;       // lower case
    std::vector<std::string> m_Addresses;   // interface addresses
    std::uint64_t m_AddressesReadMs = 0;
};
