#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Process-wide system services. Safe for concurrent use.

// Host name of this machine; "localhost" when it cannot be read.
std::string PlatGetHostName();
// Numeric addresses of this machine's network interfaces (IPv4 as
// "a.b.c.d", IPv6 without zone); empty when they cannot be read.
std::vector<std::string> PlatGetInterfaceAddresses();
// Name of the account the process runs as (password database, else $USER,
// else the numeric uid).
std::string PlatGetUserName();
// True when the process runs as root.
bool PlatIsRoot();
// Environment variable, or empty text (also when set to empty).
std::string PlatGetEnv(const char *name);

// One line to syslog (facility daemon, identity ident, message id written
// into the text as "[id] text"). level is the report level: 2 debug,
// 3 info, 4 warning, 5 error.
bool PlatSysLog(const char *ident, std::uint32_t messageId, int level, const char *text);

// Process id.
std::uint32_t PlatGetPid();

// Resident memory of this process in bytes (/proc/self/statm); 0 when it
// cannot be read.
std::uint64_t PlatGetProcessMemoryUsage();

// For a long-running server: buffers from 256 KiB up come straight from the
// system and go back to it when freed, and fewer allocation arenas keep
// freed memory, so resident memory follows what is in use. Call once
// before threads start.
void PlatLimitMemoryRetention();
// Hands free heap memory back to the system (for a process going idle).
void PlatReleaseFreeMemory();

// Process start-up: global library state (libcurl, OpenSSL) and SIGPIPE
// ignored. Call once before threads start; false when the process cannot
// run.
bool PlatInitProcess();
