#pragma once
// HTTP server core on libmicrohttpd: the only code that calls it.
//
// One thread per connection (a handler may block for a long time, e.g. while
// it waits on the task manager) and a dual-stack listener (IPv4 only when
// the system has no IPv6). For every complete request the handler is called
// on the connection's thread with the parsed request; it fills the reply,
// which the core sends. Handlers run concurrently on different connections.
//
// What a client can hold is bounded: connections in all and per address
// (loopback peers have room of their own, so a remote peer cannot lock the
// local administrator out), a deadline for each request header and for each
// body (each byte does not restart them), and the body itself: when the
// header is in, the admit callback sees the request (no body yet) and names
// what its body may be (PlatHttpBodyLimit) or refuses it with a status; a
// body over its limit is refused with 413 and what was kept of it is freed.
//
// The request target reaches the handler exactly as the client sent it (no
// percent-decoding). urlencoded and multipart/form-data bodies are decoded
// by the core (PlatHttpBodyDecoder) into fields and parts. Every reply
// carries Referrer-Policy: same-origin (so a browser names our own pages'
// origin on their form posts), X-Content-Type-Options: nosniff,
// Cache-Control: no-store, X-Frame-Options: DENY and
// Content-Security-Policy: frame-ancestors 'none' (with sandbox when the
// reply asks for it).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PlatHttpBody.h"

struct PlatHttpRequest {
    std::string Method;       // "GET", "POST", ...
    std::string Target;       // raw request target, as sent
    std::string Host;         // request headers ("" when absent; the first Host)
    std::uint32_t HostCount = 0;  // Host header fields sent
    std::string UserAgent;
    std::string Referer;
    std::string ContentType;
    std::string Origin;
    bool HasOrigin = false;
    std::string FetchSite;    // Sec-Fetch-Site ("" when absent)
    std::uint64_t ContentLength = 0;  // bytes of body received
    std::string ClientAddress;        // numeric address of the peer (IPv4 as such)
    bool ClientLoopback = false;      // peer is 127.0.0.0/8 or ::1
    // The user id of the peer's process for a request from a loopback peer
    // (from the kernel's socket table); -1 otherwise or when unknown.
    long PeerUid = -1;
    // Form fields of a urlencoded or multipart body (decoded, in order sent;
    // file parts are not among them).
    std::vector<PlatHttpField> Fields;
    // Every part of a multipart body, in order (plain fields included).
    std::vector<PlatHttpPart> Parts;
    // Body of any other content type, unchanged.
    std::string Body;
};

struct PlatHttpReply {
    unsigned Status = 200;
    std::string ContentType;   // "" sends none
    std::string Disposition;   // Content-Disposition, "" sends none
    std::string Location;      // sent as given (relative addresses stay so)
    std::string Body;
    bool Sandbox = false;      // Content-Security-Policy: sandbox (stored files shown inline)
    // A file reply: the core sends FileSize bytes from this descriptor and
    // closes it (also when the reply cannot be sent).
    int FileFd = -1;
    std::uint64_t FileSize = 0;
};

typedef void (*PlatHttpHandler)(void *context, const PlatHttpRequest &request, PlatHttpReply &reply);
// Called when a request's header is in, before any of its body is read;
// request has no fields, parts or body yet. Gives 0 to go on with *limit
// (preset to the defaults) for the body, or the status to refuse with.
typedef unsigned (*PlatHttpAdmit)(void *context, const PlatHttpRequest &request, PlatHttpBodyLimit *limit);

struct PlatHttpOptions {
    // Connections of remote peers in all, and from one address.
    std::uint32_t ConnectionLimit = 128;
    std::uint32_t PerAddressLimit = 16;
    // Further connections only loopback peers may take.
    std::uint32_t LoopbackReserve = 32;
    std::uint32_t IdleTimeoutSec = 60;
    // From the connection (or the end of its last request) to the end of
    // the next request header.
    std::uint32_t HeaderDeadlineSec = 10;
    PlatHttpAdmit Admit = nullptr;  // null: every request with the default limit
    bool LoopbackOnly = false;  // tests and benchmarks
};

class PlatHttpServer {
public:
    PlatHttpServer() = default;
    // Stops the server when running.
    ~PlatHttpServer();
    PlatHttpServer(const PlatHttpServer &) = delete;
    PlatHttpServer &operator=(const PlatHttpServer &) = delete;

    // Listens on port (0 takes a free one, see GetPort) and serves with
    // handler(context, ...). false with *err (errno) when the port cannot be
    // bound or the server is already running.
    bool Start(std::uint16_t port, const PlatHttpOptions &options, PlatHttpHandler handler,
               void *context, int *err);
    // Stops listening, ends the connections and waits for running handlers
    // to return. Safe to call when not running.
    void Stop();
    bool IsRunning() const { return m_Daemon != nullptr; }
    std::uint16_t GetPort() const { return m_Port; }
    // Connections open right now.
    std::uint32_t GetConnectionCount() const { return m_Connections.load(); }
    // Connections ended for a missed header or body deadline, since Start.
    std::uint64_t GetDeadlineCount() const;

    // ---- for the callbacks ----
    PlatHttpHandler Handler() const { return m_Handler; }
    void *Context() const { return m_Context; }
    const PlatHttpOptions &Options() const { return m_Options; }
    std::atomic<std::uint32_t> m_Connections{0};
    struct Watch;
    Watch *GetWatch() const { return m_Watch; }

private:
    void *m_Daemon = nullptr;
    Watch *m_Watch = nullptr;
    PlatHttpHandler m_Handler = nullptr;
    void *m_Context = nullptr;
    PlatHttpOptions m_Options;
    std::uint16_t m_Port = 0;
};

// Opens the plain file name inside directory dir for a download: name must
// be a single component of letters, digits, '.', '_' and '-' not starting
// with '.'; the file is opened with O_NOFOLLOW relative to the directory and
// must be a regular file. true with *fd (the caller closes it) and *size;
// false with *err (ENOENT for a missing file, EINVAL for a refused name,
// ELOOP for a link, EISDIR/EACCES for anything but a regular file).
bool PlatHttpOpenFile(const char *dir, const char *name, int *fd, std::uint64_t *size, int *err);
// Reads the whole file as PlatHttpOpenFile opens it; at most maxBytes.
bool PlatHttpReadFile(const char *dir, const char *name, std::string *data, std::uint64_t maxBytes,
                      int *err);
// 1 when name passes the plain-name rule of PlatHttpOpenFile.
bool PlatHttpIsPlainName(const char *name);
// 1 when the open file fd belongs to this process's effective user (a file
// the server wrote, not one of the system's).
bool PlatHttpIsOwnFile(int fd);
// Closes a descriptor from PlatHttpOpenFile.
void PlatHttpCloseFile(int fd);
