/*
 * Turns a request body that arrives in pieces into fields, parts or raw bytes while holding it to
 * the caller's limits. The constructor picks the kind from the content type. Feed then collects
 * raw and urlencoded bodies in Body, or hands multipart bytes to Run, a state machine that finds
 * the delimiters in m_Buf and drives StartPart, Emit and EndPart for each part. Finish must come
 * last: it decodes a urlencoded body, demands the closing boundary of a multipart one and checks
 * names and values for NULs. Failures met by Feed and Finish go through Fail, which makes the
 * result stick.
 */
#include "platform/PlatHttpBody.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace {

// A part's header block larger than this is no form a browser sends.
const std::size_t kMaxPartHeaders = 8u << 10;

int HexValue(char c)
{
    // Gives 0 to 15 for a hex digit of either case ('c' gives 12) and -1 for other characters,
    // which FormDecode uses to tell a real escape from a stray '%'.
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
    // Decoding never makes the text longer, so n bytes are enough. "a%2Fb+c" becomes "a/b c": 2 *
    // 16 + 15 is 47, the code of '/'.
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] == '+') {
            // The length test keeps both digits inside the n bytes given. A '%' without two hex
            // digits after it, as in "50%" or "%zz", is no error and stays as it is.
            out += ' ';
        } else if (p[i] == '%' && i + 2 < n && HexValue(p[i + 1]) >= 0 && HexValue(p[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(p[i + 1]) * 16 + HexValue(p[i + 2]));
            i += 2;
        } else {
            out += p[i];
        }
    }
    return out;
}

