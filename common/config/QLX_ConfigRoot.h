#pragma once
#include <cstdint>
#include <string>

// The file in the configuration root that a running server holds locked
// (PlatInstanceLock) for as long as it runs.
inline constexpr const char QLX_SERVER_LOCK_NAME[] = "cblsrv.lock";

// The configuration root of this installation: $COBALITH_HOME when set and
// not empty, else /var/lib/cobalith for root, else $XDG_DATA_HOME/cobalith,
// else ~/.local/share/cobalith. Writes the path (no trailing '/') into the
// buffer and returns 1; returns 0 with an empty buffer when no root can be
// found or the path does not fit. Does not create the directory.
int QLX_GetConfigRoot(char *buffer, std::uint32_t size);

// Makes sure the configuration root exists (directories 0700). Returns 1
// with the path in the buffer, 0 when it cannot be found or created.
int QLX_MakeConfigRoot(char *buffer, std::uint32_t size);

// 1 when name is usable as one file name inside the configuration root:
// not empty, at most 200 bytes, no '/', not "." or "..", no control bytes.
int QLX_IsConfigNameValid(const char *name);

// "<root>/state", where the server keeps its own state (two-way records, run
// marks, the web's downloads and uploads), or "<root>/state/<name>" with a
// name; empty when no root can be found. Creates nothing.
std::string QLX_GetStatePath(const char *name = nullptr);

// "<root>/<name><suffix>" into out (size bytes). 0 (out empty) when name is
// not valid (QLX_IsConfigNameValid), no root can be found or it does not fit.
int QLX_BuildConfigPath(const char *name, const char *suffix, char *out, std::uint32_t size);

// Where a save of the configuration file at path goes. A symbolic link there
// is the operator's (e.g. to a file on another volume): the save replaces the
// regular file it leads to, in that file's directory, and the link stays.
// Otherwise path itself (a missing name included). 0 (out empty, *err set;
// err may be null) when the link leads to no regular file: ENOENT for a link
// to nowhere, EISDIR or EINVAL for a directory or another kind; nothing may be
// written then.
int QLX_GetConfigSavePath(const char *path, char *out, std::uint32_t size, std::uint32_t *err);
