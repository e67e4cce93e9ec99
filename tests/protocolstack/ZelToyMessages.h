// The toy owner of a protocol stack: packets of the toy schema
// (tests/protocolstack/toyprotocol.xsd), its six message operations and outgoing messages. Used
// by the tests, the fuzz targets and the benchmark (no test framework here).
#ifndef ZEL_TESTS_PROTOCOLSTACK_TOY_MESSAGES_H
#define ZEL_TESTS_PROTOCOLSTACK_TOY_MESSAGES_H

#include <atomic>
#include <string>

#include "ProtocolStack/ZelProtocolStack.h"
#include "ProtocolStack/ZelRemoteEntity.h"
#include "ProtocolStack/ZelTesmoProtocol.h"
#include "Xsd/ToyXsd.h"

namespace zeltest::toy {

// BuildEnvelope declares this as the default namespace of the packet, so the unprefixed req and
// rsp elements inside belong to it too.
inline constexpr const char *kNs = "urn:tesmo:toy";

// Serves element text and attribute values alike. Tab, line feed and carriage return become
// character references because an XML parser turns them into spaces in an attribute, and a bare
// carriage return into a line feed in text. Going character by character keeps the ampersands it
// writes from being escaped again.
inline std::string Escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

// An outgoing request or response of the toy protocol.
struct Message {
    // Must stay the first member: the operations below cast a pointer to `base` straight back to
    // the whole Message.
    ZelProtocolMessage base{&kOps};
    std::string kind; // "req" or "rsp"
    // Encode writes whatever stands here, so SetId has to come before it; until then the id is 0.
    ZelTransactionId id = 0;
    std::string text;

    Message(std::string k, std::string t) : kind(std::move(k)), text(std::move(t)) {}
    ZelProtocolMessage *get() { return &base; }

    // Appends, so text already in `out` is kept. Kind "req", id 7 and text "a<b" give <req
    // id="7">a&lt;b</req>. The kind is not escaped and must be a valid element name.
    static ZelBool Encode(ZelProtocolMessage *m, ZelString *out)
    {
        auto *self = reinterpret_cast<Message *>(m);
        return ZelStringAppendFormatted(out, "<%s id=\"%u\">%s</%s>", self->kind.c_str(), self->id, Escape(self->text).c_str(),
                                        self->kind.c_str()) != nullptr;
    }
    static void SetId(ZelProtocolMessage *m, ZelTransactionId id) { reinterpret_cast<Message *>(m)->id = id; }
    static ZelTransactionId GetId(ZelProtocolMessage *m) { return reinterpret_cast<Message *>(m)->id; }
    // Filled by position, so the order has to match the fields of ZelProtocolMessageOps.
    static constexpr ZelProtocolMessageOps kOps = {Encode, SetId, GetId};
};

// This and Content return pointers into the packet, valid only while it lives.
inline const ToyPacketTypeAttrsImpl *Attrs(const ToyPacketType *p) { return ToyPacketTypeAttrsGetImpl_(&ToyPacketTypeGetImpl_(p)->attributes); }
inline const ToyPacketTypeS0Impl *Content(const ToyPacketType *p) { return ToyPacketTypeS0GetImpl_(&ToyPacketTypeGetImpl_(p)->content); }

// The owner: received packets are read with the toy schema and their messages handed to the
// remote as `Message` records (the handlers read id and text through them).
struct Owner {
    // Must stay the first member, since Of casts the protocol pointer back to the Owner.
    ZelTesmoProtocol protocol{};
    ZelAllocator *allocator;
    // Atomic so that one thread can read the count while another is in Process.
    std::atomic<int> processed{0};

    explicit Owner(ZelAllocator *a) : allocator(a) { ZelTesmoProtocolConstruct(&protocol, &kMessageOps, a); }

    static Owner *Of(ZelTesmoProtocol *p) { return reinterpret_cast<Owner *>(p); }

