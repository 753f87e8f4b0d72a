#pragma once
#include <cstdint>

class QLX_ConfigObj;

// Process start-up and system services. Safe for concurrent use unless
// stated.

// Prepares the platform (libcurl and OpenSSL global state, SIGPIPE
// ignored so a closed socket gives an error instead of ending the
// process). Call once from main before any thread starts; flags are
// accepted for every value. Returns 1, or 0 when the program must stop.
int QLX_InitSystem(std::uint32_t flags);

// Host name / account name into text (size bytes); return text.
char *QLX_GetHostName(char *text, std::uint32_t size);
char *QLX_GetUserName(char *text, std::uint32_t size);

// Memory the server process uses (resident bytes); 0 when unknown.
std::uint64_t QLX_GetProcessMemoryUsage();

// One line to the system log (syslog, facility daemon) under the product
// name, with the message id written into the text. level: 2..5 as the
// report function. Returns 1 when the line was handed to syslog.
int QLX_SystemLog(const char *productName, std::uint32_t messageId, int level, const char *text);

// Console keys: 1 when a key waits; the next key (waits), -1 without a
// terminal. Call from one thread.
int QLX_KbHit();
int QLX_GetChar();

// Nothing to raise on Linux (the process has the rights it was started
// with): always 1.
int QLX_ElevateProcessPermissions(std::uint32_t bits, std::uint32_t flags);

// Text of an error code (named engine codes, system codes) into text
// (size bytes); returns text.
char *QLX_GetErrorDescr(std::uint32_t code, char *text, std::uint32_t size);

// There are no drive letters here: leaves list unchanged and returns 1.
int QLX_GetAvailableDiskLetters(QLX_ConfigObj *list);
