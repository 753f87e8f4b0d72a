/*
 * Runs an HTTP server on libmicrohttpd with a thread per connection and a watch thread that shuts
 * down connections past their deadline. For a request, UriLog makes the state, Access collects
 * header and body, calls the handler and queues the reply, and Completed frees the state.
 * ConnectionNotify lists connections in the Watch, whose lock guards the counts that AcceptPolicy
 * reads and the deadlines that Access and Completed move. Start creates the Watch before the
 * daemon and Stop deletes it after, since the callbacks use it. The last functions open and read
 * plainly named files inside one directory.
 */
#include "platform/PlatHttp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "platform/PlatPeer.h"

namespace {

// Uses the steady clock, so setting the system time does not move a deadline.
long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// One open connection as the watch sees it.
struct ConnState {
    // The descriptor belongs to MHD, which closes it; at -1 the watch passes the connection by.
    int Fd = -1;
    std::string Address;
    bool Loopback = false;
    long long DeadlineMs = 0;  // 0: none (a handler runs, or a reply is sent)
};

// Connections per address and the deadlines of headers and bodies: a
// thread that ends (shuts down) a connection past its deadline. The
// descriptor is shut down only while the connection is listed, and MHD
// reports a connection closed before it closes its descriptor.
struct PlatHttpServer::Watch {
    // Guards Stop, Open, PerAddress, Remote and Ended, and the DeadlineMs of a listed connection.
    std::mutex Lock;
    std::condition_variable Wake;
    std::thread Thread;
    bool Stop = false;
    std::set<ConnState *> Open;
    // Holds remote peers only. An entry goes when its count falls to 0, so the map does not keep
    // growing with past addresses.
    std::map<std::string, std::uint32_t> PerAddress;
    std::uint32_t Remote = 0;
    std::uint64_t Ended = 0;

    void Run()
    {
        std::unique_lock<std::mutex> hold(Lock);
        while (!Stop) {
            // Waits with the lock released. Deadlines are looked at about every 250 ms, so one due
            // at 10,000 ms may be acted on near 10,250, and setting one needs no wake-up.
            Wake.wait_for(hold, std::chrono::milliseconds(250));
            long long now = NowMs();
            for (ConnState *c : Open) {
                if (c->DeadlineMs && now >= c->DeadlineMs && c->Fd >= 0) {
                    // Zeroed so the connection is shut down and counted once. shutdown leaves the
                    // descriptor open; MHD sees the stream end and closes it.
                    c->DeadlineMs = 0;
                    ::shutdown(c->Fd, SHUT_RDWR);
                    ++Ended;
                }
            }
        }
    }
    void SetDeadline(ConnState *c, long long at)
    {
        // Null when ConnectionNotify could not allocate the state; such a connection has no
        // deadline.
        if (!c)
            return;
        std::lock_guard<std::mutex> hold(Lock);
        c->DeadlineMs = at;
    }
};

namespace {

// State of one request, made by the URI log callback (which sees the raw
// target) and freed when MHD reports the request completed.
struct RequestState {
    PlatHttpRequest Request;
    std::unique_ptr<PlatHttpBodyDecoder> Decoder;
    bool Started = false;
    bool Declared = false;  // a Content-Length within the limit came first
    ~RequestState() { DropUploads(); }
    // Streamed uploads are the request's own: they go once it is answered,
    // before the reply is queued, so a client that has its answer finds
    // nothing of its upload left.
    void DropUploads()
    {
        Decoder.reset();
        for (PlatHttpPart &p : Request.Parts)
            if (!p.FilePath.empty()) {
                ::unlink(p.FilePath.c_str());
                // An emptied path makes a repeated call harmless: Access drops the uploads, and
                // the destructor calls this again.
                p.FilePath.clear();
            }
    }
};

const char *Header(struct MHD_Connection *c, const char *name)
{
    // An absent header reads like an empty one. Access looks Origin up directly because there the
    // two must be told apart.
    const char *v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
    return v ? v : "";
}

enum MHD_Result CountHost(void *cls, enum MHD_ValueKind, const char *key, const char *)
{
    // Field names ignore case, so "host" counts too. Header gives only the first Host, and this
    // count shows when a request sent several.
    if (key && strcasecmp(key, "Host") == 0)
        ++*static_cast<std::uint32_t *>(cls);
    return MHD_YES;
}

ConnState *StateOf(struct MHD_Connection *c)
{
    // MHD hands back the pointer that ConnectionNotify stored in *socketContext.
    const union MHD_ConnectionInfo *ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return ci ? static_cast<ConnState *>(ci->socket_context) : nullptr;
}

// The result becomes *con_cls of the request's first Access call; when it is null, Access ends the
// connection. A failed copy of the target is swallowed, since no exception may pass into MHD's C
// code, and leaves Target empty.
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
    // MHD takes the result as the length after unescaping, so the full length leaves the string as
    // it is.
    return std::strlen(s);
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
        // On the dual-stack listener a local IPv4 peer appears as ::ffff:127.0.0.1. Its IPv4
        // address fills bytes 12 to 15, so byte 12 holds the 127.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            return in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

std::string AddressText(const struct sockaddr *sa)
{
    // Zeroed so that an address family other than the two below gives an empty string.
    char text[INET6_ADDRSTRLEN] = {0};
    if (!sa)
        return std::string();
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, text, sizeof(text));
    else if (sa->sa_family == AF_INET6) {
        // An IPv4 peer of the dual-stack listener reads as IPv4, as the
        // control port names it.
        auto *in6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof(text));
        else
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
    }
    return text;
}

