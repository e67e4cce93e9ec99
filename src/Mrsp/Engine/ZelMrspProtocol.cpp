/*
 * Turns received text into packets and hands their contents to a remote entity, and produces the
 * frame that surrounds outgoing messages. The stack reaches these functions through one constant
 * operations table: a packet is parsed, asked for its source URI, processed and destroyed through
 * separate entries. Processing wraps a request or response in a small adaptor whose own table lets
 * the stack encode it and read or set its transaction id without knowing its type. The adaptors
 * own nothing, so the packet has to outlive the processing call.
 */
#include "Mrsp/Engine/ZelMrspProtocol.h"

#include <cstring>

#include "Os/ZelLog.h"
#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Xml/ZelXsdParser.h"

namespace {

constexpr const char *kFile = "Mrsp/ZelMrspProtocol";
constexpr ZelUint32 kCompact = 1;

ZelInt Signaling() { return ZelProtocolStackGetSignalingLogCategory(); }

const ZelMrspPacketAttrsImpl *AttrsOf(const ZelMrspPacket *p) { return ZelMrspPacketAttrsGetImpl_(&ZelMrspPacketGetImpl_(p)->attributes); }

const ZelXsdSchema *GetSchema(ZelTesmoProtocol *) { return &ZelMrspPacketSchema; }

void *Parse(ZelTesmoProtocol *p, const char *text, ZelUint length) { return ZelMrspProtocolParsePacket(p, text, length); }

const char *GetSourceUri(ZelTesmoProtocol *, void *message)
{
    // Without a packet there are no attributes to read, so null is answered before AttrsOf follows
    // the pointer.
    if (message == nullptr) return nullptr;
    return ZelStringCStr(&AttrsOf(static_cast<ZelMrspPacket *>(message))->srcUri);
}

void Process(ZelTesmoProtocol *p, ZelRemoteEntity *remote, void *message)
{
    ZelMrspProtocolProcessMessage(p, remote, static_cast<ZelMrspPacket *>(message));
}

void Destroy(ZelTesmoProtocol *p, void *message) { ZelMrspProtocolDestroyPacket(p, static_cast<ZelMrspPacket *>(message)); }

// The initialiser is positional: frame, schema, parse, source URI, process, destroy. Reordering
// the entries would route calls to the wrong function.
constexpr ZelTesmoProtocolMessageOps kOps = {ZelMrspProtocolCreatePacketFrame, GetSchema, Parse, GetSourceUri, Process, Destroy};

// Both casts rely on base being the first member of the adaptor. The type is right because only
// the matching construct function below installs the table whose functions call them.
ZelMrspRequestMessage *RequestOf(ZelProtocolMessage *m) { return reinterpret_cast<ZelMrspRequestMessage *>(m); }
ZelMrspResponseMessage *ResponseOf(ZelProtocolMessage *m) { return reinterpret_cast<ZelMrspResponseMessage *>(m); }

ZelBool EncodeRequest(ZelProtocolMessage *m, ZelString *out)
{
    return ZelMrspRequestEncodeElement(RequestOf(m)->request, "request", "", "", kCompact, out);
}
void SetRequestId(ZelProtocolMessage *m, ZelTransactionId id) { (void)ZelMrspRequestSetTransactionId(RequestOf(m)->request, id); }
ZelTransactionId GetRequestId(ZelProtocolMessage *m)
{
    return ZelMrspRequestAttrsGetImpl_(&ZelMrspRequestGetImpl_(RequestOf(m)->request)->attributes)->transactionId;
}
constexpr ZelProtocolMessageOps kRequestOps = {EncodeRequest, SetRequestId, GetRequestId};

ZelBool EncodeResponse(ZelProtocolMessage *m, ZelString *out)
{
    return ZelMrspResponseEncodeElement(ResponseOf(m)->response, "response", "", "", kCompact, out);
}
void SetResponseId(ZelProtocolMessage *m, ZelTransactionId id) { (void)ZelMrspResponseSetTransactionId(ResponseOf(m)->response, id); }
ZelTransactionId GetResponseId(ZelProtocolMessage *m)
{
    return ZelMrspResponseAttrsGetImpl_(&ZelMrspResponseGetImpl_(ResponseOf(m)->response)->attributes)->transactionId;
}
constexpr ZelProtocolMessageOps kResponseOps = {EncodeResponse, SetResponseId, GetResponseId};

} // namespace

