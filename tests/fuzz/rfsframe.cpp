// Remote file service frames from the network: header, payloads and the
// receive-side name check must refuse whatever is not of their form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/rfs/QLX_RfsServerAgent.h"
#include "common/rfs/QLX_RfsTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    tagQLX_RFS_HEADER h;
    if (size >= QLX_RFS_HEADER_SIZE && QLX_RfsTransport::ParseHeader(data, QLX_RFS_HEADER_SIZE, &h)) {
        const std::uint8_t *p = data + QLX_RFS_HEADER_SIZE;
        std::size_t n = size - QLX_RFS_HEADER_SIZE;
        if (n > h.Length)
            n = h.Length;
        tagQLX_RFS_BEGIN begin;
        if (QLX_RfsTransport::ParseBegin(p, n, &begin))
            (void)QLX_RfsServerAgent::IsValidName(begin.Name);
        tagQLX_RFS_DATA d;
        if (QLX_RfsTransport::ParseData(p, n, h.Flags, &d) && d.DataLength > n)
            __builtin_trap();
        std::uint32_t status = 0, code = 0;
        (void)QLX_RfsTransport::ParseReply(p, n, &status, &code);
    }
    (void)QLX_RfsServerAgent::IsValidName(std::string(reinterpret_cast<const char *>(data), size));
    return 0;
}