// No page of ours is framed: none may frame one (clickjacking).
void AddCommonHeaders(struct MHD_Response *r, bool sandbox = false)
{
    MHD_add_response_header(r, "Content-Security-Policy",
                            sandbox ? "sandbox; frame-ancestors 'none'" : "frame-ancestors 'none'");
    MHD_add_response_header(r, "X-Frame-Options", "DENY");
    MHD_add_response_header(r, "Referrer-Policy", "same-origin");
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "Cache-Control", "no-store");
}

enum MHD_Result SendSimple(struct MHD_Connection *c, unsigned status, const char *text)
{
    // PERSISTENT makes MHD use text without copying it, so text must outlive the reply; the
    // callers pass string literals.
    struct MHD_Response *r =
        MHD_create_response_from_buffer(std::strlen(text), const_cast<char *>(text), MHD_RESPMEM_PERSISTENT);
    if (!r)
        return MHD_NO;
    MHD_add_response_header(r, "Content-Type", "text/plain; charset=utf-8");
    AddCommonHeaders(r);
    enum MHD_Result ret = MHD_queue_response(c, status, r);
    // Drops this function's reference; a queued response keeps its own until MHD is done with it.
    MHD_destroy_response(r);
    return ret;
}

// A CR or LF in a value could begin another header line, and a NUL would cut the value short at
// c_str(). SendReply leaves out a header that fails this test and still sends the rest.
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
        // The response takes over the descriptor and closes it when destroyed, so it is closed
        // here only if no response was made. FileFd then goes to -1, as reply no longer owns it.
        r = MHD_create_response_from_fd64(reply.FileSize, reply.FileFd);
        if (!r)
            ::close(reply.FileFd);
        reply.FileFd = -1;
    } else {
        // Copied because reply is a local of Access and is gone before MHD has sent the body.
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
    AddCommonHeaders(r, reply.Sandbox);
    enum MHD_Result ret = MHD_queue_response(c, reply.Status, r);
    MHD_destroy_response(r);
    return ret;
}


void Completed(void *cls, struct MHD_Connection *c, void **con_cls, enum MHD_RequestTerminationCode)
{
    auto *srv = static_cast<PlatHttpServer *>(cls);
    // ~RequestState also unlinks upload files left when a request broke off before its handler
    // ran. A null state is fine for delete.
    delete static_cast<RequestState *>(*con_cls);
    *con_cls = nullptr;
    // The next request on this connection has its own header deadline.
    srv->GetWatch()->SetDeadline(StateOf(c), NowMs() + 1000ll * srv->Options().HeaderDeadlineSec);
}

