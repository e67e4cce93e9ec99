#include "Xmpp/ZelXmppStreamDecoder.h"

#include <cstring>
#include <string_view>

namespace {

constexpr ZelUint8 kReading = 0;
constexpr ZelUint8 kHeld = 1;
constexpr ZelUint8 kClosed = 2;
constexpr ZelUint8 kFailed = 3;

std::string_view View(const ZelString *s) { return {ZelStringCStr(s), ZelStringLength(s)}; }

void Empty(ZelString *s) { ZelStringEraseN(s, 0, ZEL_NPOS); }

ZelXmppStreamDecoder *Of(ZelXmlParser *parser) { return static_cast<ZelXmppStreamDecoder *>(ZelXmlParserGetOwner(parser)); }

// The depth of the units: the stream header opens at 1 and its children stand at 2; a framed
// stream's elements stand at 1.
ZelUint32 UnitDepth(const ZelXmppStreamDecoder *d) { return d->framed ? 1u : 2u; }
bool IsHeader(const ZelXmppStreamDecoder *d) { return !d->framed && d->depth == 1; }
bool IsUnit(const ZelXmppStreamDecoder *d) { return d->depth == UnitDepth(d) || IsHeader(d); }

bool Fail(ZelXmppStreamDecoder *d, const char *condition, const char *what, std::string_view detail = {})
{
    d->condition = condition;
    if (ZelStringAssignCStr(&d->error, what) != nullptr)
        ZelStringAppendCStrLen(&d->error, detail.data(), static_cast<ZelUint>(detail.size()));
    return false;
}

bool AppendPair(ZelString *decls, std::string_view prefix, std::string_view uri)
{
    const ZelUint size = ZelStringLength(decls);
    static const char kEnd[1] = {'\0'};
    if (ZelStringAppendCStrLen(decls, prefix.data(), static_cast<ZelUint>(prefix.size())) == nullptr ||
        ZelStringAppendCStrLen(decls, kEnd, 1) == nullptr ||
        ZelStringAppendCStrLen(decls, uri.data(), static_cast<ZelUint>(uri.size())) == nullptr ||
        ZelStringAppendCStrLen(decls, kEnd, 1) == nullptr) {
        ZelStringEraseN(decls, size, ZEL_NPOS);
        return false;
    }
    return true;
}

// The innermost declaration wins: the last one in a list, and the element's over the header's.
bool Lookup(const ZelString *decls, std::string_view prefix, std::string_view *uri)
{
    std::string_view all = View(decls);
    bool found = false;
    while (!all.empty()) {
        const size_t a = all.find('\0');
        const size_t b = all.find('\0', a + 1);
        if (all.substr(0, a) == prefix) {
            *uri = all.substr(a + 1, b - a - 1);
            found = true;
        }
        all.remove_prefix(b + 1);
    }
    return found;
}

ZelBool OnStart(ZelXmlParser *parser, const ZelString *name)
{
    ZelXmppStreamDecoder *d = Of(parser);
    ++d->depth;
    if (!IsUnit(d)) return true;
    const std::string_view qname = View(name);
    const size_t colon = qname.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view{} : qname.substr(0, colon);
    const std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    if (ZelStringAssignCStrLen(&d->prefix, prefix.data(), static_cast<ZelUint>(prefix.size())) == nullptr ||
        ZelStringAssignCStrLen(&d->localName, local.data(), static_cast<ZelUint>(local.size())) == nullptr)
        return Fail(d, "resource-constraint", "Out of memory");
    Empty(&d->elementDecls);
    if (IsHeader(d)) Empty(&d->streamDecls);
    d->inStartTag = true;
    return true;
}

ZelBool OnAttribute(ZelXmlParser *parser, const ZelString *name, const ZelString *value)
{
    ZelXmppStreamDecoder *d = Of(parser);
    if (!d->inStartTag) return true;
    const std::string_view qname = View(name);
    std::string_view prefix;
    if (qname == "xmlns") {
        prefix = {};
    } else if (qname.substr(0, 6) == "xmlns:" && qname.size() > 6) {
        prefix = qname.substr(6);
    } else {
        return true;
    }
    if (!AppendPair(IsHeader(d) ? &d->streamDecls : &d->elementDecls, prefix, View(value)))
        return Fail(d, "resource-constraint", "Out of memory");
    return true;
}

ZelBool OnEndOfStart(ZelXmlParser *parser, const ZelString *)
{
    ZelXmppStreamDecoder *d = Of(parser);
    if (!d->inStartTag) return true;
    d->inStartTag = false;
    const std::string_view prefix = View(&d->prefix);
    std::string_view uri;
    if (!Lookup(&d->elementDecls, prefix, &uri) && !Lookup(&d->streamDecls, prefix, &uri)) {
        if (!prefix.empty()) return Fail(d, "not-well-formed", "Undeclared namespace prefix ", prefix);
        uri = {};
    }
    if (ZelStringAssignCStrLen(&d->nspace, uri.data(), static_cast<ZelUint>(uri.size())) == nullptr)
        return Fail(d, "resource-constraint", "Out of memory");
    if (IsHeader(d)) {
        if (uri != ZEL_XMPPSTREAMDECODER_NS_STREAMS || View(&d->localName) != "stream")
            return Fail(d, "invalid-namespace", "Not a stream header: ", View(&d->localName));
        d->pending = ZEL_XMPPSTREAMDECODER_StreamOpen;
        d->capturing = false;
    }
    return true;
}

ZelBool OnEnd(ZelXmlParser *parser, const ZelString *)
{
    ZelXmppStreamDecoder *d = Of(parser);
    if (d->depth == UnitDepth(d)) {
        // An empty-element tag ends at its "/", before the ">" that the unit still owns.
        const bool slash = d->inputPosition > 0 && d->input[d->inputPosition - 1] == '/';
        (slash ? d->pendingAfterClose : d->pending) = ZEL_XMPPSTREAMDECODER_Element;
        d->capturing = false;
    } else if (IsHeader(d)) {
        // "<stream:stream/>" opens nothing that stanzas could follow.
        if (d->pending == ZEL_XMPPSTREAMDECODER_StreamOpen)
            return Fail(d, "not-well-formed", "Stream header closed by itself");
        d->pending = ZEL_XMPPSTREAMDECODER_StreamClose;
        d->state = kClosed;
    }
    --d->depth;
    return true;
}

ZelBool OnText(ZelXmlParser *parser, const ZelString *text)
{
    ZelXmppStreamDecoder *d = Of(parser);
    if (d->depth + 1 != UnitDepth(d)) return true;
    // Between stanzas only white space may stand (the keep-alive).
    const std::string_view t = View(text);
    if (t.find_first_not_of(" \t\r\n") != std::string_view::npos)
        return Fail(d, "not-well-formed", "Text between top-level elements");
    return true;
}

int GetByte(ZelXmlByteSource *source, ZelUint8 *byte)
{
    auto *d = static_cast<ZelXmppStreamDecoder *>(source->data);
    if (d->pending != ZEL_XMPPSTREAMDECODER_None || d->state != kReading || d->condition != nullptr)
        return ZEL_XMLBYTESOURCE_WOULD_BLOCK;
    if (d->inputPosition >= d->inputLength) return ZEL_XMLBYTESOURCE_WOULD_BLOCK;
    const ZelUint8 c = d->input[d->inputPosition];
    if (d->pendingAfterClose != ZEL_XMPPSTREAMDECODER_None) {
        if (c != '>') {
            Fail(d, "not-well-formed", "Expected > after /");
            return ZEL_XMLBYTESOURCE_WOULD_BLOCK;
        }
        if (ZelStringAppendChar(&d->text, '>') == nullptr) {
            Fail(d, "resource-constraint", "Out of memory");
            return ZEL_XMLBYTESOURCE_WOULD_BLOCK;
        }
        d->pending = d->pendingAfterClose;
        d->pendingAfterClose = ZEL_XMPPSTREAMDECODER_None;
        ++d->inputPosition;
        *byte = c;
        return ZEL_XMLBYTESOURCE_BYTE;
    }
    // The last "<" met between units begins the next one (a comment or the XML declaration
    // before it is left behind).
    const bool between = d->depth + 1 == UnitDepth(d) || (!d->framed && d->depth == 0);
    if (c == '<' && between && !d->inStartTag) {
        Empty(&d->text);
        d->capturing = true;
    }
    if (d->capturing) {
        if (ZelStringLength(&d->text) >= ZEL_XMPPSTREAMDECODER_MAX_ELEMENT) {
            Fail(d, "policy-violation", "Element exceeds the size limit");
            return ZEL_XMLBYTESOURCE_WOULD_BLOCK;
        }
        if (ZelStringAppendChar(&d->text, static_cast<char>(c)) == nullptr) {
            Fail(d, "resource-constraint", "Out of memory");
            return ZEL_XMLBYTESOURCE_WOULD_BLOCK;
        }
    }
    ++d->inputPosition;
    *byte = c;
    return ZEL_XMLBYTESOURCE_BYTE;
}

void Describe(const ZelXmppStreamDecoder *d, ZelXmppStreamDecoderEvent *event, ZelXmppStreamDecoderEventKind kind)
{
    std::memset(event, 0, sizeof *event);
    event->kind = kind;
    event->nspace = &d->nspace;
    event->localName = &d->localName;
    event->text = ZelStringCStr(&d->text);
    event->length = ZelStringLength(&d->text);
    event->condition = d->condition;
    event->error = &d->error;
}

void Begin(ZelXmppStreamDecoder *d)
{
    ZelXmlParserReset(&d->tokenizer);
    d->depth = 0;
    d->capturing = false;
    d->inStartTag = false;
    d->restart = false;
    d->pending = ZEL_XMPPSTREAMDECODER_None;
    d->pendingAfterClose = ZEL_XMPPSTREAMDECODER_None;
    Empty(&d->text);
    Empty(&d->elementDecls);
}

} // namespace

