#pragma once
#include <cstdint>

// Sets the permission bits (07777) of the item at path, following no final
// link. false with a code of platform/PlatErrors.h in *err (may be null).
bool PlatSetMode(const char *path, std::uint32_t mode, std::uint32_t *err);
