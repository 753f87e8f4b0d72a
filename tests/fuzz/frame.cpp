// Feeds arbitrary bytes to the control connection's frame decoder, with
// and without the limits of a connection before its login.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/net/QLX_NetLink.h"
#include "common/net/QLX_NetMessage.h"
#include "common/base/QLX_Report.h"

namespace {
int Quiet(tagQLX_ERROR_DESCR *, void *) { return 0; }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool once = (QLX_SetErrorCallback(Quiet, nullptr), true);
    (void)once;
    QLX_NetMessage msg;
    if (QLX_NetLink::DecodeFrame(data, size, &msg)) {
        // What decodes must encode again.
        std::vector<std::uint8_t> again;
        QLX_NetLink::EncodeInner(&msg, &again);
    }
    // As the server decodes before a login: the small cap and the bounds
    // on what one message decodes into; whatever passes them passes the
    // plain decoder too.
    QLX_NetMessage before;
    if (QLX_NetLink::DecodeFrame(data, size, &before, QLX_NET_MAX_LOGIN_FRAME, true) &&
        !QLX_NetLink::DecodeFrame(data, size, &msg))
        __builtin_trap();
    return 0;
}