ZelXmppStreamDecoder *ZelXmppStreamDecoderConstruct(ZelXmppStreamDecoder *d, ZelBool framed, ZelAllocator *allocator)
{
    std::memset(d, 0, sizeof *d);
    if (ZelXmlParserConstruct(&d->tokenizer, 1, d, allocator) == nullptr) return nullptr;
    ZelString *strings[] = {&d->text, &d->prefix, &d->localName, &d->nspace, &d->streamDecls, &d->elementDecls, &d->error};
    for (ZelString *s : strings) ZelStringConstructDefault(s, allocator);
    // Room for an ordinary stanza up front, so that most never grow the buffer.
    if (!ZelStringReserve(&d->text, 1024)) {
        ZelXmppStreamDecoderDestruct(d);
        return nullptr;
    }
    ZelXmlByteSourceConstruct(&d->source, GetByte, d);
    ZelXmlParserSetStartElementHandler(&d->tokenizer, OnStart);
    ZelXmlParserSetAttributeHandler(&d->tokenizer, OnAttribute);
    ZelXmlParserSetEndOfStartElementHandler(&d->tokenizer, OnEndOfStart);
    ZelXmlParserSetEndElementHandler(&d->tokenizer, OnEnd);
    ZelXmlParserSetCharacterDataHandler(&d->tokenizer, OnText);
    d->allocator = allocator;
    d->framed = framed;
    return d;
}

