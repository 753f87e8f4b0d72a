#include "common/config/QLX_DefaultLogin.h"

#include <string>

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
