// What the portal session writes of a SOAP or JSON message into its log: the message with every
// credential replaced by three asterisks, cut into pieces a log record can hold.
//
// Masked are the text content of every element whose local name (whatever its prefix) is one of
// password, PIN, pin, roomPIN, moderatorPIN, pak, pak2 or authToken, and the value of every JSON
// member of those names. The scan is lexical and never fails on broken input: an element left
// open masks everything to the end of the text, and a secret element's content is masked up to
// its first end tag outside CDATA sections and comments, nested markup included. Everything else
// is copied as it is.
#ifndef ZEL_PORTAL_ZELPORTALLOGMASK_H
#define ZEL_PORTAL_ZELPORTALLOGMASK_H

#include "Utils/ZelString.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest piece of a logged message (a log record holds 1023 characters and its zero). */
#define ZEL_PORTAL_LOG_PIECE 1023u

/* Appends the masked form of text[0, size) to *out; the text ends early at a zero byte. False
   (out keeps what was appended so far) when out cannot grow. */
ZelBool ZelPortalLogMaskAppend(const char *text, ZelSizeT size, ZelString *out);

/* Masks text[0, size) (ending early at a zero byte) and hands the result to emit in consecutive
   pieces of at most ZEL_PORTAL_LOG_PIECE bytes, each zero-terminated; nothing for an empty text.
   False, nothing emitted, when the masked copy cannot be allocated. */
ZelBool ZelPortalLogMaskPieces(const char *text, ZelSizeT size, ZelAllocator *allocator,
                               void (*emit)(const char *piece, ZelSizeT length, void *data), void *data);

#ifdef __cplusplus
}
#endif

#endif