enum MHD_Result AcceptPolicy(void *cls, const struct sockaddr *addr, socklen_t)
{
    auto *srv = static_cast<PlatHttpServer *>(cls);
    if (IsLoopback(addr))
        return MHD_YES;  // the daemon's own limit holds the reserve
    std::string address = AddressText(addr);
    PlatHttpServer::Watch *w = srv->GetWatch();
    // With the default options an address holding 16 connections is refused its 17th, and with 128
    // remote connections open the next is refused whatever its address. Nothing is counted here;
    // ConnectionNotify does that once the connection has started.
    std::lock_guard<std::mutex> hold(w->Lock);
    // find rather than [], so a refused address leaves no entry behind.
    auto it = w->PerAddress.find(address);
    std::uint32_t same = it == w->PerAddress.end() ? 0 : it->second;
    return w->Remote < srv->Options().ConnectionLimit && same < srv->Options().PerAddressLimit ? MHD_YES : MHD_NO;
}

void ConnectionNotify(void *cls, struct MHD_Connection *c, void **socketContext,
                      enum MHD_ConnectionNotificationCode code)
{
    auto *srv = static_cast<PlatHttpServer *>(cls);
    PlatHttpServer::Watch *w = srv->GetWatch();
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        ++srv->m_Connections;
        auto *cs = new (std::nothrow) ConnState;
        // The connection is then served without a watch entry and takes no part in the remote
        // counts. Its close finds null and only lowers m_Connections.
        if (!cs)
            return;
        const union MHD_ConnectionInfo *fi = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        const union MHD_ConnectionInfo *ai = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        cs->Fd = fi ? fi->connect_fd : -1;
        if (ai && ai->client_addr) {
            cs->Loopback = IsLoopback(ai->client_addr);
            cs->Address = AddressText(ai->client_addr);
        }
        // The first header is timed from the start of the connection. The state is complete before
        // it is listed, so the watch thread does not meet it half filled.
        cs->DeadlineMs = NowMs() + 1000ll * srv->Options().HeaderDeadlineSec;
        std::lock_guard<std::mutex> hold(w->Lock);
        w->Open.insert(cs);
        if (!cs->Loopback) {
            ++w->Remote;
            ++w->PerAddress[cs->Address];
        }
        *socketContext = cs;
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        --srv->m_Connections;
        auto *cs = static_cast<ConnState *>(*socketContext);
        if (!cs)
            return;
        {
            // Unlisting under the lock comes before the delete, so Run cannot reach a freed state
            // or shut down a descriptor number that has since been reused.
            std::lock_guard<std::mutex> hold(w->Lock);
            w->Open.erase(cs);
            if (!cs->Loopback) {
                --w->Remote;
                auto it = w->PerAddress.find(cs->Address);
                if (it != w->PerAddress.end() && --it->second == 0)
                    w->PerAddress.erase(it);
            }
        }
        delete cs;
        *socketContext = nullptr;
    }
}

const char *StatusText(unsigned status)
{
    switch (status) {
    case 400:
        return "Bad request\n";
    case 403:
        return "Forbidden\n";
    case 413:
        return "Request body too large\n";
    case 421:
        return "Misdirected request: this server does not answer to that host name\n";
    // Admit may refuse with a status that has no text of its own here.
    default:
        return "Request refused\n";
    }
}

