// Sets what the command line utility cannot on a command it added: the far
// server of a server-to-server command, the workers, copy options and sync
// mode; or, with -enable_transfers, lets a server receive server-to-server
// transfers. One process per call with its own login, as the utility runs.
// Used by bench/run_all.py.
// Usage: bench_command_options <port> -enable_transfers
//        bench_command_options <port> <command> [host=H:P] [workers=N]
//                              [meta_or=BITS] [mode=N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/base/QLX_ConfigObj.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/net/QLX_CobalithInterface.h"

namespace {

bool EnableTransfers(QLX_CobalithInterface &c)
{
    QLX_ConfigObj *raw = nullptr;
    if (!c.GetUserConfig(&raw) || !raw)
        return false;
    QLX_ConfigObj *settings = raw->GetConfigObj("Settings");
    QLX_ConfigObj *advanced = settings ? settings->GetConfigObj("AdvancedOptions") : nullptr;
    QLX_Field *option =
        advanced ? advanced->GetFieldList()->GetListItem("Enable Server-To-Server File Transfers") : nullptr;
    bool done = false;
    if (option) {
        option->SetValue("1");
        QLX_ConfigObj only("UserConfig");
        only.AddField(new QLX_ConfigObj(*settings));
        done = c.SetUserConfig(&only, 0) == 1;
    }
    delete raw;
    return done;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <port> -enable_transfers | <command> [key=value...]\n", argv[0]);
        return 2;
    }
    QLX_CobalithInterface c;
    std::uint32_t err = 0, ok = 0, second = 0;
    char text[256];
    if (!c.Connect("127.0.0.1", static_cast<std::uint16_t>(std::atoi(argv[1])), 3000, &err) ||
        !c.Login("bench", QLX_DEFAULT_LOGIN_USER, QLX_DEFAULT_LOGIN_PASSWORD, &ok, &second, text) || !ok) {
        std::fprintf(stderr, "cannot log in to port %s\n", argv[1]);
        return 1;
    }
    if (std::strcmp(argv[2], "-enable_transfers") == 0)
        return EnableTransfers(c) ? 0 : 1;
    QLX_SyncCommand cmd(nullptr);
    if (!c.GetCommand(argv[2], &cmd)) {
        std::fprintf(stderr, "no command %s\n", argv[2]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        std::size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "not key=value: %s\n", argv[i]);
            return 2;
        }
        std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
        std::uint32_t n = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
        if (key == "host")
            cmd.SetDestHostName(value.c_str());
        else if (key == "workers")
            cmd.SetSyncWorkers(n);
        else if (key == "meta_or")
            cmd.SetCopyMetaData(cmd.GetCopyMetaData() | n);
        else if (key == "mode")
            cmd.SetSyncMode(n);
        else {
            std::fprintf(stderr, "unknown key: %s\n", key.c_str());
            return 2;
        }
    }
    return c.SetCommand(argv[2], &cmd) ? 0 : 1;
}
