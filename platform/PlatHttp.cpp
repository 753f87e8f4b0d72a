#include "platform/PlatHttp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

namespace {

// State of one request, made by the URI log callback (which sees the raw
// target) and freed when MHD reports the request completed.
struct RequestState {
    PlatHttpRequest Request;
    struct MHD_PostProcessor *Post = nullptr;
    bool Started = false;
    bool TooBig = false;
    bool BadBody = false;
    bool Multipart = false;
    bool Form = false;
    // Post processor bookkeeping: the entry the last chunk went to.
    std::string LastKey;
    bool LastWasFile = false;
};

bool StartsWithNoCase(const std::string &s, const char *prefix)
{
    std::size_t n = std::strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

const char *Header(struct MHD_Connection *c, const char *name)
{
    const char *v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
    return v ? v : "";
}

void *UriLog(void *, const char *uri, struct MHD_Connection *)
{
    auto *st = new (std::nothrow) RequestState;
    if (st) {
        try {
            st->Request.Target = uri ? uri : "";
        } catch (...) {
        }
    }
    return st;
}

// Targets stay as sent: the pages do their own parsing.
size_t IdentityUnescape(void *, struct MHD_Connection *, char *s)
{
    return std::strlen(s);
}

void Completed(void *, struct MHD_Connection *, void **con_cls, enum MHD_RequestTerminationCode)
{
    auto *st = static_cast<RequestState *>(*con_cls);
    if (st) {
        if (st->Post)
            MHD_destroy_post_processor(st->Post);
        delete st;
    }
    *con_cls = nullptr;
}

void ConnectionNotify(void *cls, struct MHD_Connection *, void **, enum MHD_ConnectionNotificationCode code)
{
    auto *srv = static_cast<PlatHttpServer *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        ++srv->m_Connections;
    else if (code == MHD_CONNECTION_NOTIFY_CLOSED)
        --srv->m_Connections;
}

enum MHD_Result PostIterator(void *cls, enum MHD_ValueKind, const char *key, const char *filename,
                             const char *contentType, const char *, const char *data, uint64_t off,
                             size_t size)
{
    auto *st = static_cast<RequestState *>(cls);
    try {
        std::string k = key ? key : "";
        bool file = filename != nullptr;
        bool fresh = off == 0;
        if (!fresh && (k != st->LastKey))
            fresh = true;
        if (st->Multipart) {
            if (fresh || st->Request.Parts.empty()) {
                PlatHttpPart p;
                p.Name = k;
                p.FileName = filename ? filename : "";
                p.ContentType = contentType ? contentType : "";
                st->Request.Parts.push_back(std::move(p));
                if (!file)
                    st->Request.Fields.push_back({k, std::string()});
            }
            st->Request.Parts.back().Data.append(data ? data : "", size);
            if (!file && !st->Request.Fields.empty())
                st->Request.Fields.back().Value.append(data ? data : "", size);
        } else {
            if (fresh || st->Request.Fields.empty())
                st->Request.Fields.push_back({k, std::string()});
            st->Request.Fields.back().Value.append(data ? data : "", size);
        }
        st->LastKey = k;
        st->LastWasFile = file;
    } catch (...) {
        return MHD_NO;
    }
    return MHD_YES;
}

bool IsLoopback(const struct sockaddr *sa)
{
    if (!sa)
        return false;
    if (sa->sa_family == AF_INET) {
        auto *in = reinterpret_cast<const sockaddr_in *>(sa);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (sa->sa_family == AF_INET6) {
        auto *in6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr))
            return true;
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            return in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

std::string AddressText(const struct sockaddr *sa)
{
    char text[INET6_ADDRSTRLEN] = {0};
    if (!sa)
        return std::string();
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, text, sizeof(text));
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, text, sizeof(text));
    return text;
}

void AddCommonHeaders(struct MHD_Response *r)
{
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "Cache-Control", "no-store");
}

enum MHD_Result SendSimple(struct MHD_Connection *c, unsigned status, const char *text)
{
    struct MHD_Response *r =
        MHD_create_response_from_buffer(std::strlen(text), const_cast<char *>(text), MHD_RESPMEM_PERSISTENT);
    if (!r)
        return MHD_NO;
    MHD_add_response_header(r, "Content-Type", "text/plain; charset=utf-8");
    AddCommonHeaders(r);
    enum MHD_Result ret = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return ret;
}

bool HeaderSafe(const std::string &v)
{
    for (char ch : v)
        if (ch == '\r' || ch == '\n' || ch == '\0')
            return false;
    return true;
}

