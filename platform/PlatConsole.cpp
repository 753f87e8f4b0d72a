/*
 * Reads single keys from a terminal on standard input without waiting for Enter, and turns SIGTERM
 * and SIGINT into a flag that callers poll. Both key functions go through EnsureRaw, which
 * switches the terminal on first use and has it restored at exit.
 */
#include "platform/PlatConsole.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool g_Tried = false;
bool g_Raw = false;
struct termios g_Saved;

void Restore()
{
    if (g_Raw)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_Saved);
}

bool EnsureRaw()
{
    if (!g_Tried) {
        // Set before the attempt, so a failure, for instance with a pipe as standard input, is
        // remembered and not retried.
        g_Tried = true;
        if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &g_Saved) == 0) {
            struct termios raw = g_Saved;
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
                g_Raw = true;
                std::atexit(Restore);
            }
        }
    }
    return g_Raw;
}

} // namespace

bool PlatKbHit()
{
    if (!EnsureRaw())
        return false;
    struct pollfd p{STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

int PlatGetChar()
{
    if (!EnsureRaw())
        return -1;
    unsigned char c;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1)
            return c;
        // A read interrupted by a signal is repeated; end of input and other errors give -1.
        if (n == 0 || errno != EINTR)
            return -1;
    }
}

namespace {
volatile std::sig_atomic_t g_StopSignal = 0;
void OnStopSignal(int) { g_StopSignal = 1; }
} // namespace

void PlatCatchStopSignals()
{
    struct sigaction sa{};
    sa.sa_handler = OnStopSignal;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

bool PlatStopSignalled() { return g_StopSignal != 0; }
