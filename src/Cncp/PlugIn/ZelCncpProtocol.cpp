/*
 * Connects the packet schema to the protocol stack through tables of plain functions. On the way
 * out, the stack gets an envelope cut in two halves and the message adaptors append requests or
 * responses as text; on the way in, text is parsed into a packet whose version is checked and
 * whose items go one by one to the remote entity. The small functions in the unnamed namespace
 * convert the stack's general pointers to the typed ones used by the exported functions. The log
 * categories and the initialization count are shared by the whole process.
 */
#include "Cncp/PlugIn/ZelCncpProtocol.h"

#include <cstring>

#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelMisc.h"
#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Signaling/ZelSource.h"
#include "Utils/ZelUtils.h"
#include "Xml/ZelXsdParser.h"

namespace {

constexpr const char *kFile = "Cncp/ZelCncpProtocol";
constexpr ZelUint32 kCompact = 1;

ZelInt Signaling() { return ZelProtocolStackGetSignalingLogCategory(); }

// Takes the address of a member inside the implementation, so a packet without one must be turned
// away first, as ZelCncpProtocolGetSourceUri does.
const ZelCncpPacketAttrsImpl *AttrsOf(const ZelCncpPacket *p) { return ZelCncpPacketAttrsGetImpl_(&ZelCncpPacketGetImpl_(p)->attributes); }

// Serves both the stack, which knows the length, and ZelCncpProtocolParse, which measures it. The
// caller owns the result and gives it back through ZelCncpProtocolDestroyMessage.
ZelCncpPacket *ParseLength(ZelTesmoProtocol *protocol, const char *text, ZelUint length)
{
    if (text == nullptr) return nullptr;
    ZelXsdParser parser;
    // The cast holds because base is the first member: protocol must point into a ZelCncpProtocol,
    // not at a base standing alone.
    ZelAllocator *allocator = reinterpret_cast<ZelCncpProtocol *>(protocol)->allocator;
    if (ZelXsdParserConstruct(&parser, &ZelCncpPacketSchema, 0, allocator) == nullptr) return nullptr;
    void *value = ZelXsdParserSynchronizedParse(&parser, text, length);
    // The parser lives only for this call; the parsed packet is a separate object and outlives it.
    ZelXsdParserDestruct(&parser);
    return static_cast<ZelCncpPacket *>(value);
}

void *Parse(ZelTesmoProtocol *p, const char *text, ZelUint length) { return ParseLength(p, text, length); }
const char *GetSourceUri(ZelTesmoProtocol *p, void *message)
{
    return ZelCncpProtocolGetSourceUri(p, static_cast<const ZelCncpPacket *>(message));
}
void Process(ZelTesmoProtocol *p, ZelRemoteEntity *remote, void *message)
{
    ZelCncpProtocolProcessMessage(p, remote, static_cast<const ZelCncpPacket *>(message));
}
void Destroy(ZelTesmoProtocol *p, void *message) { ZelCncpProtocolDestroyMessage(p, static_cast<ZelCncpPacket *>(message)); }

// The entries are positional. The first two functions already have the stack's signature; the
// others need wrappers because the stack passes messages as void pointers.
constexpr ZelTesmoProtocolMessageOps kOps = {ZelCncpProtocolMakeEnvelope, ZelCncpProtocolGetRootElements, Parse, GetSourceUri,
                                             Process, Destroy};

// Valid only for a message whose base is the first member of a ZelCncpRequestMessage. kRequestOps
// is installed by that type's constructor alone, which keeps the two together.
ZelCncpRequestMessage *RequestOf(ZelProtocolMessage *m) { return reinterpret_cast<ZelCncpRequestMessage *>(m); }
ZelCncpResponseMessage *ResponseOf(ZelProtocolMessage *m) { return reinterpret_cast<ZelCncpResponseMessage *>(m); }

ZelBool EncodeRequest(ZelProtocolMessage *m, ZelString *out) { return ZelCncpRequestMessageEncode(RequestOf(m), out); }
void SetRequestId(ZelProtocolMessage *m, ZelTransactionId id) { ZelCncpRequestMessageSetTransactionId(RequestOf(m), id); }
ZelTransactionId GetRequestId(ZelProtocolMessage *m) { return ZelCncpRequestMessageGetTransactionId(RequestOf(m)); }
constexpr ZelProtocolMessageOps kRequestOps = {EncodeRequest, SetRequestId, GetRequestId};

ZelBool EncodeResponse(ZelProtocolMessage *m, ZelString *out) { return ZelCncpResponseMessageEncode(ResponseOf(m), out); }
void SetResponseId(ZelProtocolMessage *m, ZelTransactionId id) { ZelCncpResponseMessageSetTransactionId(ResponseOf(m), id); }
ZelTransactionId GetResponseId(ZelProtocolMessage *m) { return ZelCncpResponseMessageGetTransactionId(ResponseOf(m)); }
constexpr ZelProtocolMessageOps kResponseOps = {EncodeResponse, SetResponseId, GetResponseId};

// Stays -1 until RegisterCategories has run.
ZelInt gServerMemberCategory = -1;
ZelInt gServerSubscriberCategory = -1;

ZelBool RegisterCategories()
{
    // A category already registered keeps its number: the registry answers with it.
    return ZelLogRegisterCategoryInto(&gServerMemberCategory, "ZelCncpServerMember", "Cncp Server Member") &&
           ZelLogRegisterCategoryInto(&gServerSubscriberCategory, "ZelCncpServerSubscriber", "CNCP Server Subscriber");
}

// Registration comes last, once the modules above are up, and has no counterpart, so both category
// numbers remain in their variables after a full shutdown.
const ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelCncpInitialize, ZelCncpUninitialize},
    {ZelSignalingInitialize, ZelSignalingUninitialize},
    {ZelProtocolStackInitialize, ZelProtocolStackUninitialize},
    {RegisterCategories, nullptr},
};
ZelInt gInitCount = 0;

} // namespace

