#include "Xmpp/PlugIn/ZelXmppProtocolStream.h"

#include <cstring>
#include <string>
#include <string_view>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "ProtocolStack/ZelPacketLog.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"
#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Utils/ZelBase64.h"
#include "Xml/ZelXsdEncode.h"
#include "Xmpp/ZelXmppUri.h"
#include "Xmpp/ZelXmppVCardDocument.h"
#include "Xsd/ZelXmppFramingXsd.h"
#include "Xsd/ZelXmppRootXsd.h"
#include "Xsd/ZelXmppStreamsXsd.h"

namespace {

constexpr const char *kFile = "Xmpp/PlugIn/ZelXmppProtocolStream";
constexpr const char *kNsClient = "jabber:client";
constexpr const char *kNsComponent = "jabber:component:accept";
constexpr const char *kNsStreamErrors = "urn:ietf:params:xml:ns:xmpp-streams";

using zel::protocolstack::Signaling;

enum Direction { kBoth, kOutbound, kAccepted };

struct Row {
    const char *name;
    const char *ns;
    Direction direction;
    ZelXmppStreamUnit unit;
};

// Which element is which unit, and on which side of a stream it may arrive: an element of the
// other side is never registered, so it is never dispatched.
const Row kRows[] = {
    {"open", ZEL_XMPPSTREAMDECODER_NS_FRAMING, kBoth, ZEL_XMPPSTREAMUNIT_Header},
    {"close", ZEL_XMPPSTREAMDECODER_NS_FRAMING, kBoth, ZEL_XMPPSTREAMUNIT_StreamClosed},
    {"iq", kNsClient, kBoth, ZEL_XMPPSTREAMUNIT_Iq},
    {"iq", kNsComponent, kBoth, ZEL_XMPPSTREAMUNIT_Iq},
    {"presence", kNsClient, kBoth, ZEL_XMPPSTREAMUNIT_Presence},
    {"presence", kNsComponent, kBoth, ZEL_XMPPSTREAMUNIT_Presence},
    {"message", kNsClient, kBoth, ZEL_XMPPSTREAMUNIT_Message},
    {"message", kNsComponent, kBoth, ZEL_XMPPSTREAMUNIT_Message},
    {"error", ZEL_XMPPSTREAMDECODER_NS_STREAMS, kBoth, ZEL_XMPPSTREAMUNIT_StreamError},
    {"features", ZEL_XMPPSTREAMDECODER_NS_STREAMS, kOutbound, ZEL_XMPPSTREAMUNIT_Features},
    {"proceed", ZEL_XMPPSTREAMDECODER_NS_TLS, kOutbound, ZEL_XMPPSTREAMUNIT_TlsProceed},
    {"failure", ZEL_XMPPSTREAMDECODER_NS_TLS, kOutbound, ZEL_XMPPSTREAMUNIT_TlsFailure},
    {"challenge", ZEL_XMPPSTREAMDECODER_NS_SASL, kOutbound, ZEL_XMPPSTREAMUNIT_SaslChallenge},
    {"success", ZEL_XMPPSTREAMDECODER_NS_SASL, kOutbound, ZEL_XMPPSTREAMUNIT_SaslSuccess},
    {"failure", ZEL_XMPPSTREAMDECODER_NS_SASL, kOutbound, ZEL_XMPPSTREAMUNIT_SaslFailure},
    {"handshake", kNsComponent, kOutbound, ZEL_XMPPSTREAMUNIT_Handshake},
    {"starttls", ZEL_XMPPSTREAMDECODER_NS_TLS, kAccepted, ZEL_XMPPSTREAMUNIT_StartTls},
    {"auth", ZEL_XMPPSTREAMDECODER_NS_SASL, kAccepted, ZEL_XMPPSTREAMUNIT_SaslAuth},
};

ZelXmppProtocolStream *StreamOf(ZelXsdParser *parser) { return static_cast<ZelXmppProtocolStream *>(parser->userData); }

// Appends ` name="value"` with the value escaped as an attribute; false when the value holds a
// character XML does not allow or the text cannot grow.
ZelBool AppendAttribute(ZelString *out, const char *name, const char *value)
{
    if (ZelStringAppendCStr(out, " ") == nullptr || ZelStringAppendCStr(out, name) == nullptr || ZelStringAppendCStr(out, "=\"") == nullptr)
        return false;
    const ZelUint from = static_cast<ZelUint>(ZelStringLength(out));
    return ZelXsdAppendEscapedCStrLen(value, static_cast<ZelUint>(std::strlen(value)), out) != nullptr &&
           ZelXsdEscapeAttributeTail(out, from) && ZelStringAppendCStr(out, "\"") != nullptr;
}

ZelBool Send(ZelXmppProtocolStream *s, const std::string &text)
{
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_SENT, Signaling())) {
        const std::string shown = zel::stack::Redacted(text.data(), text.size());
        ZEL_LOG_PACKET(ZEL_LOGLEVEL_SENT, Signaling(), kFile, shown);
    }
    return s->sink.Send(s->sink.data, text.data(), text.size());
}

