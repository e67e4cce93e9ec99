// HTTP client: requests out over client connections, responses back through the owner's callback.
#include "Web/ZelHttpClient.h"

extern "C" {

ZelHttpClient *ZelHttpClientConstruct(ZelHttpClient *client, ZelTransport *transport, const ZelTransportAddress *local,
                                      ZelHttpClientResponseCallback callback, void *userData, ZelAllocator *allocator)
{
    // The fields are set before the socket is constructed, because the socket gets this client as
    // the owner that ZelHttpClientResponseReceived reads them from.
    client->allocator = allocator;
    client->userData = userData;
    client->callback = callback;
    if (ZelHttpSocketConstruct(&client->socket, transport, local, allocator, client, ZelHttpClientResponseReceived, false) == nullptr)
        return nullptr;
    return client;
}

void ZelHttpClientDestruct(ZelHttpClient *client) { ZelHttpSocketDestruct(&client->socket); }

ZelBool ZelHttpClientConnect(ZelHttpClient *client, const char *host, ZelUint16 port, ZelHttpClientHandle *handle)
{
    return ZelHttpSocketConnect(&client->socket, handle, host, port);
}

ZelBool ZelHttpClientSendRequest(ZelHttpClient *client, ZelHttpClientHandle handle, ZelHttpRequest *request,
                                 ZelHttpResponse *response)
{
    if (request == nullptr || response == nullptr) return false;
    // A connection that fails to send hands the pair back with status 503 from within its own send
    // call, so the callback may already have run when this returns true.
    return ZelHttpSocketSendRequest(&client->socket, handle, request, response);
}

void ZelHttpClientDisconnect(ZelHttpClient *client, ZelHttpClientHandle handle)
{
    ZelHttpSocketDisconnect(&client->socket, handle);
}

void ZelHttpClientResponseReceived(ZelHttpRequest *request, ZelHttpResponse *response, void *owner,
                                   ZelHttpConnection *connection)
{
    auto *client = static_cast<ZelHttpClient *>(owner);
    // Both request and response can be NULL, when the connection closed before connecting and no
    // pair waited. The handle is read before the call and nothing is touched after it, so the
    // callback may disconnect this connection.
    if (client->callback != nullptr)
        client->callback(client, request, response, static_cast<ZelHttpClientHandle>(connection->handle), client->userData);
}

} // extern "C"