extern "C" {

ZelCncpProtocol *ZelCncpProtocolConstruct(ZelCncpProtocol *protocol, ZelAllocator *allocator)
{
    if (ZelTesmoProtocolConstruct(&protocol->base, &kOps, allocator) == nullptr) return nullptr;
    protocol->allocator = allocator;
    return protocol;
}

const ZelTesmoProtocolMessageOps *ZelCncpProtocolGetOperations(void) { return &kOps; }

// Encodes a real packet without content and splits its text, so that names, namespace and escaping
// come from the same encoder as the schema.
ZelBool ZelCncpProtocolMakeEnvelope(ZelTesmoProtocol *protocol, const char *srcUri, const char *dstUri, ZelString *header,
                                    ZelString *trailer)
{
    ZelCncpPacket packet;
    if (ZelCncpPacketConstruct(&packet, srcUri != nullptr ? srcUri : "", dstUri != nullptr ? dstUri : "", ZEL_CNCP_PACKET_VERSION,
                               protocol->allocator) == nullptr)
        return false;
    (void)ZelStringResize(header, 0, " ");
    // The result is kept rather than returned at once, so that the packet is destructed on failure
    // too.
    const bool ok = ZelCncpPacketEncodeRoot(&packet, kCompact, header);
    ZelCncpPacketDestruct(&packet);
    if (!ok) return false;
    // An empty packet is written as an opening and a closing tag: the closing tag is the trailer.
    const char *text = ZelStringCStr(header);
    // A '<' inside an attribute value is written as &lt;, so the last one in the text begins the
    // closing tag whatever the URIs hold. If it is also the first character, there is no separate
    // closing tag to cut off.
    const char *last = std::strrchr(text, '<');
    if (last == nullptr || last == text) return false;
    // For example, in "<packet></packet>" the last '<' is at offset 8: the header keeps the 8
    // characters "<packet>" and the trailer gets "</packet>".
    const ZelSizeT cut = static_cast<ZelSizeT>(last - text);
    // last points into the header's own text, so the trailer must be filled before the header is
    // shortened.
    if (ZelStringAssignCStr(trailer, last) == nullptr) return false;
    return ZelStringResize(header, static_cast<ZelUint>(cut), " ");
}

const ZelXsdSchema *ZelCncpProtocolGetRootElements(ZelTesmoProtocol *) { return &ZelCncpPacketSchema; }

ZelCncpPacket *ZelCncpProtocolParse(ZelTesmoProtocol *protocol, const char *text)
{
    // Needed ahead of strlen; the check in ParseLength would come too late.
    if (text == nullptr) return nullptr;
    return ParseLength(protocol, text, static_cast<ZelUint>(std::strlen(text)));
}

// The text belongs to the packet and must not be used after the packet is destroyed.
const char *ZelCncpProtocolGetSourceUri(ZelTesmoProtocol *, const ZelCncpPacket *packet)
{
    if (packet == nullptr || ZelCncpPacketGetImpl_(packet) == nullptr) return nullptr;
    return ZelStringCStr(&AttrsOf(packet)->srcUri);
}

void ZelCncpProtocolProcessMessage(ZelTesmoProtocol *, ZelRemoteEntity *remote, const ZelCncpPacket *packet)
{
    ZEL_LOG_RECEIVED(Signaling(), kFile, "%s<-%s", remote->localName != nullptr ? remote->localName : "",
                     ZelStringCStr(&remote->name));
    const ZelCncpPacketAttrsImpl *attrs = AttrsOf(packet);
    // Checked before anything reaches the remote, so a packet of version 1 or 3 changes neither
    // its URI nor its transactions.
    if (attrs->version != ZEL_CNCP_PACKET_VERSION) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Received packet with incompatible version %d from %s. Version %d required.",
                      static_cast<int>(attrs->version), ZelStringCStr(&remote->name), static_cast<int>(ZEL_CNCP_PACKET_VERSION));
        return;
    }
    // dstUri is what the peer calls this side. It is set before the items are handed over, so that
    // answers to them can already carry it.
    ZelRemoteEntityUpdateSourceUri(remote, ZelStringCStr(&attrs->dstUri));
    const ZelVector_ZelCncpContent *items = &ZelCncpPacketGetImpl_(packet)->content;
    for (const ZelCncpContent *item = items->begin; item != items->end; ++item) {
        const ZelCncpContentImpl *c = ZelCncpContentGetImpl_(item);
        switch (c->choice) {
        case ZelCncpContentKindRequest: {
            ZelCncpRequestMessage m;
            // The adaptor's pointer is not const because setting a transaction id writes through
            // it. The adaptor and the request it points to are valid only during this hand-over.
            ZelCncpRequestMessageConstruct(&m, const_cast<ZelCncpRequest *>(&c->value.request));
            ZelRemoteEntityProcessRequest(remote, &m.base);
            break;
        }
        case ZelCncpContentKindResponse: {
            ZelCncpResponseMessage m;
            ZelCncpResponseMessageConstruct(&m, const_cast<ZelCncpResponse *>(&c->value.response));
            ZelRemoteEntityProcessResponse(remote, &m.base);
            break;
        }
        case ZelCncpContentKindAck: ZelRemoteEntityProcessResponseAck(remote, c->value.ack); break;
        default: break; // elements of other namespaces
        }
    }
}

