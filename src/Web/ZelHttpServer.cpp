// HTTP server: answers each complete request through the owner's callback.
#include "Web/ZelHttpServer.h"

#include "Os/ZelLog.h"
#include "Web/ZelHttpHead.h"
#include "Web/ZelWeb.h"

namespace {

constexpr const char *kFile = "Web/ZelHttpServer";

} // namespace

extern "C" {

ZelHttpServer *ZelHttpServerConstruct(ZelHttpServer *server, ZelTransport *transport, const ZelTransportAddress *local,
                                      ZelHttpServerRequestCallback callback, void *userData, ZelAllocator *allocator)
{
    server->allocator = allocator;
    server->userData = userData;
    server->callback = callback;
    if (ZelHttpSocketConstruct(&server->socket, transport, local, allocator, server, ZelHttpServerRequestReceived, true) == nullptr)
        return nullptr;
    return server;
}

void ZelHttpServerDestruct(ZelHttpServer *server) { ZelHttpSocketDestruct(&server->socket); }

void ZelHttpServerRequestReceived(ZelHttpRequest *request, ZelHttpResponse *response, void *owner,
                                  ZelHttpConnection *connection)
{
    auto *server = static_cast<ZelHttpServer *>(owner);
    if (server->callback != nullptr) server->callback(server, request, response, server->userData);
    const char *wanted = ZelHttpRequestGetHeader(request, "connection");
    // A response that cannot say it keeps the connection open closes it.
    const bool keepAlive = wanted != nullptr && zel::http::EqualNoCase(wanted, "keep-alive") &&
                           ZelHttpResponseAddHeader(response, "Connection", "Keep-Alive");
    // An answer that did not go out closes the connection too: the peer would wait for it forever.
    if (ZelHttpConnectionSendResponse(connection) && keepAlive) return;
    __atomic_store_n(&connection->state, ZEL_HTTPCONNECTIONSTATE_Closing, __ATOMIC_RELEASE);
    ZEL_LOG_INFO(zelHttpServerLogCategory, kFile, "ZelHttpServerConnectionClosed");
}

} // extern "C"
