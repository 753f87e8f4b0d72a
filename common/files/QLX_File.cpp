/*
 * Gives callers a file handle whose results are plain 1 or 0, with error codes handed back through
 * optional pointers. QLX_File owns one PlatFileObj, made in its constructor, and forwards to it;
 * PlatFileObj holds the descriptor and calls the platform layer. An Open has to succeed before
 * reads, writes or seeks can, and a second Open closes the earlier file first. Reading, writing
 * and seeking share the descriptor's one position, so each call starts where the last one stopped.
 */
#include "common/files/QLX_File.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/files/QLX_FileSys.h"
#include "platform/PlatErrors.h"
#include "platform/PlatFile.h"

namespace {

void SetErr(std::uint32_t *err, std::uint32_t code)
{
    if (err)
        *err = code;
}

// Translates the flag word into the platform's open request. Where bits conflict, the order of the
// tests decides: CREATE_ALWAYS beats CREATE_NEW, which beats OPEN_ALWAYS, and EXCLUSIVE beats both
// SHARE bits. For example 276 (0x114) gives Write, PLAT_CREATE_ALWAYS and PLAT_SHARE_EXCLUSIVE.
PlatOpenSpec SpecFromFlags(std::uint32_t flags)
{
    PlatOpenSpec spec;
    spec.Read = (flags & QLX_FILE_READ) != 0;
    // APPEND implies write access, so it works without the WRITE bit.
    spec.Write = (flags & (QLX_FILE_WRITE | QLX_FILE_APPEND)) != 0;
    // Flags without any access bit, such as 2 (EXISTING alone), open for reading.
    if (!spec.Read && !spec.Write)
        spec.Read = true;
    spec.Append = (flags & QLX_FILE_APPEND) != 0;
    spec.NoFollow = (flags & QLX_FILE_NOFOLLOW) != 0;
    if (flags & QLX_FILE_CREATE_ALWAYS)
        spec.Create = PLAT_CREATE_ALWAYS;
    else if (flags & QLX_FILE_CREATE_NEW)
        spec.Create = PLAT_CREATE_NEW;
    else if (flags & QLX_FILE_OPEN_ALWAYS)
        spec.Create = PLAT_OPEN_ALWAYS;
    else
        spec.Create = PLAT_OPEN_EXISTING;
    if (flags & QLX_FILE_EXCLUSIVE)
        spec.Share = PLAT_SHARE_EXCLUSIVE;
    else if (flags & (QLX_FILE_SHARE_READ | QLX_FILE_SHARE_WRITE))
        spec.Share = PLAT_SHARE_SHARED;
    else
        spec.Share = PLAT_SHARE_NONE;
    return spec;
}

// The platform file: one descriptor.
class PlatFileObj : public QLX_VirtualFile {
public:
    int Open(const char *name, std::uint32_t flags, std::uint32_t *err) override
    {
        // Closed before the new open is tried, so after a failed Open the handle holds no file,
        // not the previous one.
        Close(nullptr);
        PlatFd fd;
        if (!PlatFileOpen(name, SpecFromFlags(flags), fd, err))
            return 0;
        m_Fd = std::move(fd);
        return 1;
    }
    // Reaching the end of the file is no error: the call gives 1 and *done tells how much came. On
    // failure *done still holds the count read before the error.
    int Read(void *buffer, std::uint32_t length, std::uint32_t *done, std::uint32_t *err) override
    {
        if (done)
            *done = 0;
        if (!Check(err))
            return 0;
        std::size_t got = 0;
        bool ok = PlatReadFull(m_Fd.Get(), buffer, length, &got, err);
        if (done)
            *done = static_cast<std::uint32_t>(got);
        return ok ? 1 : 0;
    }
    int Write(const void *buffer, std::uint32_t length, std::uint32_t *done, std::uint32_t *err) override
    {
        if (done)
            *done = 0;
        if (!Check(err))
            return 0;
        // PlatWriteFull hands back no count, so *done stays 0 after a failed write, whatever part
        // reached the file.
        if (!PlatWriteFull(m_Fd.Get(), buffer, length, err))
            return 0;
        if (done)
            *done = length;
        return 1;
    }
    // Reads one line a byte at a time, so the file position ends just behind the line and Read or
    // Seek can follow. The line ending is consumed but not stored. An empty line gives 1 with an
    // empty text; 0 with CBL_OK means the end of the file, 0 with another code a read error.
    int ReadString(char *buffer, std::uint32_t size, std::uint32_t *err) override
    {
        if (!buffer || size == 0 || !Check(err))
            return 0;
        std::uint32_t n = 0;
        // Tells an empty line from the end of the file, since n is 0 in both cases.
        bool any = false;
        for (;;) {
            char c;
            std::size_t got = 0;
            if (!PlatReadFull(m_Fd.Get(), &c, 1, &got, err)) {
                buffer[n] = '\0';
                return 0;
            }
            if (got == 0)
                break;
            any = true;
            if (c == '\n')
                break;
            // One place is kept for the closing NUL. With size 4 and the line "abcdef", a, b and c
            // are stored, d finds n + 1 = 4 and is given back, and the next call returns "def".
            if (n + 1 >= size) {
                // Line longer than the buffer: give back the byte for the next
                // call, unless it begins the line's own CR LF ending (the next
                // call would otherwise return an empty line that is not there).
                std::uint64_t back = 1;
                if (c == '\r') {
                    char next;
                    std::size_t more = 0;
                    // Looks one byte ahead: with size 4, "abc" CR LF is consumed whole and
                    // returned as "abc". If another byte follows the CR, both are given back,
                    // hence back = 2; at the end of the file only the CR is.
                    if (PlatReadFull(m_Fd.Get(), &next, 1, &more, nullptr) && more == 1) {
                        if (next == '\n')
                            break;
                        back = 2;
                    }
                }
                std::uint64_t pos = 0;
                if (PlatFileTell(m_Fd.Get(), &pos, nullptr))
                    PlatFileSeek(m_Fd.Get(), pos - back, nullptr);
                break;
            }
            buffer[n++] = c;
        }
        // Drops the CR of a CR LF ending, so both line-ending styles give the same text.
        if (n > 0 && buffer[n - 1] == '\r')
            --n;
        buffer[n] = '\0';
        SetErr(err, CBL_OK);
        return any ? 1 : 0;
    }
    int WriteString(const char *text) override
    {
        if (!text)
            return 0;
        // The closing NUL is not written, and no line ending is added.
        return Write(text, static_cast<std::uint32_t>(std::strlen(text)), nullptr, nullptr);
    }
    int Seek(std::uint32_t high, std::uint32_t low) override
    {
        // The halves form one 64-bit offset from the start of the file: high 1 and low 0 mean byte
        // 4294967296. The cast must come before the shift, as shifting a 32-bit value by 32 is
        // undefined.
        return m_Fd.IsOpen() && PlatFileSeek(m_Fd.Get(), (std::uint64_t(high) << 32) | low, nullptr) ? 1 : 0;
    }
    int GetCurrentPos(std::uint64_t *pos) override
    {
        return m_Fd.IsOpen() && pos && PlatFileTell(m_Fd.Get(), pos, nullptr) ? 1 : 0;
    }
    int GetCurrentPos(std::uint32_t *high, std::uint32_t *low) override
    {
        std::uint64_t pos = 0;
        if (!GetCurrentPos(&pos))
            return 0;
        if (high)
            *high = static_cast<std::uint32_t>(pos >> 32);
        if (low)
            *low = static_cast<std::uint32_t>(pos);
        return 1;
    }
    int GetFileSize(std::uint64_t *size, std::uint32_t *err) override
    {
        return Check(err) && size && PlatFileSize(m_Fd.Get(), size, err) ? 1 : 0;
    }
    int SetFileSize(std::uint64_t size, std::uint32_t *err) override
    {
        return Check(err) && PlatFileTruncate(m_Fd.Get(), size, err) ? 1 : 0;
    }
    int GetProperties(std::uint32_t *attributes, std::uint32_t *mode, std::uint64_t *size) override
    {
        PlatStat st;
        if (!m_Fd.IsOpen() || !PlatFileStat(m_Fd.Get(), &st, nullptr))
            return 0;
        // The kind is passed as a fixed value, not taken from st, so the result carries the
        // archive bit and never the directory or link bit.
        if (attributes)
            *attributes = QLX_MakeAttributes("", QLX_KIND_FILE, st.Mode);
        if (mode)
            *mode = st.Mode;
        if (size)
            *size = st.Size;
        return 1;
    }
    std::uint32_t GetHardLinks() override
    {
        PlatStat st;
        if (!m_Fd.IsOpen() || !PlatFileStat(m_Fd.Get(), &st, nullptr))
            return 0;
        return st.Links;
    }
    int Flush() override
    {
        return m_Fd.IsOpen() && PlatFileSync(m_Fd.Get(), nullptr) ? 1 : 0;
    }
    // Compares position with size and reads nothing. When either cannot be told the answer is 1,
    // so a loop running until the end of the file stops on a closed or failing handle.
    int IsEof() override
    {
        std::uint64_t pos = 0, size = 0;
        if (!m_Fd.IsOpen() || !PlatFileTell(m_Fd.Get(), &pos, nullptr) || !PlatFileSize(m_Fd.Get(), &size, nullptr))
            return 1;
        return pos >= size ? 1 : 0;
    }
    int WriteStringEx(const char *format, ...) override
    {
        va_list ap;
        va_start(ap, format);
        int r = WriteV(format, ap);
        va_end(ap);
        return r;
    }

