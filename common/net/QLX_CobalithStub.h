#pragma once
#include <cstdint>

#include "common/net/QLX_CobalithVirtual.h"
#include "common/net/QLX_NetMessage.h"

// The server end of the control interface's wire form: reads a request's
// arguments, calls the slot of the same name on the connection's agent and
// writes its result and out-arguments into the reply (owned reply objects
// are deleted after they were written).
//
// A command server enters every name of GetCommandNames() into its table
// with one handler that finds the connection's agent and calls Serve.
// Login is not among them: the connection itself runs the challenge and
// calls the command server's LoginEvent, which calls the agent's Login.
class QLX_CobalithStub {
public:
    // Null-terminated list of the request names (every slot from 2 to 55
    // except the reserved ones and Login).
    static const char *const *GetCommandNames();
    // Runs the request on agent. Gives the slot's result; 0 for a name that
    // is not a slot (reported as "Invalid command - %s").
    static int Serve(QLX_CobalithVirtual *agent, QLX_NetMessage *request, QLX_NetMessage *reply);
};
