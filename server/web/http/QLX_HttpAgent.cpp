/*
 * Forwards the request to the server and returns its result unchanged.
 */
#include "server/web/http/QLX_HttpAgent.h"

#include "server/web/http/QLX_HttpServer.h"

int QLX_HttpAgent::Start(QLX_HttpRequest *request, QLX_HttpResponse *response)
{
    return m_Server->ProcessRequest(request, response);
}