    // Formats into a stack buffer first and takes heap memory only for longer texts. Takes a
    // va_list so that both WriteStringEx methods can share it.
    int WriteV(const char *format, va_list ap)
    {
        if (!format)
            return 0;
        char small[1024];
        va_list copy;
        // The first vsnprintf uses up the list it is given, so it gets a copy and ap stays usable
        // for the second pass.
        va_copy(copy, ap);
        int n = std::vsnprintf(small, sizeof small, format, copy);
        va_end(copy);
        if (n < 0)
            return 0;
        // n leaves out the NUL: 1023 characters still fit in small, while 1024 go to big, which
        // then has 1025 bytes.
        if (static_cast<std::size_t>(n) < sizeof small)
            return Write(small, static_cast<std::uint32_t>(n), nullptr, nullptr);
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, ap);
        return Write(big.data(), static_cast<std::uint32_t>(n), nullptr, nullptr);
    }

    int Close(std::uint32_t *err) { return PlatFileClose(m_Fd, err) ? 1 : 0; }

private:
    // Guards the calls that report a code: a closed handle gives the "bad descriptor" error
    // without reaching the platform layer.
    bool Check(std::uint32_t *err)
    {
        if (m_Fd.IsOpen())
            return true;
        SetErr(err, PlatErrorFromErrno(9 /* EBADF */));
        return false;
    }

