/*
 * Decides whether a login that still uses the shipped values may come from a given peer, and
 * supplies the profile key. The refusal check tests the stored login first, then the address, then
 * the uid of the peer process; a changed login is not restricted here.
 */
#include "common/config/QLX_DefaultLogin.h"

#include <cstring>
#include <string>

#include "platform/PlatPeer.h"
#include "platform/PlatSystem.h"

const char *QLX_GetProfileKey()
{
    // Read once: the environment does not change under a running program.
    static const std::string key = [] {
        std::string k = PlatGetEnv("COBALITH_PROFILE_KEY");
        return k.empty() ? std::string(QLX_DEFAULT_PROFILE_KEY) : k;
    }();
    return key.c_str();
}

bool QLX_IsShippedLogin(const char *user, const char *password)
{
    return user && password && std::strcmp(user, QLX_DEFAULT_LOGIN_USER) == 0 &&
           std::strcmp(password, QLX_DEFAULT_LOGIN_PASSWORD) == 0;
}

bool QLX_IsLoopbackAddress(const char *address)
{
    if (!address)
        return false;
    if (std::strcmp(address, "::1") == 0)
        return true;
    if (std::strncmp(address, "::ffff:", 7) == 0)
        address += 7;
    // "127." and digits and dots only: no host name passes for an address.
    if (std::strncmp(address, "127.", 4) != 0)
        return false;
    int dots = 0;
    for (const char *c = address + 4; *c; ++c) {
        if (*c == '.')
            ++dots;
        else if (*c < '0' || *c > '9')
            return false;
    }
    return dots == 2;
}

bool QLX_IsShippedLoginRefused(const char *storedUser, const char *storedPassword, const char *peerAddress,
                               long peerUid)
{
    if (!QLX_IsShippedLogin(storedUser, storedPassword))
        return false;
    // Negative uids must be turned away before the cast below, which would make -1 a huge unsigned
    // value.
    if (!QLX_IsLoopbackAddress(peerAddress) || peerUid < 0)
        return true;
    return peerUid != 0 && static_cast<unsigned long>(peerUid) != PlatGetEffectiveUid();
}
