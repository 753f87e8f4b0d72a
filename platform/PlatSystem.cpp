/*
 * Answers questions about the machine and the process (names, addresses, memory use) through libc
 * calls, and sets up and tunes the process itself. The queries keep no state and give a plain
 * fallback or an empty result when a call fails. Start-up remembers that it ran and with what
 * result.
 */
#include "platform/PlatSystem.h"

#include <arpa/inet.h>
#include <csignal>
#include <ifaddrs.h>
#include <malloc.h>
#include <netinet/in.h>
#include <cstdio>
#include <cstdlib>
#include <openssl/crypto.h>
#include <pwd.h>
#include <string>
#include <syslog.h>
#include <unistd.h>

std::string PlatGetHostName()
{
    char buf[256];
    if (::gethostname(buf, sizeof buf) != 0)
        return "localhost";
    // gethostname need not terminate a name it had to cut, so the last byte is forced to zero.
    buf[sizeof buf - 1] = '\0';
    return buf;
}

std::string PlatGetUserName()
{
    struct passwd pw, *res = nullptr;
    char buf[4096];
    // For a uid without an entry getpwuid_r returns 0 and leaves res null, so both are tested.
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name)
        return res->pw_name;
    const char *u = std::getenv("USER");
    if (u && *u)
        return u;
    return std::to_string(::geteuid());
}

bool PlatIsRoot()
{
    return ::geteuid() == 0;
}

std::string PlatGetEnv(const char *name)
{
    const char *v = name ? std::getenv(name) : nullptr;
    return v ? v : "";
}

bool PlatSysLog(const char *ident, std::uint32_t messageId, int level, const char *text)
{
    int prio = LOG_INFO;
    switch (level) {
    case 2: prio = LOG_DEBUG; break;
    case 3: prio = LOG_INFO; break;
    case 4: prio = LOG_WARNING; break;
    // Levels from 5 up count as errors; those below 2 are logged as information.
    default: prio = level >= 5 ? LOG_ERR : LOG_INFO; break;
    }
    // The identity is given per line, so no openlog state is shared.
    ::syslog(LOG_DAEMON | prio, "%s: [%u] %s", ident ? ident : "cobalith", messageId, text ? text : "");
    return true;
}

std::uint32_t PlatGetPid()
{
    return static_cast<std::uint32_t>(::getpid());
}

void PlatLimitMemoryRetention()
{
    // Setting this threshold also stops glibc from raising it by itself as large blocks are freed.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    mallopt(M_ARENA_MAX, 4);
}

void PlatReleaseFreeMemory()
{
    malloc_trim(0);
}

bool PlatInitProcess()
{
    static bool done = false;
    static bool ok = false;
    if (done)
        return ok;
    // Set before the work, so a failed first call is not tried again: later calls return the false
    // still in ok.
    done = true;
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    ::sigemptyset(&sa.sa_mask);
    // With the default action, writing to a closed connection would end the process; ignored, the
    // write fails with EPIPE.
    if (::sigaction(SIGPIPE, &sa, nullptr) != 0)
        return false;
    // libcurl sets itself up when the first mail opens it.
    ok = OPENSSL_init_crypto(0, nullptr) == 1;
    return ok;
}

std::uint64_t PlatGetProcessMemoryUsage()
{
    std::FILE *f = std::fopen("/proc/self/statm", "re");
    if (!f)
        return 0;
    unsigned long long size = 0, resident = 0;
    int n = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    long page = ::sysconf(_SC_PAGESIZE);
    if (n != 2 || page <= 0)
        return 0;
    // statm counts in pages: 2560 resident pages of 4096 bytes give 10485760.
    return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(page);
}

std::vector<std::string> PlatGetInterfaceAddresses()
{
    std::vector<std::string> out;
    struct ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (struct ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr)
            continue;
        char text[INET6_ADDRSTRLEN] = "";
        if (i->ifa_addr->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, text, sizeof(text));
        else if (i->ifa_addr->sa_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr, text, sizeof(text));
        // Addresses of other families leave text empty and are skipped.
        if (text[0])
            out.push_back(text);
    }
    ::freeifaddrs(list);
    return out;
}