// MHD calls this several times for one request: first with the header alone, then with pieces of
// the body, and last with *uploadSize at 0. MHD_YES without a queued reply asks for the next call;
// MHD_NO ends the connection.
enum MHD_Result Access(void *cls, struct MHD_Connection *c, const char *, const char *method, const char *,
                       const char *uploadData, size_t *uploadSize, void **con_cls)
{
    auto *srv = static_cast<PlatHttpServer *>(cls);
    auto *st = static_cast<RequestState *>(*con_cls);
    if (!st)
        return MHD_NO;
    PlatHttpServer::Watch *w = srv->GetWatch();
    // Exceptions from the handler, the decoder or an allocation must not unwind into MHD, which is
    // C; the catch below answers with 500 instead.
    try {
        if (!st->Started) {
            st->Started = true;
            PlatHttpRequest &rq = st->Request;
            rq.Method = method ? method : "";
            rq.Host = Header(c, "Host");
            MHD_get_connection_values(c, MHD_HEADER_KIND, CountHost, &rq.HostCount);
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
            // Every request: a session of the shipped login is checked against it too.
            if (rq.ClientLoopback) {
                // A failed lookup leaves PeerUid at -1, which means unknown.
                const union MHD_ConnectionInfo *fi = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
                unsigned uid = 0;
                if (fi && PlatTcpPeerUid(fi->connect_fd, &uid))
                    rq.PeerUid = static_cast<long>(uid);
            }
            PlatHttpBodyLimit limit;
            // Comes after the header fields, peer address and PeerUid are filled in, so Admit can
            // judge by them. A refusal is answered before a decoder exists, and the handler is not
            // called.
            if (srv->Options().Admit) {
                unsigned refuse = srv->Options().Admit(srv->Context(), rq, &limit);
                if (refuse)
                    return SendSimple(c, refuse, StatusText(refuse));
            }
            // A declared length is refused before any body is kept: with MaxBytes 1000, a
            // Content-Length of 1000 passes and 1001 gets 413.
            const char *len = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length");
            if (len && std::strtoull(len, nullptr, 10) > limit.MaxBytes)
                return SendSimple(c, 413, StatusText(413));
            st->Decoder.reset(new PlatHttpBodyDecoder(rq.ContentType, limit));
            // A chunked body is as long as its chunks, whatever a
            // Content-Length beside them says: it has no declared length.
            const bool chunked = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Transfer-Encoding") != nullptr;
            st->Declared = len != nullptr && !chunked;
            bool body = (len && std::strtoull(len, nullptr, 10) > 0) || chunked;
            // One deadline covers the whole body, however slowly its pieces come: a DeadlineSec of
            // 30 gives now plus 30,000 ms. Without a body the header deadline is lifted at once.
            w->SetDeadline(StateOf(c), body ? NowMs() + 1000ll * limit.DeadlineSec : 0);
            return MHD_YES;
        }
        if (*uploadSize) {
            // The size is saved first, because *uploadSize must go back as 0 to tell MHD that the
            // whole piece was consumed.
            std::size_t n = *uploadSize;
            *uploadSize = 0;
            st->Request.ContentLength += n;
            // Past its limit: a body of a declared (and allowed) length is
            // read to its end, kept no more, and answered with 413; one
            // without a length ends the connection, nothing more is read.
            if (st->Decoder->Feed(uploadData, n) == PlatHttpBodyDecoder::TOO_BIG && !st->Declared)
                return MHD_NO;
            return MHD_YES;
        }
        // The body is complete, so the watch must not cut off a slow handler or a long reply.
        w->SetDeadline(StateOf(c), 0);
        PlatHttpBodyDecoder::Result r = st->Decoder->Finish();
        if (r != PlatHttpBodyDecoder::OK) {
            st->DropUploads();
            if (r == PlatHttpBodyDecoder::TOO_BIG)
                return SendSimple(c, 413, StatusText(413));
            return SendSimple(c, 400, "Bad request body\n");
        }
        st->Request.Fields = std::move(st->Decoder->Fields);
        st->Request.Parts = std::move(st->Decoder->Parts);
        st->Request.Body = std::move(st->Decoder->Body);
        // A moved-from vector has no guaranteed content. Clearing it makes sure that the decoder,
        // destroyed next, no longer lists parts the request now owns.
        st->Decoder->Parts.clear();
        st->Decoder.reset();
        PlatHttpReply reply;
        // Upload files exist only until this call returns; a handler that wants to keep one must
        // copy or move it before then.
        srv->Handler()(srv->Context(), st->Request, reply);
        st->DropUploads();
        return SendReply(c, reply);
    } catch (...) {
        st->DropUploads();
        return SendSimple(c, 500, "Internal server error\n");
    }
}

} // namespace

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
    // Stored before the daemon starts, because its threads read them without a lock. They stay
    // unchanged while it runs, as a second Start is turned away above.
    m_Handler = handler;
    m_Context = context;
    m_Options = options;
    m_Watch = new (std::nothrow) Watch;
    if (!m_Watch) {
        if (err)
            *err = ENOMEM;
        return false;
    }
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
    // The first round tries a dual-stack IPv6 socket, the second plain IPv4; a started daemon ends
    // the loop.
    for (int attempt = 0; attempt < 2 && !d; ++attempt) {
        bool v6 = attempt == 0;
        // A loopback-only IPv6 socket takes no IPv4 clients: bind IPv4 then.
        if (v6 && options.LoopbackOnly)
            continue;
        // Cleared so that an older errno is not taken for this failure. If MHD fails without
        // setting it, EADDRINUSE stands in and ends the loop too.
        errno = 0;
        // The daemon's limit is the remote limit plus the reserve, 128 + 32 = 160 by default.
        // AcceptPolicy holds remote peers to 128, which leaves 32 for loopback. Each callback gets
        // this server as its cls.
        d = MHD_start_daemon(base | (v6 ? MHD_USE_DUAL_STACK : 0), port, AcceptPolicy, this, Access, this,
                             MHD_OPTION_SOCK_ADDR,
                             v6 ? reinterpret_cast<struct sockaddr *>(&a6) : reinterpret_cast<struct sockaddr *>(&a4),
                             MHD_OPTION_URI_LOG_CALLBACK, UriLog, this,
                             MHD_OPTION_UNESCAPE_CALLBACK, IdentityUnescape, this,
                             MHD_OPTION_NOTIFY_COMPLETED, Completed, this,
                             MHD_OPTION_NOTIFY_CONNECTION, ConnectionNotify, this,
                             MHD_OPTION_CONNECTION_LIMIT,
                             static_cast<unsigned>(options.ConnectionLimit + options.LoopbackReserve),
                             MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(32 * 1024),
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
        // No daemon was started, so no callback can be using the watch.
        delete m_Watch;
        m_Watch = nullptr;
        if (err)
            *err = lastErr;
        return false;
    }
    m_Daemon = d;
    try {
        m_Watch->Thread = std::thread([w = m_Watch] { w->Run(); });
    } catch (...) {
        // Without the watch the limits still hold; only deadlines do not.
    }
    // With port 0 the system picks the port, and MHD reports which one it was.
    const union MHD_DaemonInfo *info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
    m_Port = info ? info->port : port;
    return true;
}