bool StartsWithNoCase(const std::string &s, const char *prefix)
{
    std::size_t n = std::strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

std::string Trim(const std::string &s)
{
    // Only blanks and tabs are cut. Text made of nothing else gives an empty string.
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    std::size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The value of parameter key in a header value such as
// `form-data; name="a"; filename="b"` (quotes removed, \" kept as ");
// false when absent.
bool HeaderParam(const std::string &value, const char *key, std::string *out)
{
    // What stands before the first ';' is the main value and is skipped. Each round reads one
    // name=value pair, and *out is written only on a match, so a caller's string is unchanged when
    // the key is absent.
    std::size_t i = value.find(';');
    std::size_t klen = std::strlen(key);
    while (i != std::string::npos && i < value.size()) {
        ++i;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
            ++i;
        std::size_t eq = value.find('=', i);
        if (eq == std::string::npos)
            return false;
        std::string name = Trim(value.substr(i, eq - i));
        std::size_t j = eq + 1;
        std::string v;
        if (j < value.size() && value[j] == '"') {
            ++j;
            while (j < value.size() && value[j] != '"') {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value.
                if (value[j] == '\\' && j + 1 < value.size())
                    ++j;
                v += value[j++];
            }
            if (j < value.size())
                ++j;
        } else {
            while (j < value.size() && value[j] != ';')
                v += value[j++];
            v = Trim(v);
        }
        if (name.size() == klen && strncasecmp(name.c_str(), key, klen) == 0) {
            *out = v;
            return true;
        }
        // The search resumes after the value just read, so a ';' inside quotes does not split it:
        // in `form-data; name="a;b"; filename="c"` the name is a;b and the next pair is filename.
        i = value.find(';', j);
    }
    return false;
}

bool HasNul(const std::string &s)
{
    return s.find('\0') != std::string::npos;
}

} // namespace

bool PlatHttpParseForm(const std::string &body, std::vector<PlatHttpField> *fields, std::uint32_t maxFields)
{
    std::uint32_t count = 0;
    std::size_t start = 0;
    // A body ending in '&' or an empty body makes one more round with an empty piece, which is
    // skipped; start then passes the size and the loop ends.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        if (end > start) {
            // Only pieces that are not empty count: "a=1&&b" holds two fields. With maxFields 2 a
            // third piece gives false, and the first two stay in *fields.
            if (count++ >= maxFields)
                return false;
            std::size_t eq = body.find('=', start);
            // The '=' found may belong to a later field. In "b&c=2" the first piece ends at 1 and
            // the '=' is at 3, so the whole piece is taken as the name.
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
    return true;
}

PlatHttpBodyDecoder::PlatHttpBodyDecoder(const std::string &contentType, const PlatHttpBodyLimit &limit)
    : m_Limit(limit)
{
    // Only the start of the type is compared, so parameters such as a charset may follow. Types
    // that match neither prefix stay RAW.
    if (StartsWithNoCase(contentType, "application/x-www-form-urlencoded")) {
        m_Kind = FORM;
    } else if (StartsWithNoCase(contentType, "multipart/form-data")) {
        m_Kind = MULTIPART;
        std::string boundary;
        // A constructor returns no result, so a missing, empty or overlong boundary is noted in
        // m_Failed and the first Feed or Finish reports it.
        if (!HeaderParam(contentType, "boundary", &boundary) || boundary.empty() || boundary.size() > 200)
            m_Failed = BAD;
        m_Delimiter = "\r\n--" + boundary;
        // The first delimiter has no line break before it: lend it one.
        m_Buf = "\r\n";
    }
}

PlatHttpBodyDecoder::~PlatHttpBodyDecoder()
{
    // The descriptor is still open here when the body stopped or failed in the middle of a file
    // part.
    if (m_FileFd >= 0)
        ::close(m_FileFd);
    // Parts is the only record of the files made, so an entry taken out of it leaves its file on
    // disk. A path from it must not be relied on once the decoder is gone.
    for (const PlatHttpPart &p : Parts)
        if (!p.FilePath.empty())
            ::unlink(p.FilePath.c_str());
}

PlatHttpBodyDecoder::Result PlatHttpBodyDecoder::Fail(Result r)
{
    m_Failed = r;
    // What was kept goes at once: a refused body holds no memory.
    std::string().swap(m_Buf);
    // Swapping with an empty string gives up the buffer itself; clear() may keep the capacity.
    std::string().swap(Body);
    Fields.clear();
    Fields.shrink_to_fit();
    // The parts themselves stay, without their data, because the destructor needs each FilePath to
    // remove the files.
    for (PlatHttpPart &p : Parts)
        std::string().swap(p.Data);
    return r;
}

bool PlatHttpBodyDecoder::CountMemory(std::size_t n)
{
    // The sum only grows, and it includes the bytes that went over the limit. Callers must turn
    // false into Fail(TOO_BIG).
    m_Memory += n;
    return m_Memory <= m_Limit.MaxMemoryBytes;
}

PlatHttpBodyDecoder::Result PlatHttpBodyDecoder::Feed(const char *data, std::size_t n)
{
    if (m_Failed != OK)
        return m_Failed;
    // Counted before the bytes are looked at, so a preamble, part headers and file data all use up
    // MaxBytes. A body of exactly MaxBytes passes.
    m_Seen += n;
    if (m_Seen > m_Limit.MaxBytes)
        return Fail(TOO_BIG);
    try {
        if (m_Kind != MULTIPART) {
            if (!CountMemory(n))
                return Fail(TOO_BIG);
            Body.append(data, n);
            // Fields are told by their separators before they are decoded.
            if (m_Kind == FORM) {
                // A coarse early stop, since n separators can divide n + 1 fields. With MaxFields
                // 32 the 33rd '&' is refused here, while 33 fields joined by 32 separators are
                // refused by PlatHttpParseForm in Finish.
                for (std::size_t i = 0; i < n; ++i)
                    m_Amps += data[i] == '&';
                if (m_Amps > m_Limit.MaxFields)
                    return Fail(TOO_BIG);
            }
            return OK;
        }
        m_Buf.append(data, n);
        return Run();
    } catch (...) {
        // Running out of memory is reported like a body over its limit, so no exception reaches
        // the caller.
        return Fail(TOO_BIG);
    }
}

PlatHttpBodyDecoder::Result PlatHttpBodyDecoder::Run()
{
    // A state either uses up input and moves on, or returns OK to wait for the next Feed. One call
    // can therefore work through several parts, and the result does not wait for the body's end.
    for (;;) {
        switch (m_State) {
        case PREAMBLE: {
            std::size_t at = m_Buf.find(m_Delimiter);
            if (at == std::string::npos) {
                // Everything but the last size - 1 bytes is dropped, as those may begin a
                // delimiter that the next Feed completes. With boundary "XY" the delimiter has 6
                // bytes, so 5 are kept.
                if (m_Buf.size() >= m_Delimiter.size())
                    m_Buf.erase(0, m_Buf.size() - m_Delimiter.size() + 1);
                return OK;
            }
            m_Buf.erase(0, at + m_Delimiter.size());
            m_State = AFTER_BOUNDARY;
            break;
        }
        case AFTER_BOUNDARY: {
            // Two bytes are needed to tell the closing "--" from the start of another part.
            if (m_Buf.size() < 2)
                return OK;
            if (m_Buf.compare(0, 2, "--") == 0) {
                m_State = DONE;
                m_Buf.clear();
                return OK;
            }
            // Transport padding may stand before the line break.
            std::size_t eol = m_Buf.find("\r\n");
            if (eol == std::string::npos) {
                if (m_Buf.find_first_not_of(" \t") != std::string::npos || m_Buf.size() > 256)
                    return Fail(BAD);
                return OK;
            }
            if (m_Buf.find_first_not_of(" \t") < eol)
                return Fail(BAD);
            m_Buf.erase(0, eol + 2);
            m_State = HEADERS;
            break;
        }
        case HEADERS: {
            std::size_t end = m_Buf.find("\r\n\r\n");
            // A part without headers starts at once with its data.
            if (m_Buf.compare(0, 2, "\r\n") == 0)
                end = 0;
            if (end == std::string::npos) {
                // The limit is tested twice: here while the end of the block has not come, and
                // below when an overlong block arrives complete in one Feed.
                if (m_Buf.size() > kMaxPartHeaders)
                    return Fail(BAD);
                return OK;
            }
            if (end > kMaxPartHeaders)
                return Fail(BAD);
            std::string headers = m_Buf.substr(0, end);
            // An empty block is ended by its single line break, any other by the blank line's four
            // bytes. A line break that belongs to the data stays in m_Buf.
            m_Buf.erase(0, end == 0 ? 2 : end + 4);
            // StartPart sets m_Failed itself when a limit is hit; a plain false means a malformed
            // header or a file that could not be made, and becomes BAD.
            if (!StartPart(headers))
                return m_Failed != OK ? m_Failed : Fail(BAD);
            m_State = DATA;
            break;
        }
        case DATA: {
            std::size_t at = m_Buf.find(m_Delimiter);
            if (at == std::string::npos) {
                // Keep what may be the start of the delimiter.
                std::size_t keep = m_Delimiter.size() - 1;
                if (m_Buf.size() > keep) {
                    // Bytes that can no longer belong to a delimiter are passed on at once, so a
                    // large part never has to fit in m_Buf. With a 6-byte delimiter and 100 bytes
                    // buffered, 95 go out and 5 stay.
                    std::size_t out = m_Buf.size() - keep;
                    if (!Emit(m_Buf.data(), out))
                        return m_Failed;
                    m_Buf.erase(0, out);
                }
                return OK;
            }
            if (!Emit(m_Buf.data(), at))
                return m_Failed;
            // The delimiter begins with the line break before the boundary, so that line break is
            // not part of the data.
            m_Buf.erase(0, at + m_Delimiter.size());
            EndPart();
            m_State = AFTER_BOUNDARY;
            break;
        }
        case DONE:
            // Bytes after the closing boundary are dropped, though Feed still counts them towards
            // MaxBytes.
            m_Buf.clear();
            return OK;
        }
    }
}

bool PlatHttpBodyDecoder::StartPart(const std::string &headers)
{
    if (Parts.size() >= m_Limit.MaxFields) {
        Fail(TOO_BIG);
        return false;
    }
    PlatHttpPart part;
    bool haveDisposition = false;
    std::size_t pos = 0;
    while (pos <= headers.size()) {
        std::size_t eol = headers.find("\r\n", pos);
        if (eol == std::string::npos)
            eol = headers.size();
        std::string line = headers.substr(pos, eol - pos);
        pos = eol + 2;
        std::size_t colon = line.find(':');
        // Lines without a colon are passed over, as are headers other than the two read below.
        if (colon == std::string::npos)
            continue;
        std::string name = Trim(line.substr(0, colon));
        std::string value = Trim(line.substr(colon + 1));
        if (strcasecmp(name.c_str(), "Content-Disposition") == 0) {
            if (!StartsWithNoCase(value, "form-data"))
                return false;
            if (!HeaderParam(value, "name", &part.Name))
                return false;
            // The result may be ignored: without the parameter FileName stays empty. An empty
            // filename="" has the same effect, and the part is then treated as a plain field.
            HeaderParam(value, "filename", &part.FileName);
            haveDisposition = true;
        } else if (strcasecmp(name.c_str(), "Content-Type") == 0) {
            part.ContentType = value;
        }
    }
    if (!haveDisposition)
        return false;
    if (!CountMemory(part.Name.size() + part.FileName.size() + part.ContentType.size())) {
        Fail(TOO_BIG);
        return false;
    }
    // Without a directory a file part is kept in memory in its Data, under the memory limit, and
    // gets no entry in Fields.
    m_InFile = !part.FileName.empty() && !m_Limit.FileDir.empty();
    if (m_InFile) {
        std::string templ = m_Limit.FileDir + "/upload-XXXXXX";
        // mkostemp overwrites the X characters in place, so it needs a writable buffer ending in
        // NUL. The name the client sent plays no part in the path.
        std::vector<char> path(templ.begin(), templ.end());
        path.push_back('\0');
        int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0)
            return false;
        m_FileFd = fd;
        part.FilePath = path.data();
    } else if (part.FileName.empty()) {
        // A plain part adds its field and its part together, which is why Emit can append to the
        // last of each.
        Fields.push_back({part.Name, std::string()});
    }
    Parts.push_back(std::move(part));
    return true;
}

