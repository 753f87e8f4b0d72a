// no_openat2 ENOSYS|EPERM command [args...]
//
// Runs command with openat2 refused the way an old kernel (ENOSYS) or an old
// sandbox (EPERM) refuses it, so the code that opens below a root without it
// runs for real. The filter is inherited by every child and survives exec:
// a server the command starts runs without openat2 too.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define NATIVE_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_ARCH AUDIT_ARCH_AARCH64
#else
#error "no audit arch for this machine"
#endif

#ifndef SYS_openat2
#define SYS_openat2 437  // one number on every architecture
#endif

namespace {

int Usage()
{
    std::fputs("usage: no_openat2 ENOSYS|EPERM command [args...]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return Usage();
    int eno;
    if (std::strcmp(argv[1], "ENOSYS") == 0)
        eno = ENOSYS;
    else if (std::strcmp(argv[1], "EPERM") == 0)
        eno = EPERM;
    else
        return Usage();

    // A call number means another call under another ABI: only the native
    // arch's is matched, anything else runs unfiltered.
    const unsigned refuse = SECCOMP_RET_ERRNO | (static_cast<unsigned>(eno) & SECCOMP_RET_DATA);
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        std::perror("no_openat2: PR_SET_NO_NEW_PRIVS");
        return 1;
    }
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
        std::perror("no_openat2: PR_SET_SECCOMP");
        return 1;
    }
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "no_openat2: %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