    PlatFd m_Fd;
};

// The downcast holds because the QLX_File constructor is the only place that sets m_File, and it
// makes a PlatFileObj. Another implementation stored there would break WriteStringEx and Close.
PlatFileObj *Inner(QLX_VirtualFile *f)
{
    return static_cast<PlatFileObj *>(f);
}

} // namespace

QLX_File::QLX_File()
{
    // A failed allocation throws nothing; it leaves m_File null and m_Valid 0, which is why each
    // forwarding method tests m_File.
    m_File = new (std::nothrow) PlatFileObj();
    m_Valid = m_File ? 1 : 0;
}

QLX_File::~QLX_File()
{
    delete m_File;
}

int QLX_File::Open(const char *name, std::uint32_t flags, std::uint32_t *err)
{
    m_OpenFlags = flags;
    if (!m_File) {
        SetErr(err, CBL_ERR_NO_MEMORY);
        return 0;
    }
    return m_File->Open(name, flags, err);
}

int QLX_File::Read(void *buffer, std::uint32_t length, std::uint32_t *done, std::uint32_t *err)
{
    return m_File ? m_File->Read(buffer, length, done, err) : 0;
}

int QLX_File::Write(const void *buffer, std::uint32_t length, std::uint32_t *done, std::uint32_t *err)
{
    return m_File ? m_File->Write(buffer, length, done, err) : 0;
}

int QLX_File::ReadString(char *buffer, std::uint32_t size, std::uint32_t *err)
{
    return m_File ? m_File->ReadString(buffer, size, err) : 0;
}

int QLX_File::WriteString(const char *text)
{
    return m_File ? m_File->WriteString(text) : 0;
}

int QLX_File::Seek(std::uint32_t high, std::uint32_t low)
{
    return m_File ? m_File->Seek(high, low) : 0;
}

int QLX_File::GetCurrentPos(std::uint64_t *pos)
{
    return m_File ? m_File->GetCurrentPos(pos) : 0;
}

int QLX_File::GetCurrentPos(std::uint32_t *high, std::uint32_t *low)
{
    return m_File ? m_File->GetCurrentPos(high, low) : 0;
}

int QLX_File::GetFileSize(std::uint64_t *size, std::uint32_t *err)
{
    return m_File ? m_File->GetFileSize(size, err) : 0;
}

int QLX_File::SetFileSize(std::uint64_t size, std::uint32_t *err)
{
    return m_File ? m_File->SetFileSize(size, err) : 0;
}

int QLX_File::GetProperties(std::uint32_t *attributes, std::uint32_t *mode, std::uint64_t *size)
{
    return m_File ? m_File->GetProperties(attributes, mode, size) : 0;
}

std::uint32_t QLX_File::GetHardLinks()
{
    return m_File ? m_File->GetHardLinks() : 0;
}

int QLX_File::Flush()
{
    return m_File ? m_File->Flush() : 0;
}

// Without an inner file the answer is 1, not the 0 of the other calls, so that read loops end.
int QLX_File::IsEof()
{
    return m_File ? m_File->IsEof() : 1;
}

int QLX_File::WriteStringEx(const char *format, ...)
{
    if (!m_File)
        return 0;
    va_list ap;
    va_start(ap, format);
    // A variable argument list cannot be passed on to another "..." method, so this goes to WriteV
    // instead of the inner WriteStringEx.
    int r = Inner(m_File)->WriteV(format, ap);
    va_end(ap);
    return r;
}

std::uint64_t QLX_File::GetPos()
{
    std::uint32_t high = 0, low = 0;
    if (!GetCurrentPos(&high, &low))
        return 4294967295u;
    return (std::uint64_t(high) << 32) | low;
}

std::uint32_t QLX_File::GetPosHigh()
{
    std::uint32_t high = 0, low = 0;
    if (!GetCurrentPos(&high, &low))
        return 4294967295u;
    return high;
}

// Splits the position for the two-part Seek: 5000000000 becomes high 1 and low 705032704.
int QLX_File::Seek(std::uint64_t position)
{
    return Seek(static_cast<std::uint32_t>(position >> 32), static_cast<std::uint32_t>(position));
}

// Without an inner file there is nothing to close, which counts as success. m_OpenFlags keeps its
// value after closing.
int QLX_File::Close()
{
    return m_File ? Inner(m_File)->Close(nullptr) : 1;
}
