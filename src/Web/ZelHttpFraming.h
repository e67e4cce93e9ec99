// HTTP/1.1 message framing: where a message's head ends and how long its body is (RFC 9112:
// Content-Length, or chunked transfer coding whose framing is removed as the bytes arrive).
//
// The decoder is pure. Bytes go in: the caller buffers one message from its first byte (and
// whatever follows it) and hands the buffer over after each arrival; a result comes out:
//   - ZelHttpFramingReadHead: More until the head's blank line has arrived, then Head (headLength
//     set; the body starts at ZelHttpFramingBodyStart). The caller parses the head itself and
//     says how the body is framed:
//   - ZelHttpFramingExpectLength (a Content-Length value, or none: empty) gives Complete for an
//     empty body, TooLarge when the message could never fit the limit, else More;
//     ZelHttpFramingExpectChunks starts chunked decoding;
//   - ZelHttpFramingReadBody: More, then Complete once the body (bodyLength bytes right after the
//     head) is whole; TooLarge or BadChunkSize when the message cannot be read, with the size to
//     report in `size`. A chunked body is decoded in place: its data gathers right after the
//     head and the framing already read leaves the buffer (the buffer's new length comes back).
// The results do not depend on how the bytes were cut into arrivals. The decoder keeps only its
// position in the message; it holds no lock, allocates nothing, logs nothing and calls no one.
// The connection that drives it owns the buffer, decides what each result means for the
// connection (logs, errors, callbacks) and resets the decoder between messages.
//
// Chunked reading is lenient where it can follow the stream: a size line's hexadecimal digits
// are read up to the first other character (no digit reads as 0, the last chunk), extensions
// after ';' and the rest of the line are skipped, the two bytes after a chunk's data are skipped
// whatever they are, and nothing after the last chunk (trailers) is read. More than 8 digits (a
// size beyond 32 bits) is BadChunkSize.
#ifndef ZEL_WEB_HTTP_FRAMING_H
#define ZEL_WEB_HTTP_FRAMING_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A message whose bytes (head, blank line, decoded body) reach this size is never delivered. */
#define ZEL_HTTP_MAX_MESSAGE_SIZE 1024000u

typedef enum ZelHttpFramingResult {
    ZEL_HTTPFRAMING_More = 0,
    ZEL_HTTPFRAMING_Head = 1,
    ZEL_HTTPFRAMING_Complete = 2,
    ZEL_HTTPFRAMING_TooLarge = 3,
    ZEL_HTTPFRAMING_BadChunkSize = 4, /* a chunk size line with more than 8 hexadecimal digits */
} ZelHttpFramingResult;

typedef struct ZelHttpFraming {
    ZelUint32 headLength;   /* bytes before the head's blank line, once found */
    ZelUint32 headScan;     /* where the search for the blank line resumes */
    ZelUint32 bodyLength;   /* Content-Length; for a chunked body the decoded total so far */
    ZelUint32 bodyReceived; /* of bodyLength */
    ZelUint8 chunked;
    ZelUint8 chunkPhase;      /* 0 size, 1 size line, 2 data */
    ZelUint32 chunkPosition;  /* where the raw chunk framing resumes in the buffer */
    ZelUint32 chunkSize;
    ZelUint64 size; /* TooLarge, BadChunkSize: the message size to report */
} ZelHttpFraming;

void ZelHttpFramingReset(ZelHttpFraming *framing);
/* More or Head; bytes are the buffered message from its first byte. */
ZelHttpFramingResult ZelHttpFramingReadHead(ZelHttpFraming *framing, const char *bytes, ZelSizeT length);
/* Where the body starts, once the head was read: after the head and its blank line. */
ZelSizeT ZelHttpFramingBodyStart(const ZelHttpFraming *framing);
/* Complete, More or TooLarge; contentLength is the header's value (decimal digits up to the first
   other character, saturating at 2^32 - 1), NULL when there is none. */
ZelHttpFramingResult ZelHttpFramingExpectLength(ZelHttpFraming *framing, const char *contentLength);
void ZelHttpFramingExpectChunks(ZelHttpFraming *framing);
/* More, Complete, TooLarge or BadChunkSize; *length may shrink as chunk framing is removed. */
ZelHttpFramingResult ZelHttpFramingReadBody(ZelHttpFraming *framing, char *bytes, ZelSizeT *length);

#ifdef __cplusplus
}
#endif

#endif