    // Writes the two halves that go around the encoded messages. Both strings are assigned, so
    // earlier content is replaced.
    static ZelBool BuildEnvelope(ZelTesmoProtocol *, const char *source, const char *destination, ZelString *header,
                                 ZelString *trailer)
    {
        return ZelStringAssignFormatted(header, "<packet xmlns=\"%s\" from=\"%s\" to=\"%s\">", kNs, Escape(source).c_str(),
                                        Escape(destination).c_str()) != nullptr &&
               ZelStringAssignCStr(trailer, "</packet>") != nullptr;
    }
    static const ZelXsdSchema *GetSchema(ZelTesmoProtocol *) { return &ToyPacketSchema; }
    static void *Parse(ZelTesmoProtocol *p, const char *text, ZelUint length)
    {
        // A packet holds its kinds of messages in any order (an acknowledgement leads the
        // packet it travels with).
        ZelXsdParser parser;
        if (ZelXsdParserConstruct(&parser, &ToyPacketSchema, ZEL_XSDPARSERFLAG_TreatSeqAsAll, Of(p)->allocator) == nullptr)
            return nullptr;
        // The value outlives the parser and is released by Destroy, with the same allocator.
        void *value = ZelXsdParserSynchronizedParse(&parser, text, length);
        ZelXsdParserDestruct(&parser);
        return value;
    }
    // The result points into the message and must not be used after Destroy.
    static const char *GetSourceUri(ZelTesmoProtocol *, void *message)
    {
        return ZelStringCStr(&Attrs(static_cast<ToyPacketType *>(message))->from);
    }
    // Handles a packet by kind and not by the order in its text: responses first, then
    // acknowledgements, then requests. A request written ahead of a response is still handled
    // after it.
    static void Process(ZelTesmoProtocol *p, ZelRemoteEntity *remote, void *message)
    {
        auto *packet = static_cast<ToyPacketType *>(message);
        const ToyPacketTypeS0Impl *c = Content(packet);
        // The sender's destination is the source on this side, so `to` is passed and not `from`.
        ZelRemoteEntityUpdateSourceUri(remote, ZelStringCStr(&Attrs(packet)->to));
        auto each = [&](const ZelVector_ToyMessageType *v, const char *kind, void (*handle)(ZelRemoteEntity *, ZelProtocolMessage *)) {
            for (const ToyMessageType *m = v->begin; m != v->end; ++m) {
                const ToyMessageTypeImpl *impl = ToyMessageTypeGetImpl_(m);
                // Lives only for this pass of the loop: a handler that needs the id or text after
                // it returns has to copy them.
                Message received(kind, std::string(ZelStringCStr(&impl->text), ZelStringLength(&impl->text)));
                received.id = ToyMessageTypeAttrsGetImpl_(&impl->attributes)->id;
                handle(remote, received.get());
            }
        };
        each(&c->rsp, "rsp", ZelRemoteEntityProcessResponse);
        for (const ZelUint *a = c->ack.begin; a != c->ack.end; ++a) ZelRemoteEntityProcessResponseAck(remote, *a);
        each(&c->req, "req", ZelRemoteEntityProcessRequest);
        // Counted last, so a test that sees the number rise knows that the handler calls for that
        // packet have returned.
        Of(p)->processed.fetch_add(1);
    }
    static void Destroy(ZelTesmoProtocol *p, void *message) { ToyPacketSchema.elements[0]->destroy(message, Of(p)->allocator); }
    static constexpr ZelTesmoProtocolMessageOps kMessageOps = {BuildEnvelope, GetSchema, Parse, GetSourceUri, Process, Destroy};
};

// A non-null `response` must point to the `base` of a Message. The text is returned as a copy, so
// it stays usable after the response is gone.
inline std::string TextOf(void *response)
{
    if (response == nullptr) return "<null>";
    return reinterpret_cast<Message *>(response)->text;
}

} // namespace zeltest::toy

#endif
