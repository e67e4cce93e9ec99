// ZelXmppStreamDecoder: cuts the bytes of an XMPP stream into its top-level units. Bytes go in as
// they arrive; out come the stream header's start tag, each complete top-level element with its
// namespace and local name and its text exactly as received, the peer's closing tag, or an error
// with the stream error condition to answer it with. A websocket-framed stream (RFC 7395) has no
// enclosing root: each element stands alone. No socket, lock or callback lives here: the stream
// processor drives it, and fuzz targets call it directly.
//
// After a TLS <proceed/> or a SASL <success/> the peer starts a new stream on a new layer, so the
// decoder takes no byte beyond that element until it is reset. Bytes left over after a SASL
// success belong to the next stream; bytes left over after a TLS proceed came in the clear and
// belong to no stream (the stream processor ends the stream on them).
#ifndef ZEL_XMPP_XMPP_STREAM_DECODER_H
#define ZEL_XMPP_XMPP_STREAM_DECODER_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Xml/ZelXmlParser.h"

/* The most bytes one top-level element (or the stream header) may take. */
#define ZEL_XMPPSTREAMDECODER_MAX_ELEMENT (256u * 1024u)

#define ZEL_XMPPSTREAMDECODER_NS_STREAMS "http://etherx.jabber.org/streams"
#define ZEL_XMPPSTREAMDECODER_NS_FRAMING "urn:ietf:params:xml:ns:xmpp-framing"
#define ZEL_XMPPSTREAMDECODER_NS_TLS "urn:ietf:params:xml:ns:xmpp-tls"
#define ZEL_XMPPSTREAMDECODER_NS_SASL "urn:ietf:params:xml:ns:xmpp-sasl"

typedef enum ZelXmppStreamDecoderEventKind {
    ZEL_XMPPSTREAMDECODER_None = 0,    /* every byte taken (or none may be), nothing complete */
    ZEL_XMPPSTREAMDECODER_StreamOpen,  /* the stream header's start tag */
    ZEL_XMPPSTREAMDECODER_Element,     /* one complete top-level element */
    ZEL_XMPPSTREAMDECODER_StreamClose, /* the peer closed the stream root */
    ZEL_XMPPSTREAMDECODER_Error        /* the stream is broken; see condition and text */
} ZelXmppStreamDecoderEventKind;

/* One unit. The texts stay valid until the next call on the decoder. */
typedef struct ZelXmppStreamDecoderEvent {
    ZelXmppStreamDecoderEventKind kind;
    const ZelString *nspace;    /* namespace of the element or header */
    const ZelString *localName; /* its name without prefix */
    const char *text;           /* the bytes as received, from its "<" to its last ">" */
    ZelSizeT length;
    const char *condition;      /* Error: the RFC 6120 stream error condition to send */
    const ZelString *error;     /* Error: what was wrong, for the log */
} ZelXmppStreamDecoderEvent;

typedef struct ZelXmppStreamDecoder {
    ZelXmlParser tokenizer;
    ZelXmlByteSource source;
    ZelAllocator *allocator;
    ZelBool framed;
    ZelUint8 state;     /* 0 reading, 1 held until reset, 2 closed by the peer, 3 failed */
    ZelUint32 depth;    /* open elements, the stream root included */
    ZelBool capturing;  /* the bytes go into `text` */
    ZelBool inStartTag; /* attributes belong to the unit being read */
    ZelBool restart;    /* a framed element ended: the next byte begins a new document */
    ZelXmppStreamDecoderEventKind pending;
    ZelXmppStreamDecoderEventKind pendingAfterClose; /* complete once the ">" after "/" is taken */
    const char *condition;
    ZelString text;
    ZelString prefix;        /* prefix of the unit being read */
    ZelString localName;
    ZelString nspace;
    ZelString streamDecls;   /* namespace declarations of the stream header: "prefix\0uri\0"... */
    ZelString elementDecls;  /* those of the top-level element being read */
    ZelString error;
    const ZelUint8 *input;
    ZelSizeT inputLength;
    ZelSizeT inputPosition;
} ZelXmppStreamDecoder;

/* `framed`: RFC 7395 framing (no root). NULL (nothing held) when memory cannot be had. */
ZelXmppStreamDecoder *ZelXmppStreamDecoderConstruct(ZelXmppStreamDecoder *decoder, ZelBool framed,
                                                    ZelAllocator *allocator);
void ZelXmppStreamDecoderDestruct(ZelXmppStreamDecoder *decoder);
/* A fresh stream: after TLS starts or SASL succeeds, or to reuse the decoder. */
void ZelXmppStreamDecoderReset(ZelXmppStreamDecoder *decoder);
/* Takes bytes up to and including the next complete unit, stores how many in *consumed and
   describes the unit in *event (its kind is also returned). Call again with the bytes after
   *consumed until it returns None. After an error, a held stream or the peer's close it takes no
   byte: an error is reported again, the others return None. */
ZelXmppStreamDecoderEventKind ZelXmppStreamDecoderDecode(ZelXmppStreamDecoder *decoder, const void *bytes,
                                                         ZelSizeT length, ZelSizeT *consumed,
                                                         ZelXmppStreamDecoderEvent *event);
/* True after a TLS proceed or SASL success, until the reset. */
static inline ZelBool ZelXmppStreamDecoderAwaitsReset(const ZelXmppStreamDecoder *decoder)
{
    return decoder->state == 1;
}

#endif
