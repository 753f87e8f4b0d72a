/*
 * Builds a mail from plain fields and hands it to libcurl, which is loaded at run time through a
 * table of function pointers. A send, a connection test and a NOOP session share the same path:
 * create a session object, apply the common server settings, add what the operation needs, run it
 * and turn a failure into text. The session object owns the libcurl handles and lists, so an early
 * return frees them too. The function table is the only state shared between calls.
 */
#include "platform/PlatSmtp.h"

// The type-checking macros would shadow the table's members of the same names.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <cstdio>
#include <cstring>

#include "platform/PlatCrypto.h"
#include "platform/PlatLibrary.h"
#include "platform/PlatTime.h"

namespace {

// A line break inside a value would start a new header line or SMTP command, so "x\r\nBcc: y"
// becomes the single line "xBcc: y".
std::string NoCrLf(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

// "Name <a@b>" or "a@b" -> "<a@b>" for the envelope.
std::string Envelope(const std::string &addr)
{
    std::string a = NoCrLf(addr);
    std::size_t lt = a.find('<');
    std::size_t gt = a.rfind('>');
    if (lt != std::string::npos && gt != std::string::npos && gt > lt)
        return a.substr(lt, gt - lt + 1);
    // Trim spaces.
    std::size_t b = a.find_first_not_of(" \t");
    // Both searches fail together on a blank address, which then becomes "<>"; b is tested before
    // either position is used.
    std::size_t e = a.find_last_not_of(" \t");
    a = b == std::string::npos ? std::string() : a.substr(b, e - b + 1);
    return "<" + a + ">";
}

// Domain of an envelope address "<a@b>" for the message id.
std::string HostPart(const std::string &envelope)
{
    // "<a@b>" leaves "b>" after the last '@' and then "b". An address without '@', or with nothing
    // after it, gets the fixed name so that the message id still has a right-hand side.
    std::size_t at = envelope.rfind('@');
    std::string host = at == std::string::npos ? "cobalith" : envelope.substr(at + 1);
    if (!host.empty() && host.back() == '>')
        host.pop_back();
    return host.empty() ? "cobalith" : host;
}

// "/tmp/a.pdf" gives "a.pdf"; a path without a slash is returned whole.
std::string BaseName(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The names come from fixed English tables because mail dates must not follow the process's
// locale. The time is UTC, which is why the offset is a constant +0000.
std::string DateHeader()
{
    PlatBrokenTime t;
    PlatTicksToUtc(PlatNowTicks(), &t);
    static const char *kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    // Month counts from 1: January gives (1 + 11) % 12 = 0, December gives 23 % 12 = 11.
    std::snprintf(buf, sizeof buf, "Date: %s, %02d %s %04d %02d:%02d:%02d +0000", kDays[t.WeekDay % 7], t.Day,
                  kMonths[(t.Month + 11) % 12], t.Year, t.Hour, t.Minute, t.Second);
    return buf;
}

// libcurl is opened with the first mail: most runs of a program send none.
#define CBL_CURL_FUNCTIONS(X) \
    X(curl_easy_cleanup) X(curl_easy_getinfo) X(curl_easy_init) X(curl_easy_perform) \
    X(curl_easy_setopt) X(curl_easy_strerror) X(curl_mime_addpart) X(curl_mime_data) \
    X(curl_mime_encoder) X(curl_mime_filedata) X(curl_mime_filename) X(curl_mime_free) \
    X(curl_mime_init) X(curl_mime_type) X(curl_slist_append) X(curl_slist_free_all)

// The function pointers may be called only when Ok is true; with Ok false some of them may be
// unbound.
struct CurlApi {
    PLAT_LIBRARY_MEMBERS(CBL_CURL_FUNCTIONS)
    bool Ok = false;
};

const CurlApi &Curl()
{
    // A local static is initialised once even when several threads arrive together. A failed load
    // is kept as well, so later calls do not try again.
    static const CurlApi api = [] {
        CurlApi a;
        const char *so = CBL_SONAME_CURL;
        const bool ok = PLAT_LIBRARY_BIND(CBL_CURL_FUNCTIONS, a, so);
        decltype(&::curl_global_init) init = nullptr;
        // The order matters: init is called only after the whole table and init itself were bound.
        a.Ok = ok && PlatBindFunction(init, so, "curl_global_init") && init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        return a;
    }();
    return api;
}

// Owns one libcurl session with its lists and MIME tree. C stays null when the library or the
// session is not available, and callers test it before anything else.
struct Easy {
    CURL *C = Curl().Ok ? Curl().curl_easy_init() : nullptr;
    curl_slist *Rcpt = nullptr;
    curl_slist *Headers = nullptr;
    curl_mime *Mime = nullptr;
    ~Easy()
    {
        // Without the library nothing was created, and the free functions must not be called
        // through the table.
        if (!Curl().Ok)
            return;
        Curl().curl_slist_free_all(Rcpt);
        Curl().curl_slist_free_all(Headers);
        // The MIME tree was created for this session, so it goes before the handle. The free calls
        // for the lists and the tree accept null, which covers a session abandoned early.
        Curl().curl_mime_free(Mime);
        if (C)
            Curl().curl_easy_cleanup(C);
    }
};

void SetCommon(Easy &e, const PlatSmtpServer &server)
{
    std::string scheme = server.Mode == PLAT_SMTP_SMTPS ? "smtps://" : "smtp://";
    std::string host = NoCrLf(server.Host);
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    std::string url = scheme + host + ":" + std::to_string(server.Port);
    // libcurl copies string options, so the local strings here may end with the function. Lists
    // are not copied and have to outlive the transfer.
    Curl().curl_easy_setopt(e.C, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, which would not work with several
    // threads.
    Curl().curl_easy_setopt(e.C, CURLOPT_NOSIGNAL, 1L);
    Curl().curl_easy_setopt(e.C, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(server.ConnectTimeoutMs));
    Curl().curl_easy_setopt(e.C, CURLOPT_TIMEOUT_MS, static_cast<long>(server.TotalTimeoutMs));
    Curl().curl_easy_setopt(e.C, CURLOPT_SSL_VERIFYPEER, 1L);
    Curl().curl_easy_setopt(e.C, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!server.CaFile.empty())
        Curl().curl_easy_setopt(e.C, CURLOPT_CAINFO, server.CaFile.c_str());
    // CURLUSESSL_ALL fails the session when STARTTLS is not available, while CURLUSESSL_TRY goes
    // on unencrypted. The smtps scheme needs neither.
    if (server.Mode == PLAT_SMTP_STARTTLS)
        Curl().curl_easy_setopt(e.C, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    else if (server.Mode == PLAT_SMTP_PLAIN_TRY_TLS)
        Curl().curl_easy_setopt(e.C, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    Curl().curl_easy_setopt(e.C, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    if (!server.User.empty()) {
        Curl().curl_easy_setopt(e.C, CURLOPT_USERNAME, server.User.c_str());
        Curl().curl_easy_setopt(e.C, CURLOPT_PASSWORD, server.Password.c_str());
    }
}

} // namespace

bool PlatSmtpSend(const PlatSmtpServer &server, const PlatMailMessage &msg, std::string &error)
{
    error.clear();
    if (server.Host.empty()) {
        error = "No SMTP server";
        return false;
    }
    if (msg.To.empty()) {
        error = "No recipient";
        return false;
    }
    Easy e;
    if (!e.C) {
        error = "Cannot create mail session";
        return false;
    }
    SetCommon(e, server);
    std::string from = Envelope(msg.From);
    Curl().curl_easy_setopt(e.C, CURLOPT_MAIL_FROM, from.c_str());
    std::string toHeader;
    // Each recipient is used twice: "Name <a@b>" goes to the envelope as "<a@b>" and to the To
    // header in full. The list copies its strings, so temporaries are fine.
    for (const auto &to : msg.To) {
        e.Rcpt = Curl().curl_slist_append(e.Rcpt, Envelope(to).c_str());
        if (!toHeader.empty())
            toHeader += ", ";
        toHeader += NoCrLf(to);
    }
    Curl().curl_easy_setopt(e.C, CURLOPT_MAIL_RCPT, e.Rcpt);

    e.Headers = Curl().curl_slist_append(e.Headers, DateHeader().c_str());
    unsigned char id[12];
    // Without random bytes the message goes out with no Message-ID instead of a predictable one.
    // Twelve bytes give 24 hex digits.
    if (PlatRandomBytes(id, sizeof id))
        e.Headers = Curl().curl_slist_append(e.Headers,
                                      ("Message-ID: <" + PlatHexLower(id, sizeof id) + "@" + HostPart(from) + ">").c_str());
    e.Headers = Curl().curl_slist_append(e.Headers, ("From: " + NoCrLf(msg.From)).c_str());
    e.Headers = Curl().curl_slist_append(e.Headers, ("To: " + toHeader).c_str());
    e.Headers = Curl().curl_slist_append(e.Headers, ("Subject: " + NoCrLf(msg.Subject)).c_str());
    // For a MIME mail libcurl takes the top-level message headers from this list.
    Curl().curl_easy_setopt(e.C, CURLOPT_HTTPHEADER, e.Headers);

    e.Mime = Curl().curl_mime_init(e.C);
    curl_mimepart *body = Curl().curl_mime_addpart(e.Mime);
    // The size is passed explicitly, so a zero byte does not cut the body short.
    Curl().curl_mime_data(body, msg.Body.data(), msg.Body.size());
    Curl().curl_mime_type(body, msg.Html ? "text/html; charset=UTF-8" : "text/plain; charset=UTF-8");
    Curl().curl_mime_encoder(body, "quoted-printable");
    for (const auto &a : msg.Attachments) {
        curl_mimepart *part = Curl().curl_mime_addpart(e.Mime);
        // An unreadable file is reported here, before the server is contacted.
        if (Curl().curl_mime_filedata(part, a.Path.c_str()) != CURLE_OK) {
            error = "Cannot read attachment " + a.Path;
            return false;
        }
        std::string name = NoCrLf(a.Name.empty() ? BaseName(a.Path) : a.Name);
        // The name is sent inside quotes, so a quote or backslash is replaced: a"b.txt becomes
        // a_b.txt.
        for (char &c : name)
            if (c == '"' || c == '\\')
                c = '_';
        // Must follow curl_mime_filedata, which itself sets a file name taken from the path.
        Curl().curl_mime_filename(part, name.c_str());
        Curl().curl_mime_type(part, a.MimeType.empty() ? "application/octet-stream" : NoCrLf(a.MimeType).c_str());
        Curl().curl_mime_encoder(part, "base64");
    }
    Curl().curl_easy_setopt(e.C, CURLOPT_MIMEPOST, e.Mime);

    char detail[CURL_ERROR_SIZE] = "";
    Curl().curl_easy_setopt(e.C, CURLOPT_ERRORBUFFER, detail);
    CURLcode rc = Curl().curl_easy_perform(e.C);
    if (rc != CURLE_OK) {
        // libcurl fills the buffer only when it has a more exact reason; an empty one falls back
        // to the general text for the code.
        error = detail[0] ? detail : Curl().curl_easy_strerror(rc);
        return false;
    }
    return true;
}

bool PlatSmtpProbe(const PlatSmtpServer &server, std::string &error)
{
    error.clear();
    Easy e;
    if (!e.C) {
        error = "Cannot create mail session";
        return false;
    }
    SetCommon(e, server);
    // Ends the transfer once the connection is set up, so no mail command follows.
    Curl().curl_easy_setopt(e.C, CURLOPT_CONNECT_ONLY, 1L);
    char detail[CURL_ERROR_SIZE] = "";
    Curl().curl_easy_setopt(e.C, CURLOPT_ERRORBUFFER, detail);
    CURLcode rc = Curl().curl_easy_perform(e.C);
    if (rc != CURLE_OK) {
        error = detail[0] ? detail : Curl().curl_easy_strerror(rc);
        return false;
    }
    return true;
}

namespace {
// Claims the whole block as consumed, since a smaller count would make libcurl abort. Without a
// callback the reply would go to standard output.
size_t DiscardReply(char *, size_t size, size_t count, void *)
{
    return size * count;
}
} // namespace

bool PlatSmtpNoop(const PlatSmtpServer &server, std::string &error)
{
    error.clear();
    if (server.Host.empty()) {
        error = "No SMTP server";
        return false;
    }
    Easy e;
    if (!e.C) {
        error = "Cannot create mail session";
        return false;
    }
    SetCommon(e, server);
    // Without an upload or recipients libcurl runs a single command; NOOP
    // asks the server for nothing and no message is ever sent.
    Curl().curl_easy_setopt(e.C, CURLOPT_CUSTOMREQUEST, "NOOP");
    Curl().curl_easy_setopt(e.C, CURLOPT_WRITEFUNCTION, DiscardReply);
    char detail[CURL_ERROR_SIZE] = "";
    Curl().curl_easy_setopt(e.C, CURLOPT_ERRORBUFFER, detail);
    CURLcode rc = Curl().curl_easy_perform(e.C);
    if (rc != CURLE_OK) {
        error = detail[0] ? detail : Curl().curl_easy_strerror(rc);
        return false;
    }
    // Starting at 0 makes a missing reply code count as a refusal; a reply of 250 passes, 502 does
    // not.
    long code = 0;
    Curl().curl_easy_getinfo(e.C, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code >= 300) {
        error = "The SMTP server refused NOOP (" + std::to_string(code) + ")";
        return false;
    }
    return true;
}