bool PlatHttpBodyDecoder::Emit(const char *p, std::size_t n)
{
    if (n == 0)
        return true;
    PlatHttpPart &part = Parts.back();
    if (m_InFile) {
        // write may take fewer bytes than asked, so the loop goes on with the rest. A result of 0
        // counts as failure, as repeating it might never end.
        while (n > 0) {
            ssize_t w = ::write(m_FileFd, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                Fail(BAD);
                return false;
            }
            part.FileSize += static_cast<std::uint64_t>(w);
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }
    if (!CountMemory(n)) {
        Fail(TOO_BIG);
        return false;
    }
    part.Data.append(p, n);
    // A plain field is kept twice: as a part and as a field.
    if (part.FileName.empty()) {
        // The second copy is counted too. With the default limit of 8192 bytes, a lone field named
        // "a" with no content type can hold 4095 bytes: 1 + 2 * 4095 is 8191.
        if (!CountMemory(n)) {
            Fail(TOO_BIG);
            return false;
        }
        Fields.back().Value.append(p, n);
    }
    return true;
}

void PlatHttpBodyDecoder::EndPart()
{
    if (m_InFile && m_FileFd >= 0) {
        ::close(m_FileFd);
        // Reset so that the destructor does not close the number again, which by then may belong
        // to another file.
        m_FileFd = -1;
    }
    m_InFile = false;
}

PlatHttpBodyDecoder::Result PlatHttpBodyDecoder::Finish()
{
    if (m_Failed != OK)
        return m_Failed;
    try {
        // A body cut off early, or one with no delimiter at all, ends in another state and is
        // refused.
        if (m_Kind == MULTIPART && m_State != DONE)
            return Fail(BAD);
        if (m_Kind == FORM) {
            if (!PlatHttpParseForm(Body, &Fields, m_Limit.MaxFields))
                return Fail(TOO_BIG);
            // The fields are decoded copies, so the raw text is no longer needed. Only a raw body
            // is left in Body for the caller.
            std::string().swap(Body);
        }
        // The pages read fields as C strings: a NUL in one would end it
        // short (a password "tulip%00junk" read as "tulip").
        for (const PlatHttpField &f : Fields)
            if (HasNul(f.Name) || HasNul(f.Value))
                return Fail(BAD);
        for (const PlatHttpPart &p : Parts)
            if (HasNul(p.Name) || HasNul(p.FileName) || HasNul(p.ContentType))
                return Fail(BAD);
        return OK;
    } catch (...) {
        return Fail(TOO_BIG);
    }
}
