#pragma once
// A logged-in control client of a test server, and small readers of reply
// objects.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/net/QLX_CobalithInterface.h"
#include "common/base/QLX_ConfigObj.h"
#include "common/model/QLX_SyncCommand.h"

namespace srvtest {

struct ClientDeleter {
    void operator()(QLX_CobalithInterface *c) const { QLX_Destroy(c); }
};
using Client = std::unique_ptr<QLX_CobalithInterface, ClientDeleter>;

// Connects to 127.0.0.1:port; logs in with the shipped login when login is
// set (ASSERT-free: null when either step fails).
Client Connect(int port, bool login = true, const char *password = nullptr);

struct ObjDeleter {
    void operator()(QLX_ConfigObj *o) const { QLX_Destroy(o); }
};
using Obj = std::unique_ptr<QLX_ConfigObj, ObjDeleter>;

// Reads the command from the server, lets edit change it and stores it
// again (ASSERT-free: false when a step fails).
bool EditCommand(QLX_CobalithInterface *c, const char *name, const std::function<void(QLX_SyncCommand &)> &edit);

std::string Text(const QLX_ConfigObj *obj, const char *field);
std::uint32_t U32(const QLX_ConfigObj *obj, const char *field);

} // namespace srvtest