enum MHD_Result SendReply(struct MHD_Connection *c, PlatHttpReply &reply)
{
    struct MHD_Response *r = nullptr;
    if (reply.FileFd >= 0) {
        r = MHD_create_response_from_fd64(reply.FileSize, reply.FileFd);
        if (!r)
            ::close(reply.FileFd);
        reply.FileFd = -1;
    } else {
        r = MHD_create_response_from_buffer(reply.Body.size(), reply.Body.empty() ? nullptr : &reply.Body[0],
                                            MHD_RESPMEM_MUST_COPY);
    }
    if (!r)
        return MHD_NO;
    if (!reply.ContentType.empty() && HeaderSafe(reply.ContentType))
        MHD_add_response_header(r, "Content-Type", reply.ContentType.c_str());
    if (!reply.Disposition.empty() && HeaderSafe(reply.Disposition))
        MHD_add_response_header(r, "Content-Disposition", reply.Disposition.c_str());
    if (!reply.Location.empty() && HeaderSafe(reply.Location))
        MHD_add_response_header(r, "Location", reply.Location.c_str());
    if (reply.Sandbox)
        MHD_add_response_header(r, "Content-Security-Policy", "sandbox");
    AddCommonHeaders(r);
    enum MHD_Result ret = MHD_queue_response(c, reply.Status, r);
    MHD_destroy_response(r);
    return ret;
}

enum MHD_Result Access(void *cls, struct MHD_Connection *c, const char *, const char *method, const char *,
                       const char *uploadData, size_t *uploadSize, void **con_cls)
{
    auto *srv = static_cast<PlatHttpServer *>(cls);
    auto *st = static_cast<RequestState *>(*con_cls);
    if (!st)
        return MHD_NO;
    try {
        if (!st->Started) {
            st->Started = true;
            PlatHttpRequest &rq = st->Request;
            rq.Method = method ? method : "";
            rq.Host = Header(c, "Host");
            rq.UserAgent = Header(c, "User-Agent");
            rq.Referer = Header(c, "Referer");
            rq.ContentType = Header(c, "Content-Type");
            const char *origin = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Origin");
            rq.HasOrigin = origin != nullptr;
            rq.Origin = origin ? origin : "";
            rq.FetchSite = Header(c, "Sec-Fetch-Site");
            const union MHD_ConnectionInfo *ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            if (ci && ci->client_addr) {
                rq.ClientLoopback = IsLoopback(ci->client_addr);
                rq.ClientAddress = AddressText(ci->client_addr);
            }
            const char *len = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length");
            if (len && std::strtoull(len, nullptr, 10) > srv->Options().BodyCap)
                return SendSimple(c, 413, "Request body too large\n");
            st->Multipart = StartsWithNoCase(rq.ContentType, "multipart/form-data");
            st->Form = StartsWithNoCase(rq.ContentType, "application/x-www-form-urlencoded");
            if (st->Multipart) {
                st->Post = MHD_create_post_processor(c, 64 * 1024, PostIterator, st);
                if (!st->Post)
                    st->BadBody = true;
            }
            return MHD_YES;
        }
        if (*uploadSize) {
            std::size_t n = *uploadSize;
            *uploadSize = 0;
            if (st->TooBig || st->BadBody)
                return MHD_YES;
            st->Request.ContentLength += n;
            if (st->Request.ContentLength > srv->Options().BodyCap) {
                st->TooBig = true;
                return MHD_YES;
            }
            if (st->Post) {
                if (MHD_post_process(st->Post, uploadData, n) != MHD_YES)
                    st->BadBody = true;
            } else {
                st->Request.Body.append(uploadData, n);
            }
            return MHD_YES;
        }
        if (st->TooBig)
            return SendSimple(c, 413, "Request body too large\n");
        if (st->BadBody)
            return SendSimple(c, 400, "Bad request body\n");
        // Destroying the post processor hands over the last field: a trailing
        // "name=" with an empty value arrives only then.
        if (st->Post) {
            enum MHD_Result flushed = MHD_destroy_post_processor(st->Post);
            st->Post = nullptr;
            if (flushed != MHD_YES)
                return SendSimple(c, 400, "Bad request body\n");
        }
        if (st->Form)
            PlatHttpParseForm(st->Request.Body, &st->Request.Fields);
        PlatHttpReply reply;
        srv->Handler()(srv->Context(), st->Request, reply);
        return SendReply(c, reply);
    } catch (...) {
        return SendSimple(c, 500, "Internal server error\n");
    }
}

} // namespace

namespace {
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string FormDecode(const char *p, std::size_t n)
{
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] == '+') {
            out += ' ';
        } else if (p[i] == '%' && i + 2 < n && HexValue(p[i + 1]) >= 0 &&
                   HexValue(p[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(p[i + 1]) * 16 + HexValue(p[i + 2]));
            i += 2;
        } else {
            out += p[i];
        }
    }
    return out;
}
} // namespace

void PlatHttpParseForm(const std::string &body, std::vector<PlatHttpField> *fields)
{
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        if (end > start) {
            std::size_t eq = body.find('=', start);
            if (eq == std::string::npos || eq > end)
                eq = end;
            PlatHttpField f;
            f.Name = FormDecode(body.data() + start, eq - start);
            if (eq < end)
                f.Value = FormDecode(body.data() + eq + 1, end - eq - 1);
            fields->push_back(std::move(f));
        }
        start = end + 1;
    }
}

