#pragma once
// Helpers shared by the sources of platform/ only; never included from
// outside this folder.
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/PlatFile.h"

// struct stat -> our PlatStat.
void PlatFillStat(const struct stat &s, PlatStat *st);

// Removes the extended attributes of the item (fd when >= 0, else path,
// never followed) that keep does not name, in the namespaces a metadata
// copy carries (system.* and security.* labels other than
// security.capability stay).
bool PlatRemoveOtherXattrs(int fd, const char *path, const std::vector<std::string> &keep, std::uint32_t *err);
