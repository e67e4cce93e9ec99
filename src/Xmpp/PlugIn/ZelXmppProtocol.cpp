#include "Xmpp/PlugIn/ZelXmppProtocol.h"

#include <cstdio>

#include "Xsd/ZelXmppClientXsd.h"

namespace {

ZelBool EncodeIq(ZelXmppIq *iq, ZelString *out) { return ZelXmppClientIqEncodeRoot(iq, 0, out); }

ZelBool RequestEncode(ZelProtocolMessage *m, ZelString *out) { return EncodeIq(reinterpret_cast<ZelXmppRequestOps *>(m)->iq, out); }

void RequestSetId(ZelProtocolMessage *m, ZelTransactionId id)
{
    auto *ops = reinterpret_cast<ZelXmppRequestOps *>(m);
    char text[32];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(id));
    // A refused copy leaves the IQ's old id, which matches no transaction; the request times out.
    if (ZelXmppIqSetIdCStr(ops->iq, text) != nullptr) ops->id = id;
}

ZelTransactionId RequestGetId(ZelProtocolMessage *m) { return reinterpret_cast<ZelXmppRequestOps *>(m)->id; }

ZelBool ResponseEncode(ZelProtocolMessage *m, ZelString *out) { return EncodeIq(reinterpret_cast<ZelXmppResponseOps *>(m)->iq, out); }

void ResponseSetId(ZelProtocolMessage *, ZelTransactionId) {}

ZelTransactionId ResponseGetId(ZelProtocolMessage *m)
{
    const ZelXmppIq *iq = reinterpret_cast<ZelXmppResponseOps *>(m)->iq;
    return ZelXmppIqIdToTransaction(&ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(iq)->attrs)->id);
}

constexpr ZelProtocolMessageOps kRequestOps = {RequestEncode, RequestSetId, RequestGetId};
constexpr ZelProtocolMessageOps kResponseOps = {ResponseEncode, ResponseSetId, ResponseGetId};

} // namespace

ZelXmppRequestOps *ZelXmppRequestOpsConstruct(ZelXmppRequestOps *ops, ZelXmppIq *iq)
{
    ops->base.ops = &kRequestOps;
    ops->iq = iq;
    ops->id = 0;
    return ops;
}

ZelXmppResponseOps *ZelXmppResponseOpsConstruct(ZelXmppResponseOps *ops, ZelXmppIq *iq)
{
    ops->base.ops = &kResponseOps;
    ops->iq = iq;
    return ops;
}

ZelTransactionId ZelXmppIqIdToTransaction(const ZelString *id)
{
    const char *text = ZelStringCStr(id);
    ZelUint64 value = 0;
    for (ZelUint i = 0; i < ZelStringLength(id) && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<ZelUint64>(text[i] - '0');
        // A number beyond 32 bits would wrap onto some other request's transaction.
        if (value > 0xFFFFFFFFu) return 0;
    }
    return static_cast<ZelTransactionId>(value);
}