// The start tag of the synthetic root: every unit the peer sends parses as its child.
ZelBool Prime(ZelXmppProtocolStream *s);

ZelBool Feed(ZelXmppProtocolStream *s, const char *text, ZelSizeT length)
{
    ZelXmlBufferSource source;
    ZelXmlBufferSourceConstruct(&source, text, length, false);
    if (ZelXsdParserParse(&s->parser, &source.base)) return true;
    const ZelString *error = ZelXmlParserGetError(&s->parser.tokenizer);
    ZEL_LOG_ERROR(Signaling(), kFile, "Could not parse received message. Line %u, Column %u. %s", s->parser.tokenizer.line,
                  s->parser.tokenizer.column, ZelStringCStr(error));
    return false;
}

ZelBool Prime(ZelXmppProtocolStream *s)
{
    ZelXmppRoot root;
    if (ZelXmppRootConstruct(&root, s->allocator) == nullptr) return false;
    ZelString text;
    ZelStringConstructDefault(&text, s->allocator);
    ZelBool ok = ZelXmppRootRootEncodeRoot(&root, 0, &text);
    if (ok) {
        const char *all = ZelStringCStr(&text);
        const char *last = std::strrchr(all, '<');
        ok = last != nullptr && Feed(s, all, static_cast<ZelSizeT>(last - all));
    }
    ZelStringDestruct(&text);
    ZelXmppRootDestruct(&root);
    return ok;
}

// The raw value of an attribute of the start tag (as written, entities and all), or "" when the
// tag has none.
std::string RawAttribute(std::string_view tag, std::string_view name)
{
    for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
        if (at == 0 || (tag[at - 1] != ' ' && tag[at - 1] != '\t' && tag[at - 1] != '\n' && tag[at - 1] != '\r')) continue;
        std::size_t i = at + name.size();
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r')) ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r')) ++i;
        if (i >= tag.size() || (tag[i] != '\'' && tag[i] != '"')) continue;
        const std::size_t end = tag.find(tag[i], i + 1);
        if (end == std::string_view::npos) return "";
        return std::string(tag.substr(i + 1, end - i - 1));
    }
    return "";
}

