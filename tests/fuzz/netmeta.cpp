// Feeds arbitrary bytes, read as a configuration object, to the decoder of
// the metadata a peer sends with a transfer. Whatever it accepts holds only
// attribute names and sizes a receiver may apply, and survives its own
// encoding unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Report.h"
#include "common/net/QLX_NetMeta.h"

namespace {
int Quiet(tagQLX_ERROR_DESCR *, void *)
{
    return 0;
}

bool Allowed(const std::string &name)
{
    for (const char *prefix : {"user.", "trusted.", "security."})
        if (name.size() > std::strlen(prefix) && name.compare(0, std::strlen(prefix), prefix) == 0)
            return true;
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool init = (QLX_SetErrorCallback(&Quiet, nullptr), true);
    (void)init;
    QLX_ConfigObj obj("fuzz");
    if (!obj.Deserialize(data, size))
        return 0;
    PlatMeta m;
    std::uint32_t code = 0;
    if (!QLX_NetMeta::Decode(&obj, &m, &code))
        return 0;
    if (m.Mode > 07777 || m.Acl.size() > PLAT_META_MAX_VALUE || m.DefaultAcl.size() > PLAT_META_MAX_VALUE)
        std::abort();
    for (const auto &x : m.Xattrs)
        if (!Allowed(x.first) || x.second.size() > PLAT_META_MAX_VALUE)
            std::abort();
    QLX_ConfigObj again("again");
    PlatMeta back;
    if (!QLX_NetMeta::Encode(m, &again) || !QLX_NetMeta::Decode(&again, &back, &code) || back.Bits != m.Bits ||
        back.Mode != m.Mode || back.Uid != m.Uid || back.Gid != m.Gid || back.AtimeNs != m.AtimeNs ||
        back.MtimeNs != m.MtimeNs || back.Acl != m.Acl || back.DefaultAcl != m.DefaultAcl || back.Xattrs != m.Xattrs)
        std::abort();
    return 0;
}