void PlatHttpServer::Stop()
{
    if (!m_Daemon)
        return;
    // Returns only after the connection threads have ended, so their closing callbacks still find
    // m_Watch.
    MHD_stop_daemon(static_cast<struct MHD_Daemon *>(m_Daemon));
    m_Daemon = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_Watch->Lock);
        // Set under the lock, so Run either is waiting and gets the notify or sees Stop at its
        // next check.
        m_Watch->Stop = true;
    }
    m_Watch->Wake.notify_all();
    // Not joinable when Start could not create the thread.
    if (m_Watch->Thread.joinable())
        m_Watch->Thread.join();
    delete m_Watch;
    m_Watch = nullptr;
}

std::uint64_t PlatHttpServer::GetDeadlineCount() const
{
    // Stop deletes the watch together with its count, so a stopped server gives 0.
    if (!m_Watch)
        return 0;
    std::lock_guard<std::mutex> hold(m_Watch->Lock);
    return m_Watch->Ended;
}

bool PlatHttpIsPlainName(const char *name)
{
    // Refusing a leading dot rules out "." and "..", and the character set below rules out "/". So
    // "log-1.txt" passes, while "../x" and "a/b" do not.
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
    // A name of 255 characters passes, one of 256 does not.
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
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; such a file is then
    // turned away by the type check.
    int f = ::openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // Saved at once, because close may change errno.
    e = errno;
    ::close(dfd);
    if (f < 0) {
        if (err)
            *err = e;
        return false;
    }
    // The type is taken from the open descriptor, not by name again, so it belongs to the very
    // file that will be read.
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
    // Growing *data may throw; the catch closes fd and reports ENOMEM.
    try {
        data->clear();
        data->reserve(size);
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof(buf));
            if (n < 0) {
                // A signal interrupted the read before any data came, so it is simply repeated.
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
            // Checked again because the file may grow after it was opened. With maxBytes 100,000
            // and a file now 140,000 bytes long, full reads reach 65,536 and then 131,072, which
            // ends in EFBIG. On failure *data may hold the part read so far.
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

bool PlatHttpIsOwnFile(int fd)
{
    struct stat st;
    // A negative descriptor or a failed fstat counts as not owned.
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

void PlatHttpCloseFile(int fd)
{
    // Accepts -1, so a descriptor that was never opened can be passed.
    if (fd >= 0)
        ::close(fd);
}
