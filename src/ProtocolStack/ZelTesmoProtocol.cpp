/*
 * Moves XML messages between the protocol stack and a pluggable set of message operations, by two
 * routes. A whole packet is parsed in one call, matched to a remote, processed and destroyed.
 * Stream bytes go through a framer, which hands pieces to a schema parser whose state lasts from
 * piece to piece; the parser calls back with the root message, which is matched to a remote
 * through its connection. Outgoing stream data is framed only where the transport does not keep
 * message boundaries itself. Streams hold a pointer to the protocol object that built them, so it
 * has to outlive them.
 */
#include "ProtocolStack/ZelTesmoProtocol.h"

#include <cstring>
#include <string>
#include <sys/uio.h>

#include "Os/ZelLog.h"
#include "ProtocolStack/ZelPacketLog.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"

namespace {

constexpr const char *kFile = "ProtocolStack/ZelTesmoProtocol";

using zel::protocolstack::Signaling;

const ZelProtocolStackProtocolOps kProtocolOps = {ZelTesmoProtocolProcessPacket, ZelTesmoProtocolStreamConstruct,
                                                  ZelTesmoProtocolBuildEnvelope};
const ZelProtocolStackStreamOps kStreamOps = {ZelTesmoProtocolStreamDestruct, ZelTesmoProtocolStreamProcessData,
                                              ZelTesmoProtocolStreamSend};

// Both casts hold only while base stays the first member of its struct, because the stack is given
// a pointer to that member and passes it back.
ZelTesmoProtocol *Of(ZelProtocolStackProtocol *p) { return reinterpret_cast<ZelTesmoProtocol *>(p); }
ZelTesmoProtocolStream *StreamOf(ZelProtocolStackStream *s) { return reinterpret_cast<ZelTesmoProtocolStream *>(s); }

// The framer's piece callback: a piece of the current framed message.
void ParseFramed(ZelStreamFramer *, const ZelUint8 *bytes, ZelUint length, ZelBool last, const ZelSocketPacketInfo *, void *data)
{
    auto *s = static_cast<ZelTesmoProtocolStream *>(data);
    // Gathered only for the packet log, so nothing is copied while that level is off. The append
    // comes before the parse because ZelTesmoProtocolStreamProcessMessage runs inside the parse
    // and logs what has gathered by then. A failed append costs log text, not the message.
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_RECEIVED, Signaling()))
        (void)ZelStringAppendCStrLen(&s->text, reinterpret_cast<const char *>(bytes), length);
    if (!s->parseFailed) {
        if (std::memchr(bytes, 0, length) != nullptr) {
            s->parseFailed = true;
            // The piece with the zero byte is not fed to the parser, so the line and column tell
            // where the earlier pieces left it, not where the zero byte lies.
            ZEL_LOG_ERROR(Signaling(), kFile, "Could not parse received message. Line %u, Column %u. %s",
                          ZelXmlParserGetLine(&s->parser.tokenizer), ZelXmlParserGetColumn(&s->parser.tokenizer),
                          "Zero byte in message");
        } else {
            ZelXmlByteRange range;
            ZelXmlByteRangeConstruct(&range, bytes, length, last);
            ZelXmlByteSource source;
            ZelXmlByteSourceConstruct(&source, ZelXmlByteRangeGetByte, &range);
            if (!ZelXsdParserParse(&s->parser, &source)) {
                s->parseFailed = true;
                const ZelString *error = ZelXmlParserGetError(&s->parser.tokenizer);
                ZEL_LOG_ERROR(Signaling(), kFile, "Could not parse received message. Line %u, Column %u. %s",
                              ZelXmlParserGetLine(&s->parser.tokenizer), ZelXmlParserGetColumn(&s->parser.tokenizer),
                              error != nullptr ? ZelStringCStr(error) : "");
            }
        }
    }
    if (last) {
        // The pieces after an error were skipped up to here; the next message is read afresh.
        s->parseFailed = false;
        // Runs after a good message too: each framed message is a document of its own, and the
        // parser must not carry the finished one into the next. Any error text has been logged by
        // now.
        ZelXsdParserReset(&s->parser);
        (void)ZelStringResize(&s->text, 0, " ");
    }
}

ZelBool Write(ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint count, void *data)
{
    auto *c = static_cast<ZelTransportConnection *>(data);
    struct iovec pieces[8];
    // Eight buffers fill the array and are sent; nine would overrun it, so the write fails before
    // anything goes out.
    if (count > 8) return false;
    for (ZelUint i = 0; i < count; ++i) {
        pieces[i].iov_base = const_cast<void *>(buffers[i].data);
        pieces[i].iov_len = buffers[i].length;
    }
    return c->plugIn->SendMsg(c, pieces, count);
}

} // namespace