// A well-formed unit the schema could not read was dropped by the parser. An IQ request among
// them still wants its answer (RFC 6120 8.2.3), else its sender waits for it in vain: it is
// refused "bad-request", addressed back from what its start tag says.
void AnswerUnread(ZelXmppProtocolStream *s, const ZelXmppStreamDecoderEvent &event)
{
    if (event.localName == nullptr || event.nspace == nullptr || std::strcmp(ZelStringCStr(event.localName), "iq") != 0) return;
    const char *ns = ZelStringCStr(event.nspace);
    if (std::strcmp(ns, kNsClient) != 0 && std::strcmp(ns, kNsComponent) != 0) return;
    const std::string_view text(event.text, event.length);
    const std::string_view tag = text.substr(0, text.find('>'));
    const std::string type = RawAttribute(tag, "type");
    if (type != "set" && type != "get") return;
    const std::string id = RawAttribute(tag, "id"), from = RawAttribute(tag, "from"), to = RawAttribute(tag, "to");
    // The values go back as they came, inside the quotes they came in (double ones here): a
    // value that holds a double quote came in single ones and is written with its entity.
    auto quoted = [](const std::string &raw) {
        std::string out;
        for (const char c : raw) out += c == '"' ? std::string("&quot;") : std::string(1, c);
        return out;
    };
    std::string answer = "<iq type=\"error\" id=\"" + quoted(id) + "\"";
    if (!from.empty()) answer += " to=\"" + quoted(from) + "\"";
    if (!to.empty() && std::strcmp(ns, kNsComponent) == 0) answer += " from=\"" + quoted(to) + "\"";
    answer += "><error type=\"modify\"><bad-request xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>";
    ZEL_LOG_WARNING(Signaling(), kFile, "An IQ %s (id %s) could not be read: refused as bad-request", type.c_str(), id.c_str());
    (void)Send(s, answer);
}

// The received unit as the log shows it: the values that name secrets left out, and the content
// of the SASL exchange (credentials and proofs) replaced as a whole.
void LogReceived(const ZelXmppStreamDecoderEvent &event)
{
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_RECEIVED, Signaling())) return;
    std::string text(event.text, event.length);
    if (event.nspace != nullptr && std::strcmp(ZelStringCStr(event.nspace), ZEL_XMPPSTREAMDECODER_NS_SASL) == 0) {
        const std::size_t open = text.find('>');
        const std::size_t close = text.rfind("</");
        if (open != std::string::npos && close != std::string::npos && close > open && text[open - 1] != '/')
            text = text.substr(0, open + 1) + "[redacted]" + text.substr(close);
    }
    const std::string shown = zel::stack::Redacted(text.data(), text.size());
    ZEL_LOG_PACKET(ZEL_LOGLEVEL_RECEIVED, Signaling(), kFile, shown);
}

// Whether the unit just decoded is the server's TLS proceed (the decoder then holds).
bool ProceedsToTls(const ZelXmppStreamDecoder *d, const ZelXmppStreamDecoderEvent &event)
{
    return event.kind == ZEL_XMPPSTREAMDECODER_Element && ZelXmppStreamDecoderAwaitsReset(d) &&
           std::strcmp(ZelStringCStr(event.nspace), ZEL_XMPPSTREAMDECODER_NS_TLS) == 0 &&
           std::strcmp(ZelStringCStr(event.localName), "proceed") == 0;
}

// Ends the stream without reading what followed the TLS switch in the same bytes.
void DropAfterProceed(ZelXmppProtocolStream *s, ZelSizeT left)
{
    ZEL_LOG_ERROR(Signaling(), kFile, "%u bytes received in the clear behind the TLS proceed: the stream is ended",
                  static_cast<unsigned>(left));
    s->closed = true;
}

void SendErrorAndClose(ZelXmppProtocolStream *s, const char *condition)
{
    const std::string error = std::string("<stream:error") +
                              (s->framed ? " xmlns:stream=\"" ZEL_XMPPSTREAMDECODER_NS_STREAMS "\"" : "") + "><" + condition +
                              " xmlns=\"" + kNsStreamErrors + "\"/></stream:error>";
    (void)Send(s, error);
    ZelString close;
    ZelStringConstructDefault(&close, s->allocator);
    if (ZelXmppProtocolStreamBuildClose(&close, s->framed)) (void)Send(s, std::string(ZelStringCStr(&close), ZelStringLength(&close)));
    ZelStringDestruct(&close);
    s->closed = true;
    s->sink.Close(s->sink.data);
}

// The attributes of the peer's header that the answer reads.
struct PeerHeader {
    const ZelString *from = nullptr;
    const ZelString *version = nullptr;
};

