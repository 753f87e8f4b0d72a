#pragma once
#include <cstdint>

#include "common/base/QLX_NameHashTable.h"
#include "common/net/QLX_NetMessage.h"
#include "common/net/QLX_NetServerAgent.h"
#include "common/base/QLX_Report.h"
#include "common/net/QLX_VirtualCmdServer.h"

// A command server that dispatches each control request by its command name
// to a member function of its owner T (the class deriving from it).
//
// T must define ConnectEvent(QLX_NetServerAgent*) and
// DisconnectEvent(QLX_NetServerAgent*) of its own (this class passes them
// on), and overrides the login and access hooks of QLX_VirtualCmdServer.
//
// The listener starts when the owner calls SetReady(true) at the end of its
// own constructor (after its RegisterCommand calls), so no connection meets
// a half-built owner or table; the object is valid only when that start
// succeeded.
// Likewise the owner calls StopAll() first thing in its destructor: until
// then connection threads may still call its hooks and handlers.
template <class T>
class QLX_NetServer : public QLX_VirtualCmdServer {
public:
    typedef int (T::*Handler)(QLX_NetServerAgent *agent, QLX_NetMessage *request, QLX_NetMessage *reply);

    // Opens the port; the owner's SetReady(true) starts the listener.
    QLX_NetServer(T *owner, const char *name, std::uint16_t port, std::uint32_t *err,
                  bool loopbackOnly = false)
        : QLX_VirtualCmdServer(name, port, err, loopbackOnly)
    {
        m_pOwner = owner;
    }
    ~QLX_NetServer() override
    {
        // Connections end before the table they dispatch through goes.
        StopAll();
        Unlock(".\\QLX_NetServer");
        m_Table.Clear();
    }

    // Enters name with its handler. A null function: level 5 "Invalid
    // callback function !!!" and 0; a null name: 1, nothing entered.
    int RegisterCommand(const char *name, Handler function)
    {
        if (!function) {
            QLX_GetReportFunction("QLX_NetServer", __LINE__)(5, "Invalid callback function !!!");
            return 0;
        }
        if (!name)
            return 1;
        m_Table.Add(name, function);
        return 1;
    }

    int DoCommand(QLX_NetServerAgent *agent, QLX_NetMessage *request, QLX_NetMessage *reply) override
    {
        Handler h = nullptr;
        if (!m_Table.Find(request->GetCommandName(), &h)) {
            QLX_GetReportFunction("QLX_NetServer", __LINE__)(5, "Invalid command - %s",
                                                             request->GetPrintableName().Text);
            return 0;
        }
        return (m_pOwner->*h)(agent, request, reply);
    }
    int ConnectEvent(QLX_NetServerAgent *agent) override { return m_pOwner->T::ConnectEvent(agent); }
    int DisconnectEvent(QLX_NetServerAgent *agent) override { return m_pOwner->T::DisconnectEvent(agent); }

protected:
    T *m_pOwner = nullptr;
    QLX_NameHashTable<Handler> m_Table;
};
