#pragma once
// Helpers shared by the sources of platform/ only; never included from
// outside this folder.
#include <sys/stat.h>

#include "platform/PlatFile.h"

// struct stat -> our PlatStat.
void PlatFillStat(const struct stat &s, PlatStat *st);
