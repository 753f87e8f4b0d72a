#pragma once
// Root reads and searches past file modes; a test of what an unreadable
// item does needs mode 000 to refuse as it does for anyone else. Effective
// capabilities belong to a thread and pass to the threads it starts, so an
// engine started while this object lives runs without the two that bypass
// modes; the test thread gets them back at the end.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace enginetest {

class NoDacAccess {
public:
    NoDacAccess() { Set(false); }
    ~NoDacAccess() { Set(true); }
    NoDacAccess(const NoDacAccess &) = delete;
    NoDacAccess &operator=(const NoDacAccess &) = delete;

    // Whether mode 000 now refuses this thread the directory dir (made for the check).
    static bool Refuses(const std::string &dir)
    {
        if (::mkdir(dir.c_str(), 0) != 0)
            return false;
        // Opened, not access(): that one judges root by its permitted set.
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0)
            ::close(fd);
        ::rmdir(dir.c_str());
        return fd < 0;
    }

private:
    static void Set(bool on)
    {
        __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &head, data) != 0)
            return;
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            __user_cap_data_struct &d = data[cap / 32];
            std::uint32_t bit = 1u << (cap % 32);
            d.effective = on ? (d.effective | (d.permitted & bit)) : (d.effective & ~bit);
        }
        ::syscall(SYS_capset, &head, data);
    }
};

}  // namespace enginetest
