// Feeds arbitrary bytes to the configuration-object decoder. Whatever it
// accepts must re-encode to exactly the bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Report.h"

namespace {
int Quiet(tagQLX_ERROR_DESCR *, void *)
{
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool init = (QLX_SetErrorCallback(&Quiet, nullptr), true);
    (void)init;
    QLX_ConfigObj obj("fuzz");
    if (!obj.Deserialize(data, size))
        return 0;
    std::vector<std::uint8_t> again(obj.GetDataSize());
    if (again.size() != size || !obj.Serialize(again.data(), static_cast<std::uint32_t>(again.size())) ||
        std::memcmp(again.data(), data, size) != 0)
        std::abort();
    QLX_ConfigObj copy(obj);
    if (!copy.Compare(&obj))
        std::abort();
    return 0;
}
