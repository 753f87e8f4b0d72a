#pragma once
#include <cstdint>
#include <string>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_List.h"
#include "common/base/QLX_Object.h"
#include "server/web/http/QLX_HttpPart.h"

// Request methods.
enum : std::uint32_t { QLX_HTTP_GET = 0, QLX_HTTP_POST = 1, QLX_HTTP_OTHER = 2 };

// One parsed HTTP request, built by the HTTP core for one call of the
// request handler and destroyed after it. Read-only for the pages.
//
// POST data: a field sent once is a plain text field of the POST object; a
// name sent several times becomes one nested object of that name whose
// children (each named like it) hold the values in the order sent. Values
// are decoded form values; the URL is the raw target as the client sent it.
class QLX_HttpRequest : public QLX_Object {
public:
    QLX_HttpRequest();
    ~QLX_HttpRequest() override;
    QLX_HttpRequest(const QLX_HttpRequest &) = delete;
    QLX_HttpRequest &operator=(const QLX_HttpRequest &) = delete;

    std::uint32_t GetMethod() const { return m_Method; }
    std::uint32_t GetContentLength() const { return m_ContentLength; }
    // The raw request target, any length (the dispatcher checks it).
    const char *GetUrl() const { return m_Url.c_str(); }
    std::uint32_t GetUrlLength() const { return static_cast<std::uint32_t>(m_Url.size()); }
    const char *GetUserAgent() const { return m_UserAgent.c_str(); }
    const char *GetHost() const { return m_Host.c_str(); }
    const char *GetReferer() const { return m_Referer.c_str(); }
    const char *GetContentType() const { return m_ContentType.c_str(); }
    const char *GetPartBoundary() const { return m_Boundary.c_str(); }
    const char *GetOrigin() const { return m_Origin.c_str(); }
    int HasOrigin() const { return m_HasOrigin; }
    // 1 when the client connected from a loopback address.
    int IsClientLoopback() const { return m_ClientLoopback; }
    const char *GetClientAddress() const { return m_ClientAddress.c_str(); }
    // The user id of the client's process for a request from loopback (the
    // kernel's socket table); -1 when not known.
    long GetPeerUid() const { return m_PeerUid; }
    QLX_ConfigObj *GetPostData() { return &m_PostData; }
    QLX_List<QLX_HttpPart *> *GetPartList() { return &m_Parts; }
    // Appends at the tail, no item name; the request then owns the part.
    int AddPart(QLX_HttpPart *part);
    // The one reader of numbers in forms: the plain field name holds
    // decimal digits only (no sign, blank or other character) for a value
    // in low..high. 1 with *out; 0 when the field is absent (or a group);
    // -1 when it is present but refused (empty, not digits, out of range).
    int GetPostNumber(const char *name, std::uint64_t low, std::uint64_t high, std::uint64_t *out);
    // The same for a 32-bit value.
    int GetPostNumber(const char *name, std::uint32_t low, std::uint32_t high, std::uint32_t *out);
    // The posted text of name ("" when absent), for refusal messages.
    std::string GetPostText(const char *name);
    // Adds one posted value under the rule above. 1/0.
    int AddPostValue(const char *name, const char *value);

    // ---- filled by the HTTP core ----
    void SetMethod(std::uint32_t m) { m_Method = m; }
    void SetContentLength(std::uint32_t n) { m_ContentLength = n; }
    void SetUrl(const std::string &v) { m_Url = v; }
    void SetUserAgent(const std::string &v) { m_UserAgent = v; }
    void SetHost(const std::string &v) { m_Host = v; }
    void SetReferer(const std::string &v) { m_Referer = v; }
    void SetContentType(const std::string &v);
    void SetOrigin(const std::string &v, int present)
    {
        m_Origin = v;
        m_HasOrigin = present;
    }
    void SetClient(const std::string &address, int loopback)
    {
        m_ClientAddress = address;
        m_ClientLoopback = loopback;
    }
    void SetPeerUid(long uid) { m_PeerUid = uid; }

private:
    std::uint32_t m_Method = QLX_HTTP_GET;
    std::uint32_t m_ContentLength = 0;
    std::string m_Url;
    std::string m_UserAgent;
    std::string m_Host;
    std::string m_Referer;
    std::string m_ContentType;
    std::string m_Boundary;
    std::string m_Origin;
    int m_HasOrigin = 0;
    std::string m_ClientAddress;
    int m_ClientLoopback = 0;
    long m_PeerUid = -1;
    QLX_ConfigObj m_PostData{"PostData"};
    QLX_List<QLX_HttpPart *> m_Parts;
};