PeerHeader ReadPeerHeader(const char *typeName, const void *value)
{
    PeerHeader h;
    if (value == nullptr) return h;
    if (std::strcmp(typeName, "ZelXmppStreamsMessage") == 0) {
        const auto *impl = ZelXmppStreamsMessageGetImpl_(static_cast<const ZelXmppStreamsMessage *>(value));
        const ZelXmppStreamsMessageAttrsImpl *a = ZelXmppStreamsMessageAttrsGetImpl_(&impl->attrs);
        if ((a->presence[0] & 1u) != 0) h.from = &a->From;
        if ((a->presence[0] & 8u) != 0) h.version = &a->Version;
    } else if (std::strcmp(typeName, "ZelXmppFramingOpen") == 0) {
        const auto *impl = ZelXmppFramingOpenGetImpl_(static_cast<const ZelXmppFramingOpen *>(value));
        const ZelXmppFramingOpenAttrsImpl *a = ZelXmppFramingOpenAttrsGetImpl_(&impl->attrs);
        if ((a->presence[0] & 1u) != 0) h.from = &a->from;
        if ((a->presence[0] & 8u) != 0) h.version = &a->version;
    }
    return h;
}

// An accepted stream's header: a header of our own with a fresh id, "from" the host of the
// socket's xmpp: name, "to" the peer's "from", the peer's version as numbers read back, and
// features offering only a mechanism no client takes, so that a listener stream never
// authenticates anyone.
void AnswerHeader(ZelXmppProtocolStream *s, const char *typeName, const void *value)
{
    ZelUint8 random[18];
    char id[25] = "";
    if (!ZelRandomGetBytes(random, sizeof random)) {
        SendErrorAndClose(s, "internal-server-error");
        return;
    }
    (void)ZelBase64Encode(random, sizeof random, id, false);
    id[24] = 0;
    const PeerHeader peer = ReadPeerHeader(typeName, value);
    ZelString reply;
    ZelStringConstructDefault(&reply, s->allocator);
    ZelBool ok = ZelStringAssignCStr(&reply, s->framed ? "<open xmlns=\"" ZEL_XMPPSTREAMDECODER_NS_FRAMING "\""
                                                       : "<stream:stream xmlns:stream=\"" ZEL_XMPPSTREAMDECODER_NS_STREAMS
                                                         "\" xmlns=\"jabber:client\"") != nullptr;
    if (ok && ZelStringLength(&s->localName) != 0) {
        ZelXmppUri own;
        if (ZelXmppUriConstructFromString(&own, ZelStringCStr(&s->localName), s->allocator) != nullptr) {
            ok = AppendAttribute(&reply, "from", ZelStringCStr(&own.host));
            ZelXmppUriDestruct(&own);
        }
    }
    ok = ok && AppendAttribute(&reply, "id", id);
    if (ok && peer.from != nullptr) ok = AppendAttribute(&reply, "to", ZelStringCStr(peer.from));
    if (ok && peer.version != nullptr) {
        ZelXmppVersion version = {0, 0};
        char text[64] = "";
        (void)ZelXmppVersionConstructFromString(&version, ZelStringCStr(peer.version));
        (void)ZelXmppVersionPrint(&version, text, sizeof text);
        ok = AppendAttribute(&reply, "version", text);
    }
    ok = ok && ZelStringAppendCStr(&reply, s->framed ? "/>" : ">") != nullptr;
    std::string text(ZelStringCStr(&reply), ZelStringLength(&reply));
    ZelStringDestruct(&reply);
    if (!ok) {
        SendErrorAndClose(s, "internal-server-error");
        return;
    }
    text += std::string(s->framed ? "<stream:features xmlns:stream=\"" ZEL_XMPPSTREAMDECODER_NS_STREAMS "\">" : "<stream:features>") +
            "<mechanisms xmlns=\"" + ZEL_XMPPSTREAMDECODER_NS_SASL + "\"><mechanism>plain</mechanism></mechanisms></stream:features>";
    (void)Send(s, text);
}

ZelBool OnStream(ZelXsdParser *parser, const char *, const char *typeName, void *value, void *)
{
    ZelXmppProtocolStream *s = StreamOf(parser);
    if (std::strcmp(typeName, "ZelXmppStreamsMessage") != 0) return true;
    if (s->outbound)
        s->sink.OnUnit(s->sink.data, ZEL_XMPPSTREAMUNIT_Header, typeName, value);
    else
        AnswerHeader(s, typeName, value);
    return true;
}

