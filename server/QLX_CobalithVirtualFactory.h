#pragma once
#include <cstdint>

class QLX_CobalithAgent;

// The control server's view of the agent factory: one agent per connection,
// created when the connection opens and deleted when it closes.
class QLX_CobalithVirtualFactory {
public:
    virtual ~QLX_CobalithVirtualFactory() {}
    // Deletes the factory; call through the owner's pointer only.
    virtual void Destroy() = 0;
    // A new agent listed under id, or null after a level-5 report.
    virtual QLX_CobalithAgent *CreateAgent(std::uint32_t id) = 0;
    // The agent listed under id, or null after a level-5 report. The agent
    // stays valid until DeleteAgent(id), which only the connection's own
    // thread calls.
    virtual QLX_CobalithAgent *GetAgent(std::uint32_t id) = 0;
    // Deletes the agent listed under id and releases its request object.
    virtual int DeleteAgent(std::uint32_t id) = 0;
};
