#pragma once
#include <cstdint>

// The service host: what the server needs from the service manager (systemd).
//
// A service run is one whose environment carries NOTIFY_SOCKET; its state
// reports are datagrams to that socket (a leading '@' names an abstract
// socket). Controls arrive as signals and are taken on one thread only:
// SIGTERM and SIGINT stop, SIGUSR1 pauses, SIGUSR2 continues.
class PlatServiceHost {
public:
    // Controls, numbered as the service control handler expects them.
    enum : std::uint32_t {
        CONTROL_NONE = 0,
        CONTROL_STOP = 1,
        CONTROL_PAUSE = 2,
        CONTROL_CONTINUE = 3,
    };

    // True when the process was started by a service manager that listens
    // for state reports (NOTIFY_SOCKET set and not empty).
    static bool IsManaged();

    // Sends one state report such as "READY=1" or "STATUS=Paused" (several
    // lines may be joined with '\n'). False when there is no manager socket,
    // its address is unusable or the datagram could not be sent. Safe for
    // concurrent use.
    static bool Notify(const char *state);

    // Blocks the control signals for the calling thread and every thread it
    // starts afterwards, and ignores SIGPIPE. Call once in main before any
    // thread exists, so that only WaitControl ever takes them.
    static void BlockControlSignals();

    // Takes the next pending control signal, waiting up to ms milliseconds
    // (0 polls). Gives CONTROL_NONE when none came in time. Requires
    // BlockControlSignals to have run first.
    static std::uint32_t WaitControl(std::uint32_t ms);
};
