#pragma once
// HTTP server core on libmicrohttpd: the only code that calls it.
//
// One thread per connection (a handler may block for a long time, e.g. while
// it waits on the task manager), a connection limit, an idle time-out and a
// dual-stack listener (IPv4 only when the system has no IPv6). For every
// complete request the handler is called on the connection's thread with the
// parsed request; it fills the reply, which the core sends. Handlers run
// concurrently on different connections.
//
// The request target reaches the handler exactly as the client sent it (no
// percent-decoding). urlencoded and multipart/form-data bodies are decoded
// by the core into fields and parts; a body above the cap is refused with
// 413 before the handler runs. Every reply carries Referrer-Policy:
// no-referrer, X-Content-Type-Options: nosniff and Cache-Control: no-store.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PlatHttpField {
    std::string Name;
    std::string Value;
};

// One part of a multipart body, in the order sent.
struct PlatHttpPart {
    std::string Name;         // the part's form field name
    std::string FileName;     // empty when the part is no file
    std::string ContentType;  // the part's own content type, may be empty
    std::string Data;         // the bytes of the part
};

struct PlatHttpRequest {
    std::string Method;       // "GET", "POST", ...
    std::string Target;       // raw request target, as sent
    std::string Host;         // request headers ("" when absent)
    std::string UserAgent;
    std::string Referer;
    std::string ContentType;
    std::string Origin;
    bool HasOrigin = false;
    std::string FetchSite;    // Sec-Fetch-Site ("" when absent)
    std::uint64_t ContentLength = 0;  // bytes of body received
    std::string ClientAddress;        // numeric address of the peer
    bool ClientLoopback = false;      // peer is 127.0.0.0/8 or ::1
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

struct PlatHttpOptions {
    std::uint32_t ConnectionLimit = 128;
    std::uint32_t IdleTimeoutSec = 60;
    std::uint64_t BodyCap = 64u << 20;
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

    // ---- for the callbacks ----
    PlatHttpHandler Handler() const { return m_Handler; }
    void *Context() const { return m_Context; }
    const PlatHttpOptions &Options() const { return m_Options; }
    std::atomic<std::uint32_t> m_Connections{0};

private:
    void *m_Daemon = nullptr;
    PlatHttpHandler m_Handler = nullptr;
    void *m_Context = nullptr;
    PlatHttpOptions m_Options;
    std::uint16_t m_Port = 0;
};

// Appends the fields of an application/x-www-form-urlencoded body in the
// order sent: '+' and %XX decoded, a field with an empty value (or no '=')
// kept with an empty value, empty pieces between '&' skipped.
void PlatHttpParseForm(const std::string &body, std::vector<PlatHttpField> *fields);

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
// Closes a descriptor from PlatHttpOpenFile.
void PlatHttpCloseFile(int fd);
