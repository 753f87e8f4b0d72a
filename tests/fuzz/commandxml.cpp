// Exported-command XML from outside: parse it and read it into a command.
#include <cstddef>
#include <cstdint>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_ConfigXml.h"
#include "common/model/QLX_SyncCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QLX_ConfigObj obj("SyncCommand");
    std::uint32_t err = 0;
    if (QLX_ParseConfigXml(reinterpret_cast<const char *>(data), size, &obj, &err)) {
        QLX_SyncCommand command(nullptr);
        if (command.Deserialize(&obj)) {
            QLX_ConfigObj back("SyncCommand");
            command.Serialize(&back);
        }
    }
    return 0;
}