extern "C" {

ZelMrspProtocol *ZelMrspProtocolConstruct(ZelMrspProtocol *protocol, ZelAllocator *allocator)
{
    // The protocol is handed the address of a constant with static storage, so one table serves
    // all protocol objects and needs no release.
    if (ZelTesmoProtocolConstruct(&protocol->base, &kOps, allocator) == nullptr) return nullptr;
    return protocol;
}

void ZelMrspProtocolDestruct(ZelMrspProtocol *protocol) { ZelTesmoProtocolDestruct(&protocol->base); }

const ZelTesmoProtocolMessageOps *ZelMrspProtocolGetOperations(void) { return &kOps; }

ZelBool ZelMrspProtocolCreatePacketFrame(ZelTesmoProtocol *protocol, const char *sourceUri, const char *destinationUri,
                                         ZelString *head, ZelString *tail)
{
    // The frame comes from encoding a packet without content and splitting the text, so it has the
    // same form as a fully encoded packet.
    ZelMrspPacket packet;
    if (ZelMrspPacketConstruct(&packet, sourceUri != nullptr ? sourceUri : "", destinationUri != nullptr ? destinationUri : "",
                               ZEL_MRSP_PACKET_VERSION, protocol->allocator) == nullptr)
        return false;
    (void)ZelStringResize(head, 0, " ");
    // The outcome is kept in ok so that the packet is destructed on both paths before a failure
    // returns.
    bool ok = ZelMrspPacketEncodeRoot(&packet, kCompact, head);
    ZelMrspPacketDestruct(&packet);
    if (!ok) return false;
    // An empty packet is written as a start and an end tag: the end tag is the tail.
    const char *text = ZelStringCStr(head);
    const char *last = std::strrchr(text, '<');
    // If the only opening bracket is the first character, the text is a single tag with no
    // separate end tag, and no frame can be made from it.
    if (last == nullptr || last == text) return false;
    // The cut is the length of the start tag: if that takes 40 characters, the last opening
    // bracket stands at offset 40 and head keeps characters 0 to 39.
    const ZelSizeT cut = static_cast<ZelSizeT>(last - text);
    // The tail is copied before head is shortened, because last points into head's own text.
    if (ZelStringAssignCStr(tail, last) == nullptr) return false;
    return ZelStringResize(head, static_cast<ZelUint>(cut), " ");
}

ZelMrspPacket *ZelMrspProtocolParsePacket(ZelTesmoProtocol *protocol, const char *text, ZelUint length)
{
    if (text == nullptr) return nullptr;
    ZelXsdParser parser;
    if (ZelXsdParserConstruct(&parser, &ZelMrspPacketSchema, 0, protocol->allocator) == nullptr) return nullptr;
    void *value = ZelXsdParserSynchronizedParse(&parser, text, length);
    ZelXsdParserDestruct(&parser);
    // The cast holds because the parser was given the packet schema. The packet outlives the
    // parser and is released through ZelMrspProtocolDestroyPacket.
    return static_cast<ZelMrspPacket *>(value);
}

void ZelMrspProtocolProcessMessage(ZelTesmoProtocol *, ZelRemoteEntity *remote, ZelMrspPacket *packet)
{
    ZEL_LOG_RECEIVED(Signaling(), kFile, "%s<-%s", remote->localName != nullptr ? remote->localName : "",
                     ZelStringCStr(&remote->name));
    const ZelMrspPacketAttrsImpl *attrs = AttrsOf(packet);
    // The check precedes every use of the packet's content, so a packet of another version neither
    // changes the remote's URI nor delivers an item.
    if (attrs->version != ZEL_MRSP_PACKET_VERSION) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Received packet with incompatible version %d from %s. Version %d required.",
                      static_cast<int>(attrs->version), ZelStringCStr(&remote->name), static_cast<int>(ZEL_MRSP_PACKET_VERSION));
        return;
    }
    // The peer's idea of this side's URI is taken only when it reads as a media router URI.
    ZelMrspUri parsed;
    // The URI object serves only as a syntax test and is destructed at once; the remote gets the
    // original text. A failure costs just this update, and the items below are still handed over.
    if (ZelMrspUriConstruct(&parsed, ZelStringCStr(&attrs->dstUri), remote->stack->allocator) != nullptr) {
        ZelMrspUriDestruct(&parsed);
        ZelRemoteEntityUpdateSourceUri(remote, ZelStringCStr(&attrs->dstUri));
    } else {
        ZEL_LOG_WARNING(Signaling(), kFile, "Ignored destination URI %s from %s: not a MRSP URI", ZelStringCStr(&attrs->dstUri),
                        ZelStringCStr(&remote->name));
    }
    const ZelVector_ZelMrspContent *items = &ZelMrspPacketGetImpl_(packet)->content;
    for (const ZelMrspContent *item = items->begin; item != items->end; ++item) {
        const ZelMrspContentImpl *c = ZelMrspContentGetImpl_(item);
        // The choice tells which member of value is filled, so each case may read only its own.
        switch (c->choice) {
        case ZelMrspContentKindAck: ZelRemoteEntityProcessResponseAck(remote, c->value.ack); break;
        case ZelMrspContentKindResponse: {
            // The adaptor ends with this case, so the pointer passed on is good only during the
            // call. The const_cast is needed because the adaptor holds a plain pointer; the packet
            // itself came in as non-const.
            ZelMrspResponseMessage m;
            ZelMrspResponseMessageConstruct(&m, const_cast<ZelMrspResponse *>(&c->value.response));
            ZelRemoteEntityProcessResponse(remote, &m.base);
            break;
        }
        case ZelMrspContentKindRequest: {
            ZelMrspRequestMessage m;
            ZelMrspRequestMessageConstruct(&m, const_cast<ZelMrspRequest *>(&c->value.request));
            ZelRemoteEntityProcessRequest(remote, &m.base);
            break;
        }
        // An item of another kind is passed over and the loop goes on with the next.
        default: break;
        }
    }
}

void ZelMrspProtocolDestroyPacket(ZelTesmoProtocol *, ZelMrspPacket *packet) { ZelMrspPacketDestroy(packet); }

// Only the pointer is stored, so the request must outlive the adaptor, which needs no destruct
// call.
ZelMrspRequestMessage *ZelMrspRequestMessageConstruct(ZelMrspRequestMessage *message, ZelMrspRequest *request)
{
    message->base.ops = &kRequestOps;
    message->request = request;
    return message;
}

ZelMrspResponseMessage *ZelMrspResponseMessageConstruct(ZelMrspResponseMessage *message, ZelMrspResponse *response)
{
    message->base.ops = &kResponseOps;
    message->response = response;
    return message;
}

// The pointer must be the address of the adaptor or of its base, not of the request itself, since
// void hides the difference from the compiler.
const ZelMrspRequest *ZelMrspRequestMessageGet(const void *message)
{
    return static_cast<const ZelMrspRequestMessage *>(message)->request;
}

const ZelMrspResponse *ZelMrspResponseMessageGet(const void *message)
{
    return static_cast<const ZelMrspResponseMessage *>(message)->response;
}

} // extern "C"
