// Media descriptions and RTCP feedback messages: what a media line of a session negotiates for
// one payload format (kind of media, encoding name, clock rate, channels, format parameters,
// feedback messages, and the media an "rtx" stream retransmits or a "red" stream carries).
// A ZelMedia is a shared handle without copy-on-write: a change made through one holder is seen
// by all. A ZelFeedbackMessage is a plain value.
#ifndef ZEL_MEDIATRANSPORT_MEDIA_H
#define ZEL_MEDIATRANSPORT_MEDIA_H

#include "Os/ZelAllocator.h"
#include "Os/ZelSharedPtr.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelPropertyInline.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One RTCP feedback mechanism ("nack", "ccm fir", "abafb", "albr", or any type received) with
   its name/value parameters in order. */
typedef struct ZelFeedbackMessage {
    ZelString type;
    ZelVector_ZelProperty params;
    ZelAllocator *allocator;
} ZelFeedbackMessage;

/* The type copied from the text, no parameters; NULL, nothing held, on failure. */
ZelFeedbackMessage *ZelFeedbackMessageConstruct(ZelFeedbackMessage *message, const char *type, ZelAllocator *allocator);
/* Member by member, on the other's allocator; NULL, nothing held, on failure. */
ZelFeedbackMessage *ZelFeedbackMessageConstructCopy(ZelFeedbackMessage *message, const ZelFeedbackMessage *other);
/* NULL on failure; the message stays valid. */
ZelFeedbackMessage *ZelFeedbackMessageAssign(ZelFeedbackMessage *message, const ZelFeedbackMessage *other);
void ZelFeedbackMessageDestruct(ZelFeedbackMessage *message);
/* Replaces the parameters with a copy of params; false, parameters unchanged, on failure. A NULL
   message stops the process. */
ZelBool ZelFeedbackMessageSetParams(ZelFeedbackMessage *message, const ZelVector_ZelProperty *params);

ZEL_VECTOR_DECLARE(ZelFeedbackMessage)

typedef struct ZelMediaImpl ZelMediaImpl;

/* A shared handle {count block, implementation, allocator, deleter}. */
typedef struct ZelMedia {
    ZelSharedPtr sp;
} ZelMedia;

ZEL_VECTOR_DECLARE(ZelMedia)
ZEL_VECTOR_DECLARE_EQUAL(ZelMedia)

struct ZelMediaImpl {
    ZelMediaType mediaType;
    ZelString name;        /* RTP encoding name ("H264", "OPUS", "rtx", "red", "ulpfec" ...); case ignored */
    ZelUint32 clockRate;   /* Hz; 0 when unknown */
    ZelUint32 channels;    /* 1 unless negotiated */
    ZelVector_ZelFeedbackMessage feedbackMessages;
    ZelVector_ZelProperty parameters; /* format parameters in the order received */
    /* For "rtx" the first element is the media it retransmits; for "red" the media it carries. */
    ZelVector_ZelMedia associatedMedia;
    ZelAllocator *allocator;
};

/* A new description: name copied, clock rate 0, one channel, nothing else. NULL, nothing held,
   when the record, the name or the count block cannot be allocated. */
ZelMedia *ZelMediaConstruct(ZelMedia *media, ZelMediaType mediaType, const char *name, ZelAllocator *allocator);
/* A description named "ulpfec" with the clock rate. */
ZelMedia *ZelMediaConstructUlpFec(ZelMedia *media, ZelMediaType mediaType, ZelUint32 clockRate, ZelAllocator *allocator);
/* One more holder of the other's description. */
ZelMedia *ZelMediaConstructCopy(ZelMedia *media, const ZelMedia *other);
ZelMedia *ZelMediaAssign(ZelMedia *media, const ZelMedia *other);
/* The last holder destroys the description (its associated media released). */
void ZelMediaDestruct(ZelMedia *media);
/* The deleter of every description. */
void ZelMediaImplDelete_(void *impl, ZelAllocator *allocator);
static inline ZelMediaImpl *ZelMediaGetImpl(const ZelMedia *media)
{
    return (ZelMediaImpl *)media->sp.object;
}

/* One description, or the same media type, names equal ignoring case, the same clock rate and
   channels, and equal associated media. Parameters and feedback messages do not count. */
ZelBool ZelMediaEqual(const ZelMedia *a, const ZelMedia *b);
/* Consistent with ZelMediaEqual: h = h * 33 + c over the name's bytes (signed, 'A'..'Z'
   lowered), plus clock rate and channels, modulo 2^32. */
ZelUint32 ZelMediaHash(const ZelMedia *media);
const char *ZelMediaGetTypeName(const ZelMedia *media);
/* "audio", "video" or "application": the three kinds a connection carries. */
const char *ZelMediaTypeGetString(ZelMediaType type);

/* The finders share what they find into out by assignment: out is a constructed handle (an empty
   one, from ZelSharedPtrConstructEmpty(&out->sp), included), or NULL to ask only whether there is
   one.
   True when an element is named "ulpfec" (ignoring case); out gets the first. */
ZelBool ZelVector_ZelMediaFindUlpFec(const ZelVector_ZelMedia *medias, ZelMedia *out);
/* True when an element named "rtx" (ignoring case) retransmits media: its first associated media
   equals it; out gets the first. */
ZelBool ZelVector_ZelMediaFindRtx(const ZelVector_ZelMedia *medias, const ZelMedia *media, ZelMedia *out);
/* Removes every element equal to an earlier one; the first occurrences keep their order. */
void ZelVector_ZelMediaRemoveDuplicates(ZelVector_ZelMedia *medias);

#ifdef __cplusplus
}
#endif

#endif