void ZelCncpProtocolDestroyMessage(ZelTesmoProtocol *, ZelCncpPacket *packet) { ZelCncpPacketDestroy(packet); }

ZelCncpRequestMessage *ZelCncpRequestMessageConstruct(ZelCncpRequestMessage *message, ZelCncpRequest *request)
{
    message->base.ops = &kRequestOps;
    message->request = request;
    return message;
}

ZelCncpResponseMessage *ZelCncpResponseMessageConstruct(ZelCncpResponseMessage *message, ZelCncpResponse *response)
{
    message->base.ops = &kResponseOps;
    message->response = response;
    return message;
}

ZelBool ZelCncpRequestMessageEncode(ZelCncpRequestMessage *message, ZelString *out)
{
    return ZelCncpRequestEncode(message->request, "request", "", "", ZELCNCP_NAMESPACE, kCompact, out);
}

ZelBool ZelCncpResponseMessageEncode(ZelCncpResponseMessage *message, ZelString *out)
{
    return ZelCncpResponseEncode(message->response, "response", "", "", ZELCNCP_NAMESPACE, kCompact, out);
}

void ZelCncpRequestMessageSetTransactionId(ZelCncpRequestMessage *message, ZelUint32 id)
{
    (void)ZelCncpRequestSetTransactionId(message->request, id);
}

void ZelCncpResponseMessageSetTransactionId(ZelCncpResponseMessage *message, ZelUint32 id)
{
    (void)ZelCncpResponseSetTransactionId(message->response, id);
}

ZelUint32 ZelCncpRequestMessageGetTransactionId(const ZelCncpRequestMessage *message)
{
    return ZelCncpRequestAttrsGetImpl_(&ZelCncpRequestGetImpl_(message->request)->attributes)->transactionId;
}

ZelUint32 ZelCncpResponseMessageGetTransactionId(const ZelCncpResponseMessage *message)
{
    return ZelCncpResponseAttrsGetImpl_(&ZelCncpResponseGetImpl_(message->response)->attributes)->transactionId;
}

// The stack's base pointer and the adaptor have the same address. Nothing here checks the kind, so
// the caller must know that the message is a request.
const ZelCncpRequest *ZelCncpRequestMessageGet(const void *message)
{
    return static_cast<const ZelCncpRequestMessage *>(message)->request;
}

const ZelCncpResponse *ZelCncpResponseMessageGet(const void *message)
{
    return static_cast<const ZelCncpResponseMessage *>(message)->response;
}

// The row count follows from the table, 6 at present, so a new row needs no change here. Both
// calls must use the same table and counter.
ZelBool ZelCncpPlugInInitialize(void) { return ZelInitTableInitializeEx(kTable, ZelUint(sizeof kTable / sizeof kTable[0]), &gInitCount); }

void ZelCncpPlugInUninitialize(void) { ZelInitTableUninitializeEx(kTable, ZelUint(sizeof kTable / sizeof kTable[0]), &gInitCount); }

ZelInt ZelCncpPlugInGetServerMemberLogCategory(void) { return gServerMemberCategory; }

ZelInt ZelCncpPlugInGetServerSubscriberLogCategory(void) { return gServerSubscriberCategory; }

} // extern "C"