ZelBool OnElement(ZelXsdParser *parser, const char *name, const char *ns, const char *typeName, void *value, ZelBool *keep, void *)
{
    ZelXmppProtocolStream *s = StreamOf(parser);
    ++s->units;
    *keep = false; // the synthetic root never accumulates past units
    for (const Row &row : kRows) {
        if (std::strcmp(row.name, name) != 0 || std::strcmp(row.ns, ns) != 0) continue;
        if (row.direction == kOutbound && !s->outbound) return true;
        if (row.direction == kAccepted && s->outbound) return true;
        switch (row.unit) {
        case ZEL_XMPPSTREAMUNIT_StartTls:
            // The peer's next bytes begin a new stream over TLS.
            if (Send(s, std::string("<proceed xmlns=\"") + ZEL_XMPPSTREAMDECODER_NS_TLS + "\"/>")) s->restart = true;
            return true;
        case ZEL_XMPPSTREAMUNIT_SaslAuth: return true; // an accepted stream never authenticates
        case ZEL_XMPPSTREAMUNIT_Header:
            if (!s->outbound) {
                AnswerHeader(s, typeName, value);
                return true;
            }
            break;
        default: break;
        }
        s->sink.OnUnit(s->sink.data, row.unit, typeName, value);
        return true;
    }
    return true;
}

} // namespace

ZelXmppProtocolStream *ZelXmppProtocolStreamConstruct(ZelXmppProtocolStream *s, ZelBool outbound, ZelBool framed,
                                                      const ZelXmppProtocolStreamSink *sink, ZelAllocator *allocator)
{
    if (s == nullptr) return nullptr;
    if (ZelXmppStreamDecoderConstruct(&s->decoder, framed, allocator) == nullptr) return nullptr;
    // Peers order the children of features and stanzas as they like.
    if (ZelXsdParserConstruct(&s->parser, &ZelXmppRootSchema, ZEL_XSDPARSERFLAG_TreatSeqAsAll, allocator) == nullptr) {
        ZelXmppStreamDecoderDestruct(&s->decoder);
        return nullptr;
    }
    ZelStringConstructDefault(&s->receiveLog, allocator);
    ZelStringConstructDefault(&s->localName, allocator);
    s->sink = *sink;
    s->outbound = outbound;
    s->framed = framed;
    s->closed = false;
    s->restart = false;
    s->units = 0;
    s->allocator = allocator;
    ZelXsdParserSetUserData(&s->parser, s);
    ZelXsdParserSetNonStrict(&s->parser, true);
    ZelBool ok = ZelXsdParserRegisterStreamHandler(&s->parser, "stream", OnStream);
    for (const Row &row : kRows) {
        if ((row.direction == kOutbound && !outbound) || (row.direction == kAccepted && outbound)) continue;
        ok = ok && ZelXsdParserRegisterElementHandler(&s->parser, row.name, row.ns, OnElement);
    }
    if (!ok || !Prime(s)) {
        ZelXmppProtocolStreamDestruct(s);
        return nullptr;
    }
    return s;
}

void ZelXmppProtocolStreamDestruct(ZelXmppProtocolStream *s)
{
    ZelStringDestruct(&s->localName);
    ZelStringDestruct(&s->receiveLog);
    ZelXsdParserDestruct(&s->parser);
    ZelXmppStreamDecoderDestruct(&s->decoder);
}

