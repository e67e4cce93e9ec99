// The message layer a protocol stack is given: received datagrams and stream bytes become message
// objects, each handed, with the remote entity of its sender, to the owner's processing; on the
// sending side the envelope of a remote's packets is built and packets are written onto stream
// connections (framed with the packet-stream header where the transport keeps no message
// boundaries). What a message is comes from the owner's message operations.
#ifndef ZEL_PROTOCOLSTACK_TESMO_PROTOCOL_H
#define ZEL_PROTOCOLSTACK_TESMO_PROTOCOL_H

#include "ProtocolStack/ZelRemoteEntity.h"
#include "Transport/ZelPacketStreamFramer.h"
#include "Xml/ZelXmlParser.h"
#include "Xml/ZelXsdParser.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelTesmoProtocol ZelTesmoProtocol;

typedef struct ZelTesmoProtocolMessageOps {
    /* The text before and after the messages of a packet from the source to the destination. */
    ZelBool (*BuildEnvelope)(ZelTesmoProtocol *protocol, const char *sourceUri, const char *destinationUri, ZelString *header,
                             ZelString *trailer);
    const ZelXsdSchema *(*GetSchema)(ZelTesmoProtocol *protocol);
    /* One complete packet of `length` bytes; the message or NULL. */
    void *(*Parse)(ZelTesmoProtocol *protocol, const char *text, ZelUint length);
    const char *(*GetSourceUri)(ZelTesmoProtocol *protocol, void *message);
    /* Hands the message's requests, responses and acknowledgements to the remote. */
    void (*Process)(ZelTesmoProtocol *protocol, ZelRemoteEntity *remote, void *message);
    void (*Destroy)(ZelTesmoProtocol *protocol, void *message);
} ZelTesmoProtocolMessageOps;

struct ZelTesmoProtocol {
    ZelProtocolStackProtocol base; /* the protocol operations */
    const ZelTesmoProtocolMessageOps *messageOps;
    ZelAllocator *allocator;
};

typedef struct ZelTesmoProtocolStream {
    ZelProtocolStackStream base; /* the stream operations */
    ZelPacketStreamFramer framer; /* partial delivery */
    ZelXsdParser parser;
    ZelBool parseFailed;
    ZelString text; /* the current message's bytes, for the received-message log */
    ZelStackConnection *connection;
    ZelTesmoProtocol *protocol;
    ZelAllocator *allocator;
} ZelTesmoProtocolStream;

typedef struct ZelXmlByteRange {
    const ZelUint8 *begin;
    const ZelUint8 *end;
    ZelBool last;
} ZelXmlByteRange;

ZelTesmoProtocol *ZelTesmoProtocolConstruct(ZelTesmoProtocol *protocol, const ZelTesmoProtocolMessageOps *messageOps,
                                            ZelAllocator *allocator);
void ZelTesmoProtocolDestruct(ZelTesmoProtocol *protocol);
/* A datagram or tunnel message of `length` bytes; one holding a zero byte is refused. */
void ZelTesmoProtocolProcessPacket(ZelProtocolStackProtocol *protocol, const char *text, ZelUint length, ZelProtocolStack *stack,
                                   ZelTransport *plugIn, const ZelTransportAddress *address, void *tunnelData);
ZelProtocolStackStream *ZelTesmoProtocolStreamConstruct(ZelProtocolStackProtocol *protocol, ZelStackConnection *connection,
                                                        ZelRemoteEntity *ignored);
ZelBool ZelTesmoProtocolBuildEnvelope(ZelProtocolStackProtocol *protocol, const char *sourceUri, const char *destinationUri,
                                      ZelString *header, ZelString *trailer);
void ZelTesmoProtocolStreamDestruct(ZelProtocolStackStream *stream);
void ZelTesmoProtocolStreamProcessData(ZelProtocolStackStream *stream, const ZelUint8 *bytes, ZelUint length);
ZelBool ZelTesmoProtocolStreamSend(ZelProtocolStackStream *stream, ZelTransportConnection *connection, ZelTransport *plugIn,
                                   const char *bytes, ZelUint length);
ZelBool ZelTesmoProtocolStreamProcessMessage(ZelXsdParser *parser, void *message, void *stream);

ZelXmlByteRange *ZelXmlByteRangeConstruct(ZelXmlByteRange *range, const ZelUint8 *bytes, ZelUint length, ZelBool last);
int ZelXmlByteRangeGetByte(ZelXmlByteSource *source, ZelUint8 *byte);

#ifdef __cplusplus
}
#endif

#endif