void ZelXmppStreamDecoderDestruct(ZelXmppStreamDecoder *d)
{
    ZelString *strings[] = {&d->text, &d->prefix, &d->localName, &d->nspace, &d->streamDecls, &d->elementDecls, &d->error};
    for (ZelString *s : strings) ZelStringDestruct(s);
    ZelXmlParserDestruct(&d->tokenizer);
}

void ZelXmppStreamDecoderReset(ZelXmppStreamDecoder *d)
{
    Begin(d);
    Empty(&d->streamDecls);
    Empty(&d->error);
    d->condition = nullptr;
    d->state = kReading;
}

ZelXmppStreamDecoderEventKind ZelXmppStreamDecoderDecode(ZelXmppStreamDecoder *d, const void *bytes, ZelSizeT length,
                                                         ZelSizeT *consumed, ZelXmppStreamDecoderEvent *event)
{
    *consumed = 0;
    if (d->state == kFailed) {
        Describe(d, event, ZEL_XMPPSTREAMDECODER_Error);
        return ZEL_XMPPSTREAMDECODER_Error;
    }
    d->pending = ZEL_XMPPSTREAMDECODER_None;
    if (d->state != kReading) {
        Describe(d, event, ZEL_XMPPSTREAMDECODER_None);
        return ZEL_XMPPSTREAMDECODER_None;
    }
    if (d->restart) Begin(d);
    d->input = static_cast<const ZelUint8 *>(bytes);
    d->inputLength = length;
    d->inputPosition = 0;
    const bool ran = ZelXmlParserRun(&d->tokenizer, &d->source);
    *consumed = d->inputPosition;
    d->input = nullptr;
    d->inputLength = 0;
    if (d->condition != nullptr || !ran) {
        if (d->condition == nullptr) {
            d->condition = "not-well-formed";
            ZelStringAssign(&d->error, ZelXmlParserGetError(&d->tokenizer));
        }
        d->state = kFailed;
        Describe(d, event, ZEL_XMPPSTREAMDECODER_Error);
        return ZEL_XMPPSTREAMDECODER_Error;
    }
    const ZelXmppStreamDecoderEventKind kind = d->pending;
    if (kind == ZEL_XMPPSTREAMDECODER_Element) {
        d->restart = d->framed; // each frame is a document of its own
        const std::string_view ns = View(&d->nspace), local = View(&d->localName);
        if ((ns == ZEL_XMPPSTREAMDECODER_NS_TLS && local == "proceed") ||
            (ns == ZEL_XMPPSTREAMDECODER_NS_SASL && local == "success"))
            d->state = kHeld;
    }
    Describe(d, event, kind);
    return kind;
}