void ZelXmppProtocolStreamProcessData(ZelXmppProtocolStream *s, const ZelUint8 *bytes, ZelSizeT length)
{
    ZelSizeT at = 0;
    while (!s->closed) {
        ZelSizeT consumed = 0;
        ZelXmppStreamDecoderEvent event;
        const ZelXmppStreamDecoderEventKind kind = ZelXmppStreamDecoderDecode(&s->decoder, bytes + at, length - at, &consumed, &event);
        at += consumed;
        switch (kind) {
        case ZEL_XMPPSTREAMDECODER_StreamOpen:
        case ZEL_XMPPSTREAMDECODER_Element:
            LogReceived(event);
            if (s->outbound && at < length && ProceedsToTls(&s->decoder, event)) {
                // Bytes behind the proceed came in the clear, yet would be read as the stream
                // that TLS protects: whoever sent them is not the server TLS will verify.
                DropAfterProceed(s, length - at);
                s->sink.OnUnit(s->sink.data, ZEL_XMPPSTREAMUNIT_TlsFailure, "ZelXmppTlsEmpty", nullptr);
                s->sink.Close(s->sink.data);
                return;
            }
            {
                const ZelUint32 before = s->units;
                if (!Feed(s, event.text, event.length)) {
                    SendErrorAndClose(s, "not-well-formed");
                } else if (s->units == before && kind == ZEL_XMPPSTREAMDECODER_Element) {
                    AnswerUnread(s, event);
                }
            }
            if (!s->closed && s->restart && at < length) {
                // The same for a peer that sent more behind its starttls.
                DropAfterProceed(s, length - at);
                s->sink.Close(s->sink.data);
                return;
            }
            break;
        case ZEL_XMPPSTREAMDECODER_StreamClose:
            LogReceived(event);
            s->closed = true;
            s->sink.OnUnit(s->sink.data, ZEL_XMPPSTREAMUNIT_StreamClosed, "", nullptr);
            break;
        case ZEL_XMPPSTREAMDECODER_Error:
            ZEL_LOG_ERROR(Signaling(), kFile, "Could not parse received message. %s", ZelStringCStr(event.error));
            SendErrorAndClose(s, event.condition);
            break;
        case ZEL_XMPPSTREAMDECODER_None: break;
        }
        if (s->closed) return;
        if (!s->outbound && ZelXmppStreamDecoderAwaitsReset(&s->decoder)) {
            // Only a server proceeds or grants success: a client that sends either is not
            // speaking this protocol.
            SendErrorAndClose(s, "unsupported-stanza-type");
            return;
        }
        if (s->restart || ZelXmppStreamDecoderAwaitsReset(&s->decoder)) {
            s->restart = false;
            // A new layer (TLS or the SASL security layer) starts a new stream: the bytes after
            // proceed or success parse inside a freshly opened root.
            ZelXmppStreamDecoderReset(&s->decoder);
            ZelXsdParserReset(&s->parser);
            if (!Prime(s)) {
                SendErrorAndClose(s, "internal-server-error");
                return;
            }
            continue;
        }
        if (kind == ZEL_XMPPSTREAMDECODER_None) return;
    }
}

ZelBool ZelXmppProtocolStreamSetLocalName(ZelXmppProtocolStream *s, const char *name)
{
    return ZelStringAssignCStr(&s->localName, name != nullptr ? name : "") != nullptr;
}

ZelBool ZelXmppProtocolStreamBuildOpen(ZelString *out, ZelBool framed, ZelBool component, const char *from, const char *to)
{
    ZelBool ok = ZelStringAssignCStr(out, framed ? "<open xmlns=\"" ZEL_XMPPSTREAMDECODER_NS_FRAMING "\""
                                                 : "<stream:stream xmlns:stream=\"" ZEL_XMPPSTREAMDECODER_NS_STREAMS "\"") != nullptr;
    if (!framed) ok = ok && AppendAttribute(out, "xmlns", component ? kNsComponent : kNsClient);
    if (from != nullptr) ok = ok && AppendAttribute(out, "from", from);
    if (to != nullptr) ok = ok && AppendAttribute(out, "to", to);
    return ok && ZelStringAppendCStr(out, framed ? " version=\"1.0\"/>" : " version=\"1.0\">") != nullptr;
}

ZelBool ZelXmppProtocolStreamBuildClose(ZelString *out, ZelBool framed)
{
    const char *text = framed ? "<close xmlns=\"" ZEL_XMPPSTREAMDECODER_NS_FRAMING "\"/>" : "</stream:stream>";
    return ZelStringAssignCStrLen(out, text, static_cast<ZelUint>(std::strlen(text))) != nullptr;
}
