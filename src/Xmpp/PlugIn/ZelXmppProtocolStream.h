// ZelXmppProtocolStream: one XMPP stream connection's receiving side. The stream decoder cuts the
// bytes into units; each unit is parsed by a schema parser over the stream root, inside a
// synthetic root element that never closes, so that a document parser runs over an endless
// stream. Each parsed top-level element goes to the owner of the stream (the signalling
// connection) through its sink; a stream accepted on a listen address answers the peer itself
// and never authenticates it. A unit that cannot be read ends the stream with "not-well-formed".
#ifndef ZEL_XMPP_PLUGIN_XMPP_PROTOCOL_STREAM_H
#define ZEL_XMPP_PLUGIN_XMPP_PROTOCOL_STREAM_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelString.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/ZelXmppStreamDecoder.h"

typedef enum ZelXmppStreamUnit {
    ZEL_XMPPSTREAMUNIT_Header = 0,   /* the peer's stream header or framing open (value under construction) */
    ZEL_XMPPSTREAMUNIT_StreamClosed, /* the peer's closing tag or framing close */
    ZEL_XMPPSTREAMUNIT_Iq,
    ZEL_XMPPSTREAMUNIT_Presence,
    ZEL_XMPPSTREAMUNIT_Message,
    ZEL_XMPPSTREAMUNIT_StreamError,
    ZEL_XMPPSTREAMUNIT_Features,      /* outbound only from here to Handshake */
    ZEL_XMPPSTREAMUNIT_TlsProceed,
    ZEL_XMPPSTREAMUNIT_TlsFailure,
    ZEL_XMPPSTREAMUNIT_SaslChallenge,
    ZEL_XMPPSTREAMUNIT_SaslSuccess,
    ZEL_XMPPSTREAMUNIT_SaslFailure,
    ZEL_XMPPSTREAMUNIT_Handshake,
    ZEL_XMPPSTREAMUNIT_StartTls,      /* accepted only */
    ZEL_XMPPSTREAMUNIT_SaslAuth,
    ZEL_XMPPSTREAMUNIT_Count
} ZelXmppStreamUnit;

/* What the stream needs of its owner. `OnUnit` gets each unit with the parsed value's type name
   and the value, which lives only during the call. `Send` writes text onto the connection;
   `Close` ends it. Send and Close may be called from inside ZelXmppProtocolStreamProcessData. */
typedef struct ZelXmppProtocolStreamSink {
    void (*OnUnit)(void *data, ZelXmppStreamUnit unit, const char *typeName, void *value);
    ZelBool (*Send)(void *data, const char *text, ZelSizeT length);
    void (*Close)(void *data);
    void *data;
} ZelXmppProtocolStreamSink;

typedef struct ZelXmppProtocolStream {
    ZelXmppStreamDecoder decoder;
    ZelXsdParser parser;
    ZelString receiveLog; /* received text not yet logged, while RECEIVED is enabled */
    ZelXmppProtocolStreamSink sink;
    ZelBool outbound;     /* this system opened the stream */
    ZelBool framed;       /* RFC 7395 websocket framing */
    ZelBool closed;       /* not-well-formed sent or the peer closed: nothing more is read */
    ZelBool restart;      /* accepted stream: proceed sent, the next bytes start a new stream */
    ZelString localName;  /* accepted stream: the name of the socket the peer arrived on ("" none) */
    ZelUint32 units;      /* the units the parser handed over so far */
    ZelAllocator *allocator;
} ZelXmppProtocolStream;

/* NULL (nothing held) when memory cannot be had. */
ZelXmppProtocolStream *ZelXmppProtocolStreamConstruct(ZelXmppProtocolStream *stream, ZelBool outbound, ZelBool framed,
                                                      const ZelXmppProtocolStreamSink *sink, ZelAllocator *allocator);
void ZelXmppProtocolStreamDestruct(ZelXmppProtocolStream *stream);
/* The name of the listen socket an accepted stream arrived on: when it is an "xmpp:" URI, its
   host answers the peer's header as "from". False when the text cannot be stored. */
ZelBool ZelXmppProtocolStreamSetLocalName(ZelXmppProtocolStream *stream, const char *name);
/* Received bytes, in any cuts. */
void ZelXmppProtocolStreamProcessData(ZelXmppProtocolStream *stream, const ZelUint8 *bytes, ZelSizeT length);

/* The opening this system sends: for a client stream (`component` false) the header from the
   account's bare JID to its domain, for a component stream the header to the component's name
   (`from` NULL), for a framed stream the RFC 7395 open element. No XML declaration. */
ZelBool ZelXmppProtocolStreamBuildOpen(ZelString *out, ZelBool framed, ZelBool component, const char *from, const char *to);
/* The closing this system sends. */
ZelBool ZelXmppProtocolStreamBuildClose(ZelString *out, ZelBool framed);

#endif