extern "C" {

// Stores borrowed pointers only, which is why the destructor has nothing to release; the
// operations and the allocator must outlive the protocol. NULL in gives NULL out.
ZelTesmoProtocol *ZelTesmoProtocolConstruct(ZelTesmoProtocol *p, const ZelTesmoProtocolMessageOps *messageOps,
                                            ZelAllocator *allocator)
{
    if (p == nullptr) return nullptr;
    p->base.ops = &kProtocolOps;
    p->messageOps = messageOps;
    p->allocator = allocator;
    return p;
}

void ZelTesmoProtocolDestruct(ZelTesmoProtocol *) {}

void ZelTesmoProtocolProcessPacket(ZelProtocolStackProtocol *protocol, const char *text, ZelUint length, ZelProtocolStack *stack,
                                   ZelTransport *plugIn, const ZelTransportAddress *address, void *tunnelData)
{
    ZelTesmoProtocol *p = Of(protocol);
    // The length test keeps memchr away from the pointer of an empty packet, which goes on to
    // Parse like any other text.
    if (length != 0 && std::memchr(text, 0, length) != nullptr) {
        const std::string shown = zel::stack::Redacted(text, length);
        ZEL_LOG_ERROR(Signaling(), kFile, "Could not parse received message. Zero byte in %.*s", static_cast<int>(shown.size()),
                      shown.data());
        return;
    }
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_RECEIVED, Signaling())) {
        const std::string shown = zel::stack::Redacted(text, length);
        ZEL_LOG_PACKET(ZEL_LOGLEVEL_RECEIVED, Signaling(), kFile, shown);
    }
    void *message = p->messageOps->Parse(p, text, length);
    if (message == nullptr) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Could not parse received message.");
        return;
    }
    const char *uri = p->messageOps->GetSourceUri(p, message);
    ZelRemoteEntity *remote = ZelProtocolStackCreateRemote(stack, uri, true, plugIn, address, tunnelData);
    if (remote != nullptr) {
        // The URI is only what the message says of itself, so the remote it names is checked
        // against the sending address before Process sees the message.
        if (ZelRemoteEntityAcceptsDatagramFrom(remote, address)) {
            p->messageOps->Process(p, remote, message);
        } else {
            char from[80] = "";
            if (address != nullptr) ZelSocketAddressAsStr(ZelTransportAddressGetAddress(address), from, sizeof from);
            ZEL_LOG_WARNING(Signaling(), kFile, "Dropped datagram naming %s from %s", uri, from);
        }
        ZelRemoteEntityRemoveReference(remote);
    }
    // Reached on each path after a successful parse, also with no remote or a dropped datagram. It
    // comes last because Process and the warning above still use the message and its URI.
    p->messageOps->Destroy(p, message);
}

ZelProtocolStackStream *ZelTesmoProtocolStreamConstruct(ZelProtocolStackProtocol *protocol, ZelStackConnection *connection,
                                                        ZelRemoteEntity *)
{
    ZelTesmoProtocol *p = Of(protocol);
    auto *s = static_cast<ZelTesmoProtocolStream *>(ZelAllocatorAllocate(p->allocator, sizeof(ZelTesmoProtocolStream)));
    if (s == nullptr) return nullptr;
    s->base.ops = &kStreamOps;
    if (ZelPacketStreamFramerConstruct(&s->framer, false, p->allocator) == nullptr) {
        ZelAllocatorDeallocate(p->allocator, s, sizeof(ZelTesmoProtocolStream));
        return nullptr;
    }
    // Packets may hold their messages in any order of kinds.
    if (ZelXsdParserConstruct(&s->parser, p->messageOps->GetSchema(p), ZEL_XSDPARSERFLAG_TreatSeqAsAll, p->allocator) == nullptr) {
        // Each failure undoes just the steps before it, in reverse, so the caller gets either a
        // complete stream or NULL with nothing left allocated.
        ZelPacketStreamFramerDestruct(&s->framer);
        ZelAllocatorDeallocate(p->allocator, s, sizeof(ZelTesmoProtocolStream));
        return nullptr;
    }
    ZelXsdParserSetUserData(&s->parser, s);
    ZelXsdParserSetRootCallback(&s->parser, ZelTesmoProtocolStreamProcessMessage, s);
    s->parseFailed = false;
    ZelStringConstructDefault(&s->text, p->allocator);
    s->connection = connection;
    s->protocol = p;
    // The stream's own copy lets the destructor free it without going through the protocol.
    s->allocator = p->allocator;
    return &s->base;
}

