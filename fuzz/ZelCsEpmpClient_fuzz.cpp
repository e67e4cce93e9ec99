// link: zel_csepmpclient zel_csepmp zel_cscontactmgr zel_csconnmgr zel_cstesmoproxy zel_cswebproxy zel_cstls zel_csutils zel_xml zel_transport zel_base
// A received EPMP document through ZelCsEpmpClientProcessMsg, on the manager contact's
// connection, with an owner that records every callback and answers each command at once. The
// first byte chooses the connection: bit 0 a secure one whose manager never proved who it is (no
// certificate), bit 1 a contact that is no longer the manager contact, bit 2 no contact at all;
// the second byte how many requests wait for an acknowledgement, each as two
// bytes (its number, its kind). The rest is the document. Every reply the client sends carries the input's
// MessageId; after a failed manager check no command callback and no received acknowledgement
// follow; a matched acknowledgement reaches exactly one callback.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ConferenceServer/EpmpClient/ZelCsEpmpClient.h"
#include "Os/ZelMemory.h"
#include "ZelFuzz.h"

namespace {

struct Record {
    std::vector<std::string> sent; // on the connection
    int commands = 0;
    int acks = 0;
    int received = 0;
};
Record *gRecord = nullptr;

void Cmd(ZelCsEpmpClient *client, const ZelCsEpmpClientCommandRef *c)
{
    ++gRecord->commands;
    ZelCsEpmpClientStopRingResponse(client, c, ZELCSEPMPPARSERRESULTCODETYPE_OK);
}
void Ack(ZelBool received)
{
    ++gRecord->acks;
    gRecord->received += received ? 1 : 0;
}

const ZelCsEpmpClientCallbacks kCallbacks = {
    [](ZelCsEpmpClient *c, void *, const ZelCsEpmpClientCommandRef *r) { Cmd(c, r); },
    [](ZelCsEpmpClient *c, void *, const ZelCsEpmpClientCommandRef *r, const ZelString *, const ZelString *, ZelBool,
       const ZelString *, const ZelString *, const ZelString *, const ZelDataBuffer *) { Cmd(c, r); },
    [](ZelCsEpmpClient *c, void *, const ZelCsEpmpClientCommandRef *r) { Cmd(c, r); },
    [](ZelCsEpmpClient *c, void *, const ZelCsEpmpClientCommandRef *r, const ZelString *, ZelUint32, const ZelDataBuffer *) {
        Cmd(c, r);
    },
    [](ZelCsEpmpClient *c, void *, const ZelCsEpmpClientCommandRef *r) { Cmd(c, r); },
    [](ZelCsEpmpClient *c, void *, const ZelCsEpmpClientCommandRef *r, const ZelString *, const ZelDataBuffer *) { Cmd(c, r); },
    [](ZelCsEpmpClient *c, void *, const ZelCsEpmpClientCommandRef *r, ZelCsEpmpParserStopAlertReasonType) { Cmd(c, r); },
    [](ZelCsEpmpClient *c, void *, const ZelCsEpmpClientCommandRef *r) { Cmd(c, r); },
    [](ZelCsEpmpClient *c, void *, const ZelCsEpmpClientCommandRef *r, const ZelDataBuffer *) { Cmd(c, r); },
    [](ZelCsEpmpClient *c, void *, const ZelCsEpmpClientCommandRef *r, ZelCsEpmpParserResetReasonType) { Cmd(c, r); },
    [](ZelCsEpmpClient *, void *, void *, ZelBool received, ZelCsEpmpParserRejectCodeType, const ZelString *,
       const ZelString *, const ZelString *) { Ack(received); },
    [](ZelCsEpmpClient *, void *, void *, ZelBool received) { Ack(received); },
    [](ZelCsEpmpClient *, void *, void *, ZelBool received, ZelCsEpmpParserHeartbeatStatusType) { Ack(received); },
    [](ZelCsEpmpClient *, void *, void *, ZelBool received, ZelCsEpmpParserResultCodeType) { Ack(received); },
    [](ZelCsEpmpClient *, void *, void *, ZelBool received, ZelCsEpmpParserResultCodeType) { Ack(received); },
    [](ZelCsEpmpClient *, void *, void *, ZelBool received, const ZelString *, const ZelString *) { Ack(received); },
    [](ZelCsEpmpClient *, void *, const ZelString *, const ZelString *, const ZelString *, ZelBool) {},
};

ZelBool Send(ZelTransportConnection *, const void *bytes, ZelUint length)
{
    gRecord->sent.emplace_back(static_cast<const char *>(bytes), length);
    return true;
}
void NoDestroy(ZelTransportSocket *, ZelTransportConnection *) {}
void OnEstablished(ZelCsConnMgrConn *, void *) {}
void OnClosed(ZelCsConnMgrConn *, void *) {}
void OnMessage(ZelCsConnMgrConn *, void *, const ZelUint8 *, ZelUint) {}
const ZelCsConnMgrConnCallbacks kConnCallbacks = {OnEstablished, OnClosed, OnMessage};

struct World {
    ZelTimerManager tm;
    ZelCsEpmpClient client;
    bool ok = false;
    World()
    {
        if (!ZelCsEpmpInitialize() || !ZelCsContactMgrInitialize()) return;
        if (ZelTimerManagerConstruct(&tm, 64, 1, ZelAllocatorGetDefault()) == nullptr) return;
        ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        ZelString ep;
        ZelStringConstructCStr(&ep, "ep1", ZelAllocatorGetDefault());
        ok = ZelCsEpmpClientConstruct(&client, nullptr, &ep, &tm, 1, 0, nullptr, -1, false, &kCallbacks, nullptr) != nullptr;
        ZelStringDestruct(&ep);
    }
};

// The MessageId of a document, or -1 when it has none the client could read.
long long IdOf(const std::string &text)
{
    ZelCsEpmpMessage msg;
    if (ZelCsEpmpMessageConstruct(&msg, text.data(), ZelUint(text.size())) == nullptr) return -1;
    const ZelString *version = nullptr, *sender = nullptr;
    ZelUint id = 0;
    ZelInt type = 0;
    const bool info = ZelCsEpmpMessageGetInfo(&msg, &version, &sender, &id, &type);
    ZelCsEpmpMessageDestruct(&msg);
    return info ? static_cast<long long>(id) : -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static World world;
    CHECK(world.ok);
    if (size < 2) return 0;
    const std::uint8_t flags = data[0];
    std::size_t requests = data[1] % 4;
    data += 2;
    size -= 2;
    if (size < 2 * requests) return 0;
    const std::uint8_t *kinds = data;
    data += 2 * requests;
    size -= 2 * requests;
    const bool secure = (flags & 1) != 0, oldContact = (flags & 2) != 0, noContact = (flags & 4) != 0;

    Record record;
    gRecord = &record;
    ZelTransportSocketPlugIn socketTable;
    std::memset(&socketTable, 0, sizeof(socketTable));
    socketTable.DestroyConnection = NoDestroy;
    ZelTransportSocket socket;
    std::memset(&socket, 0, sizeof(socket));
    socket.plugIn = &socketTable;
    ZelTransportConnectionPlugIn connTable;
    std::memset(&connTable, 0, sizeof(connTable));
    connTable.Send = Send;
    ZelTransportConnection transConn = {&connTable};
    // A secure connection that never opened has no certificate to show.
    ZelCsConnMgrConn *conn = ZelCsConnMgrConnCreate(1, &world.tm, secure, false, nullptr, nullptr, &kConnCallbacks,
                                                    ZelAllocatorGetDefault());
    CHECK(conn != nullptr);
    if (!secure) CHECK(ZelCsConnMgrConnAccepted(conn, &transConn, &socket, 0));

    ZelCsEpmpClient *client = &world.client;
    ZelString id;
    ZelStringConstructCStr(&id, "TesmoManager", ZelAllocatorGetDefault());
    static const ZelCsContactMgrContactCallbacks kContactCallbacks = {ZelCsEpmpClientContactMsgReceived,
                                                                      ZelCsEpmpClientContactRequestTimeout};
    ZelCsContactMgrContact *contact = ZelCsContactMgrContactCreate(&id, secure, &world.tm, &kContactCallbacks,
                                                                   &client->contactMgr, client, ZelAllocatorGetDefault());
    CHECK(contact != nullptr);
    if (!secure) CHECK(ZelCsContactMgrContactUseConn(contact, &client->contactMgr.connMgr, conn));
    if (!oldContact) client->managerContact = contact;
    for (std::size_t i = 0; i < requests && !secure; ++i) {
        const std::string body = "request";
        // A repeated number is refused; the first request stands.
        ZelCsContactMgrContactSendRequest(contact, kinds[2 * i], ZelInt32(kinds[2 * i + 1] % 8), nullptr,
                                                ZEL_CSEPMPCLIENT_REQUEST_TIMEOUT,
                                                reinterpret_cast<const ZelUint8 *>(body.data()), ZelUint(body.size()));
    }
    record.sent.clear();

    const std::string text(reinterpret_cast<const char *>(data), size);
    ZelCsEpmpClientProcessMsg(noContact ? nullptr : contact, client, conn, data, ZelUint(size));

    const long long inputId = IdOf(text);
    for (const std::string &reply : record.sent) {
        CHECK(inputId >= 0);
        CHECK(IdOf(reply) == inputId);
    }
    if (secure) {
        CHECK(record.commands == 0);
        CHECK(record.received == 0);
    }
    CHECK(record.acks <= 1);
    if (oldContact) CHECK(record.commands == 0);
    if (noContact) CHECK(record.commands == 0 && record.acks == 0);

    if (client->managerContact == contact) client->managerContact = nullptr;
    ZelCsEpmpClientDisconnectVm(client); // one an incoming Connect made
    ZelCsContactMgrContactDelete(contact); // pending requests end here (a non-manager's: only the owner's notifications are reported)
    ZelCsContactMgrContactDestroy(contact);
    ZelCsConnMgrConnDelete(conn);
    ZelCsConnMgrConnDestroy(conn);
    ZelStringDestruct(&id);
    gRecord = nullptr;
    return 0;
}
