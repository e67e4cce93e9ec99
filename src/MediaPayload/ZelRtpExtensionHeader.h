// RTP header extensions in the one-byte-header form (profile word 0xBEDE): the element writer
// and padding, the parser that hands each element to the callback registered for its local ID,
// and the system's extensions (TFRC, session sequence, selected-source generation and
// identifier) with the media-payload properties their callbacks set. The parser is a decoder of
// outside input: it stops at the first malformed element, keeping what it parsed before it.
//
// Each extension is known by a URI: "http://" + a host part (one setting for all of them) + its
// path. The media connection matches negotiated URIs against these without regard to case.
#ifndef ZEL_MEDIAPAYLOAD_RTP_EXTENSION_HEADER_H
#define ZEL_MEDIAPAYLOAD_RTP_EXTENSION_HEADER_H

#include "MediaPayload/ZelMediaPayload.h"
#include "Os/ZelDataBuffer.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Local IDs that carry an element; 0 is padding and 15 ends a block. */
#define ZEL_RTP_EXTENSION_MinId 1
#define ZEL_RTP_EXTENSION_MaxId 14
#define ZEL_RTP_EXTENSION_MaxDataLength 16

/* The host part of the URIs until ZelRtpExtensionHeaderSetUriHost says otherwise. */
#define ZEL_RTP_EXTENSION_DefaultUriHost "rtpext.tesmo.invalid"

typedef struct ZelRtpExtensionHeaderParser ZelRtpExtensionHeaderParser;

/* Called with a view of the element's data bytes; true when it accepted the element. */
typedef ZelBool (*ZelRtpExtensionHeaderParseCallback)(ZelRtpExtensionHeaderParser *parser, const ZelDataBuffer *element,
                                                      ZelMediaPayload *payload, void *context);

typedef struct ZelRtpExtensionHeaderParserEntry {
    ZelRtpExtensionHeaderParseCallback callback; /* NULL: an unknown ID */
    void *context;
} ZelRtpExtensionHeaderParserEntry;

struct ZelRtpExtensionHeaderParser {
    ZelRtpExtensionHeaderParserEntry entries[ZEL_RTP_EXTENSION_MaxId]; /* entries[id - 1] */
};

/* The TFRC writer's input. */
typedef struct ZelTfrcExtensionHeader {
    ZelUint roundTripTime; /* microseconds, at most 0xFFFFFF */
    ZelUint sendTime;      /* microseconds, low 32 bits of the sender's monotonic clock */
} ZelTfrcExtensionHeader;

/* Appends one element (ID 1 to 14, 1 to 16 data bytes) at the buffer's length, making the buffer
   private with room rounded up to 4 bytes. False, the buffer unchanged, for a bad ID or length or
   when memory runs out. */
ZelBool ZelRtpExtensionHeaderWriteElement(ZelDataBuffer *extension, ZelUint id, const ZelUint8 *data, ZelUint length);
/* Appends zero bytes up to a multiple of 4; false when the buffer cannot grow. */
ZelBool ZelRtpExtensionHeaderPad(ZelDataBuffer *extension);

/* No callbacks. */
ZelRtpExtensionHeaderParser *ZelRtpExtensionHeaderParserConstruct(ZelRtpExtensionHeaderParser *parser);
/* False for an ID outside 1 to 14. A NULL callback forgets the ID. */
ZelBool ZelRtpExtensionHeaderParserSetCallback(ZelRtpExtensionHeaderParser *parser, ZelUint id,
                                               ZelRtpExtensionHeaderParseCallback callback, void *context);
/* Parses an extension block; true when at least one element was accepted. */
ZelBool ZelRtpExtensionHeaderParserParseExtension(ZelRtpExtensionHeaderParser *parser, const ZelDataBuffer *extension,
                                                  ZelMediaPayload *payload);

/* Three octets, most significant first; a value above 0xFFFFFF is a broken precondition. */
void ZelUint24ToOctets(ZelUint value, ZelUint8 *octets);

ZelBool ZelTfrcExtensionHeaderWrite(const ZelTfrcExtensionHeader *header, ZelDataBuffer *extension, ZelUint id);
ZelBool ZelSessionSequenceExtensionHeaderWrite(ZelUint value, ZelDataBuffer *extension, ZelUint id);

/* Parse callbacks: each sets its property (a new buffer from the payload's allocator) and
   returns true, or stores nothing and returns false for a wrong length, a property already
   present or a failed allocation. */
ZelBool ZelTfrcExtensionHeaderParse(ZelRtpExtensionHeaderParser *parser, const ZelDataBuffer *element,
                                    ZelMediaPayload *payload, void *context);
ZelBool ZelSessionSequenceExtensionHeaderParse(ZelRtpExtensionHeaderParser *parser, const ZelDataBuffer *element,
                                               ZelMediaPayload *payload, void *context);
ZelBool ZelSelSourceGenerationExtensionHeaderParse(ZelRtpExtensionHeaderParser *parser, const ZelDataBuffer *element,
                                                   ZelMediaPayload *payload, void *context);
ZelBool ZelSelSourceIdentifierExtensionHeaderParse(ZelRtpExtensionHeaderParser *parser, const ZelDataBuffer *element,
                                                   ZelMediaPayload *payload, void *context);

/* Sets the host part of every extension URI (at most 200 bytes; false otherwise). Set it before
   media connections read the URIs: a pointer returned earlier keeps the old text. */
ZelBool ZelRtpExtensionHeaderSetUriHost(const char *host);
const char *ZelTfrcExtensionHeaderGetUri(void);
const char *ZelSessionSequenceExtensionHeaderGetUri(void);
const char *ZelSelSourceGenerationExtensionHeaderGetUri(void);
const char *ZelSelSourceIdentifierExtensionHeaderGetUri(void);
const char *ZelEnergyExtensionHeaderGetUri(void);

#ifdef __cplusplus
}
#endif

#endif
