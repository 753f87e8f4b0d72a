#pragma once
#include <cstdint>

#include "common/base/QLX_Object.h"

class QLX_HttpServer;
class QLX_HttpRequest;
class QLX_HttpResponse;

// Serves one request on its connection's thread (the HTTP core runs one
// thread per connection): Start hands the request to the server's handler.
// Made and deleted by QLX_HttpServer for each request.
class QLX_HttpAgent : public QLX_Object {
public:
    QLX_HttpAgent(QLX_HttpServer *server, std::uint32_t id) : m_Server(server), m_Id(id) { SetValid(1); }
    ~QLX_HttpAgent() override = default;

    std::uint32_t GetId() const { return m_Id; }
    void SetId(std::uint32_t id) { m_Id = id; }
    // The handler's result: 1 a reply is in the response, 0 not served.
    int Start(QLX_HttpRequest *request, QLX_HttpResponse *response);

private:
    QLX_HttpServer *m_Server;
    std::uint32_t m_Id;
};