ZelBool ZelTesmoProtocolBuildEnvelope(ZelProtocolStackProtocol *protocol, const char *sourceUri, const char *destinationUri,
                                      ZelString *header, ZelString *trailer)
{
    ZelTesmoProtocol *p = Of(protocol);
    return p->messageOps->BuildEnvelope(p, sourceUri, destinationUri, header, trailer);
}

void ZelTesmoProtocolStreamDestruct(ZelProtocolStackStream *stream)
{
    ZelTesmoProtocolStream *s = StreamOf(stream);
    ZelStringDestruct(&s->text);
    ZelXsdParserDestruct(&s->parser);
    ZelPacketStreamFramerDestruct(&s->framer);
    ZelAllocatorDeallocate(s->allocator, s, sizeof(ZelTesmoProtocolStream));
}

void ZelTesmoProtocolStreamProcessData(ZelProtocolStackStream *stream, const ZelUint8 *bytes, ZelUint length)
{
    ZelTesmoProtocolStream *s = StreamOf(stream);
    ZelStreamFramer *f = &s->framer.baseFramer;
    if (!f->dataReceived(f, f->owner, bytes, length, true, ParseFramed, s))
        ZEL_LOG_ERROR(Signaling(), kFile, "Framing error. Protocol stream is hosed");
}

ZelBool ZelTesmoProtocolStreamSend(ZelProtocolStackStream *stream, ZelTransportConnection *connection, ZelTransport *plugIn,
                                   const char *bytes, ZelUint length)
{
    ZelTesmoProtocolStream *s = StreamOf(stream);
    // With boundaries kept by the transport, one send is one message and the bytes go out as they
    // are. Otherwise the framer marks the message's extent and sends through Write.
    if (plugIn->plugIn->PreservesMessageBoundaries(plugIn)) return connection->plugIn->Send(connection, bytes, length);
    const ZelGatherBuffer piece{bytes, length};
    ZelStreamFramer *f = &s->framer.baseFramer;
    // The connection travels as the framer's callback data and must stay the type Write casts it
    // back to.
    return f->sendData(f, f->owner, &piece, 1, true, Write, connection);
}

ZelBool ZelTesmoProtocolStreamProcessMessage(ZelXsdParser *, void *message, void *data)
{
    auto *s = static_cast<ZelTesmoProtocolStream *>(data);
    ZelTesmoProtocol *p = s->protocol;
    const char *uri = p->messageOps->GetSourceUri(p, message);
    ZelRemoteEntity *remote = ZelProtocolStackGetRemote(s->connection->stack, uri, s->connection);
    // Emptied once logged, so that a later log does not repeat this message's text. Empty text
    // means the received level was off while the pieces came in, and nothing is logged.
    if (ZelStringLength(&s->text) != 0) {
        const std::string shown = zel::stack::Redacted(ZelStringCStr(&s->text), ZelStringLength(&s->text));
        ZEL_LOG_PACKET(ZEL_LOGLEVEL_RECEIVED, Signaling(), kFile, shown);
        (void)ZelStringResize(&s->text, 0, " ");
    }
    if (remote != nullptr) {
        p->messageOps->Process(p, remote, message);
        ZelRemoteEntityRemoveReference(remote);
    }
    // True even when no remote was found: the message is dropped without turning into a parse
    // error for the stream. Unlike the packet route, the message is not destroyed here.
    return true;
}

ZelXmlByteRange *ZelXmlByteRangeConstruct(ZelXmlByteRange *range, const ZelUint8 *bytes, ZelUint length, ZelBool last)
{
    // The bytes are not copied, so the range is good only as long as the piece it was built on.
    range->begin = bytes;
    range->end = bytes + length;
    range->last = last;
    return range;
}

int ZelXmlByteRangeGetByte(ZelXmlByteSource *source, ZelUint8 *byte)
{
    auto *range = static_cast<ZelXmlByteRange *>(source->data);
    // An empty range means two things. For a message in pieces of 5 and 3 bytes, the sixth read
    // finds the first piece used up and answers WOULD_BLOCK, so the parse can resume with the next
    // piece; after the other 3 bytes, with last set, the answer is END.
    if (range->begin == range->end) return range->last ? ZEL_XMLBYTESOURCE_END : ZEL_XMLBYTESOURCE_WOULD_BLOCK;
    *byte = *range->begin++;
    return ZEL_XMLBYTESOURCE_BYTE;
}

} // extern "C"
