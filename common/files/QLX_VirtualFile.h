#pragma once
#include <cstdint>

// The operations of a file, in the order the file handle and the platform
// file share. Results are 1 for success and 0 for failure with a code of
// platform/PlatErrors.h in *err (err may be null). One file object is used
// by one thread at a time.
class QLX_VirtualFile {
public:
    virtual ~QLX_VirtualFile() {}
    virtual void Destroy() { delete this; }
    // Opens name with the QLX_FILE_* flags of common/files/QLX_File.h; an open
    // file is closed first.
    virtual int Open(const char *name, std::uint32_t flags, std::uint32_t *err) = 0;
    // Reads up to length bytes; *done < length only at end of file (1 with
    // *done 0 at the end).
    virtual int Read(void *buffer, std::uint32_t length, std::uint32_t *done, std::uint32_t *err) = 0;
    // Writes all length bytes (*done gets what was written).
    virtual int Write(const void *buffer, std::uint32_t length, std::uint32_t *done,
                      std::uint32_t *err) = 0;
    // Reads one line (up to and without '\n'; a "\r\n" end loses its '\r')
    // into buffer (size bytes, terminated); a longer line is cut and its
    // rest read as the next line. 0 at end of file with nothing read.
    virtual int ReadString(char *buffer, std::uint32_t size, std::uint32_t *err) = 0;
    // Writes text without its terminator.
    virtual int WriteString(const char *text) = 0;
    virtual int Seek(std::uint32_t high, std::uint32_t low) = 0;
    virtual int GetCurrentPos(std::uint64_t *pos) = 0;
    virtual int GetCurrentPos(std::uint32_t *high, std::uint32_t *low) = 0;
    virtual int GetFileSize(std::uint64_t *size, std::uint32_t *err) = 0;
    // Truncates or extends the file to size bytes (the position is kept).
    virtual int SetFileSize(std::uint64_t size, std::uint32_t *err) = 0;
    // Attributes (QLX_ATTR_*), permission bits, size of the open file.
    virtual int GetProperties(std::uint32_t *attributes, std::uint32_t *mode, std::uint64_t *size) = 0;
    // Number of hard links of the open file; 0 when not open.
    virtual std::uint32_t GetHardLinks() = 0;
    // Writes the file's data to the disk (fsync).
    virtual int Flush() = 0;
    // 1 when the position is at or past the end of the file.
    virtual int IsEof() = 0;
    // printf-style WriteString.
    virtual int WriteStringEx(const char *format, ...) __attribute__((format(printf, 2, 3))) = 0;
};