PlatHttpServer::~PlatHttpServer()
{
    Stop();
}

bool PlatHttpServer::Start(std::uint16_t port, const PlatHttpOptions &options, PlatHttpHandler handler,
                           void *context, int *err)
{
    if (m_Daemon || !handler) {
        if (err)
            *err = EALREADY;
        return false;
    }
    m_Handler = handler;
    m_Context = context;
    m_Options = options;
    unsigned base = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD;
    struct sockaddr_in6 a6;
    struct sockaddr_in a4;
    std::memset(&a6, 0, sizeof(a6));
    std::memset(&a4, 0, sizeof(a4));
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(port);
    a6.sin6_addr = options.LoopbackOnly ? in6addr_loopback : in6addr_any;
    a4.sin_family = AF_INET;
    a4.sin_port = htons(port);
    a4.sin_addr.s_addr = htonl(options.LoopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);

    struct MHD_Daemon *d = nullptr;
    int lastErr = 0;
    for (int attempt = 0; attempt < 2 && !d; ++attempt) {
        bool v6 = attempt == 0;
        // A loopback-only IPv6 socket takes no IPv4 clients: bind IPv4 then.
        if (v6 && options.LoopbackOnly)
            continue;
        errno = 0;
        d = MHD_start_daemon(base | (v6 ? MHD_USE_DUAL_STACK : 0), port, nullptr, nullptr, Access, this,
                             MHD_OPTION_SOCK_ADDR,
                             v6 ? reinterpret_cast<struct sockaddr *>(&a6) : reinterpret_cast<struct sockaddr *>(&a4),
                             MHD_OPTION_URI_LOG_CALLBACK, UriLog, this,
                             MHD_OPTION_UNESCAPE_CALLBACK, IdentityUnescape, this,
                             MHD_OPTION_NOTIFY_COMPLETED, Completed, this,
                             MHD_OPTION_NOTIFY_CONNECTION, ConnectionNotify, this,
                             MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(options.ConnectionLimit),
                             MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(options.IdleTimeoutSec),
                             MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u,
                             MHD_OPTION_END);
        if (!d)
            lastErr = errno ? errno : EADDRINUSE;
        // Address in use is final; anything else may be a missing IPv6.
        if (!d && lastErr == EADDRINUSE)
            break;
    }
    if (!d) {
        if (err)
            *err = lastErr;
        return false;
    }
    m_Daemon = d;
    const union MHD_DaemonInfo *info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
    m_Port = info ? info->port : port;
    return true;
}

void PlatHttpServer::Stop()
{
    if (!m_Daemon)
        return;
    MHD_stop_daemon(static_cast<struct MHD_Daemon *>(m_Daemon));
    m_Daemon = nullptr;
}

bool PlatHttpIsPlainName(const char *name)
{
    if (!name || !name[0] || name[0] == '.')
        return false;
    std::size_t n = 0;
    for (const char *p = name; *p; ++p, ++n) {
        char ch = *p;
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                  ch == '_' || ch == '-';
        if (!ok)
            return false;
    }
    return n < 256;
}

bool PlatHttpOpenFile(const char *dir, const char *name, int *fd, std::uint64_t *size, int *err)
{
    int e = 0;
    if (!dir || !PlatHttpIsPlainName(name)) {
        if (err)
            *err = EINVAL;
        return false;
    }
    int dfd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        if (err)
            *err = errno;
        return false;
    }
    int f = ::openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    e = errno;
    ::close(dfd);
    if (f < 0) {
        if (err)
            *err = e;
        return false;
    }
    struct stat st;
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(f);
        if (err)
            *err = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
        return false;
    }
    // Regular file: back to blocking reads.
    int flags = ::fcntl(f, F_GETFL);
    if (flags >= 0)
        ::fcntl(f, F_SETFL, flags & ~O_NONBLOCK);
    *fd = f;
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool PlatHttpReadFile(const char *dir, const char *name, std::string *data, std::uint64_t maxBytes, int *err)
{
    int fd = -1;
    std::uint64_t size = 0;
    if (!PlatHttpOpenFile(dir, name, &fd, &size, err))
        return false;
    if (size > maxBytes) {
        ::close(fd);
        if (err)
            *err = EFBIG;
        return false;
    }
    try {
        data->clear();
        data->reserve(size);
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof(buf));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                int e = errno;
                ::close(fd);
                if (err)
                    *err = e;
                return false;
            }
            if (n == 0)
                break;
            data->append(buf, static_cast<std::size_t>(n));
            if (data->size() > maxBytes) {
                ::close(fd);
                if (err)
                    *err = EFBIG;
                return false;
            }
        }
    } catch (...) {
        ::close(fd);
        if (err)
            *err = ENOMEM;
        return false;
    }
    ::close(fd);
    return true;
}

void PlatHttpCloseFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
}
