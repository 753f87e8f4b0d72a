/*
 * Turns status codes and out parameters of the control client into results a test can assert on: a
 * null client, false, or a recognisable placeholder. Connect supplies the client that EditCommand
 * then works through, while Text and U32 read single fields from reply objects.
 */
#include "SrvClient.h"

#include "common/config/QLX_DefaultLogin.h"

namespace srvtest {

Client Connect(int port, bool login, const char *password)
{
    Client c(new QLX_CobalithInterface());
    std::uint32_t err = 0;
    if (!c->Connect("127.0.0.1", static_cast<std::uint16_t>(port), 3000, &err))
        return nullptr;
    if (login) {
        std::uint32_t ok = 0, r1 = 0;
        char r2[256];
        if (!c->Login("testhost", QLX_DEFAULT_LOGIN_USER, password ? password : QLX_DEFAULT_LOGIN_PASSWORD,
                      &ok, &r1, r2) || !ok)
            return nullptr;
    }
    return c;
}

bool EditCommand(QLX_CobalithInterface *c, const char *name, const std::function<void(QLX_SyncCommand &)> &edit)
{
    QLX_ConfigObj *raw = nullptr;
    if (!c->GetCommandObj(name, &raw))
        return false;
    Obj stored(raw);
    QLX_SyncCommand cmd(nullptr);
    if (!cmd.Deserialize(stored.get()))
        return false;
    // The edit changes a local copy, so the server keeps its old command until SetCommandObj
    // below.
    edit(cmd);
    Obj changed(new QLX_ConfigObj(name));
    return cmd.Serialize(changed.get()) && c->SetCommandObj(name, changed.get()) == 1;
}

std::string Text(const QLX_ConfigObj *obj, const char *field)
{
    char buf[4096];
    if (!obj || !obj->GetField(field, buf, sizeof(buf)))
        return "<missing>";
    return buf;
}

std::uint32_t U32(const QLX_ConfigObj *obj, const char *field)
{
    // A null object skips the read, so callers get this marker instead of a believable 0.
    std::uint32_t v = 0xDEADBEEF;
    if (obj)
        obj->GetField(field, &v);
    return v;
}

} // namespace srvtest
