#pragma once
#include <cstdint>

#include "common/base/QLX_Object.h"
#include "common/files/QLX_VirtualFile.h"

// Open flags of QLX_File, combined with |. Every value the system passes is
// a combination of these:
//   10    = EXISTING|READ                    read an existing file
//   18    = EXISTING|WRITE                   write an existing file
//   20    = CREATE_ALWAYS|WRITE              create or replace, write
//   274   = EXISTING|WRITE|EXCLUSIVE         as 18, nobody else may open it
//   276   = CREATE_ALWAYS|WRITE|EXCLUSIVE    as 20, exclusive
//   1546  = 0x60A EXISTING|READ|SHARE_READ|SHARE_WRITE      engine source read
//   1684  = 0x694 CREATE_ALWAYS|WRITE|NOFOLLOW|SHARE_*      engine destination create
//   1690  = 0x69A EXISTING|READ|WRITE|NOFOLLOW|SHARE_*      block-level destination
// Exactly one of the creation bits 0x1, 0x2, 0x4, 0x40 is expected; none
// means EXISTING. Share bits: EXCLUSIVE takes flock(LOCK_EX|LOCK_NB);
// otherwise a SHARE bit takes flock(LOCK_SH|LOCK_NB); without either no
// lock is taken. A lock conflict fails with 111 (cannot be opened now) and
// leaves the file as it was (a CREATE_ALWAYS open truncates only after the
// lock is held). Created files get mode 0666 before umask.
enum : std::uint32_t {
    QLX_FILE_OPEN_ALWAYS = 0x001,   // create when missing, keep contents
    QLX_FILE_EXISTING = 0x002,      // must exist
    QLX_FILE_CREATE_ALWAYS = 0x004, // create, or truncate an existing file
    QLX_FILE_READ = 0x008,
    QLX_FILE_WRITE = 0x010,
    QLX_FILE_APPEND = 0x020,        // every write goes to the end
    QLX_FILE_CREATE_NEW = 0x040,    // must not exist
    QLX_FILE_NOFOLLOW = 0x080,      // a final symbolic link is refused, never written through
    QLX_FILE_EXCLUSIVE = 0x100,
    QLX_FILE_SHARE_READ = 0x200,
    QLX_FILE_SHARE_WRITE = 0x400,
};

// File handle owning one platform file. The file is closed by Close or when
// the handle is destroyed. Not copyable; one thread at a time.
class QLX_File : public QLX_VirtualFile, public QLX_Object {
public:
    QLX_File();
    ~QLX_File() override;
    void Destroy() override { delete this; }

    // Stores flags in the handle (also when the open fails), then opens.
    int Open(const char *name, std::uint32_t flags, std::uint32_t *err) override;
    int Read(void *buffer, std::uint32_t length, std::uint32_t *done, std::uint32_t *err) override;
    int Write(const void *buffer, std::uint32_t length, std::uint32_t *done, std::uint32_t *err) override;
    int ReadString(char *buffer, std::uint32_t size, std::uint32_t *err) override;
    int WriteString(const char *text) override;
    int Seek(std::uint32_t high, std::uint32_t low) override;
    int GetCurrentPos(std::uint64_t *pos) override;
    int GetCurrentPos(std::uint32_t *high, std::uint32_t *low) override;
    int GetFileSize(std::uint64_t *size, std::uint32_t *err) override;
    int SetFileSize(std::uint64_t size, std::uint32_t *err) override;
    int GetProperties(std::uint32_t *attributes, std::uint32_t *mode, std::uint64_t *size) override;
    std::uint32_t GetHardLinks() override;
    int Flush() override;
    int IsEof() override;
    int WriteStringEx(const char *format, ...) override __attribute__((format(printf, 2, 3)));

    // Position as high * 2^32 + low; 4294967295 when it cannot be told.
    std::uint64_t GetPos();
    // High 32 bits of the position; 4294967295 when it cannot be told.
    std::uint32_t GetPosHigh();
    // Moves to a 64-bit position (high and low halves to Seek).
    int Seek(std::uint64_t position);
    int SetPos(std::uint64_t position) { return Seek(position); }
    // Closes the file; 1, or 0 when closing reported an error (the file is
    // closed either way). Closing a closed handle gives 1.
    int Close();

    QLX_VirtualFile *GetVirtualFile() { return m_File; }
    std::uint32_t GetOpenFlags() const { return m_OpenFlags; }

private:
    QLX_VirtualFile *m_File = nullptr;
    std::uint32_t m_OpenFlags = 0;
};
