// The media frame: the common base of every audio and video frame that moves between capture,
// codecs, renderers and the network. A frame is a shared handle on an implementation record
// that holds the media type, the format, the frame's bytes with the callback that releases them,
// and an open property set of per-frame metadata. Video and audio frames begin their records
// with a ZelMediaFrameImpl and give their handles a deleter of their own, so any of them passes
// where a media frame is expected.
//
// The same file holds the windowed minimum/maximum tracker with outlier suppression that the
// video buffer uses to follow the spread of its frame delays, and the media-common module pair.
#ifndef ZEL_MEDIA_COMMON_MEDIA_FRAME_H
#define ZEL_MEDIA_COMMON_MEDIA_FRAME_H

#include "Os/ZelAllocator.h"
#include "Os/ZelProperties.h"
#include "Os/ZelSharedPtr.h"
#include "Utils/ZelList.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called once, when the implementation is destroyed, with the data, size and release data the
   frame was built with. */
typedef void (*ZelMediaFrameReleaseCallback)(void *data, ZelUint32 size, void *releaseData);

typedef struct ZelMediaFrameImpl {
    ZelMediaType mediaType;
    ZelMediaFormat format;
    void *data;                           /* NULL for a frame of size 0 */
    ZelUint32 size;                       /* bytes at data */
    ZelMediaFrameReleaseCallback release; /* NULL: nothing to release */
    ZelProperties properties;
    void *releaseData;      /* third argument of release; for owned bytes the allocator that gave them */
    ZelAllocator *allocator; /* the allocator the implementation was built with */
} ZelMediaFrameImpl;

/* A shared handle: {count block, implementation, allocator, deleter}. Copies share the
   implementation and see every change made through another copy. */
typedef struct ZelMediaFrame {
    ZelSharedPtr sp;
} ZelMediaFrame;

/* The well-known properties and the value read when a time is missing or of another type. */
#define ZEL_MEDIAFRAME_PROPERTY_ELAPSED_TIME "elapsedTime"
#define ZEL_MEDIAFRAME_PROPERTY_TIMESTAMP "timestamp"
#define ZEL_MEDIAFRAME_PROPERTY_CODEC_MIME_TYPE "codecMimeType"
#define ZEL_MEDIAFRAME_TIME_UNKNOWN ((ZelInt64)0x7FFFFFFFFFFFFFFFLL)

/* Implementation level. Both constructions copy the given property set (or start an empty one
   on the allocator when it is NULL) and return NULL, holding nothing, on failure.
   Owned bytes: size bytes from the allocator, filled from bytes when bytes is not NULL (else
   left for the creator to fill). Size 0 gives no data and no release callback. */
ZelMediaFrameImpl *ZelMediaFrameImplConstruct(ZelMediaFrameImpl *impl, const void *bytes, ZelUint32 size,
                                              const ZelMediaFormat *format, ZelMediaType mediaType,
                                              const ZelProperties *properties, ZelAllocator *allocator);
/* Borrowed bytes: data, size, releaseData and release are kept as given; the frame never frees
   the bytes itself. */
ZelMediaFrameImpl *ZelMediaFrameImplConstructWithBuffer(ZelMediaFrameImpl *impl, void *data, ZelUint32 size,
                                                        void *releaseData, ZelMediaFrameReleaseCallback release,
                                                        const ZelMediaFormat *format, ZelMediaType mediaType,
                                                        const ZelProperties *properties, ZelAllocator *allocator);
/* Calls release(data, size, releaseData) when set, then destroys the property set. */
void ZelMediaFrameImplDestruct(ZelMediaFrameImpl *impl);
/* The release callback of owned bytes: gives them back to the allocator in releaseData. */
void ZelMediaFrameFreeData_(void *data, ZelUint32 size, void *releaseData);
void *ZelMediaFrameGetData(const ZelMediaFrameImpl *impl);

/* The first handle on impl (use and weak counts one). NULL when the count block cannot be
   allocated; impl then stays the caller's. */
ZelMediaFrame *ZelMediaFrameConstructFromImpl(ZelMediaFrame *frame, ZelMediaFrameImpl *impl, ZelSharedPtrDeleter deleter,
                                              ZelAllocator *allocator);
/* A frame of the base type alone: the implementation record and the count block come from the
   allocator; the deleter destroys the implementation and gives the record back. NULL, nothing
   held (and a borrowed buffer not released), on failure. */
ZelMediaFrame *ZelMediaFrameConstruct(ZelMediaFrame *frame, const void *bytes, ZelUint32 size, const ZelMediaFormat *format,
                                      ZelMediaType mediaType, const ZelProperties *properties, ZelAllocator *allocator);
ZelMediaFrame *ZelMediaFrameConstructWithBuffer(ZelMediaFrame *frame, void *data, ZelUint32 size, void *releaseData,
                                                ZelMediaFrameReleaseCallback release, const ZelMediaFormat *format,
                                                ZelMediaType mediaType, const ZelProperties *properties,
                                                ZelAllocator *allocator);
/* The deleter of ZelMediaFrameConstruct's frames. */
void ZelMediaFrameImplDelete_(void *impl, ZelAllocator *allocator);

/* Handle level. */
ZelMediaFrame *ZelMediaFrameConstructCopy(ZelMediaFrame *frame, const ZelMediaFrame *other);
/* Handles of one count block only copy the other words; otherwise the own reference goes first. */
ZelMediaFrame *ZelMediaFrameAssign(ZelMediaFrame *frame, const ZelMediaFrame *other);
/* Drops one use; the last runs the deleter, the count block goes with the last weak count. */
void ZelMediaFrameDestruct(ZelMediaFrame *frame);
ZelBool ZelMediaFrameSwap(ZelMediaFrame *a, ZelMediaFrame *b);
static inline ZelMediaFrameImpl *ZelMediaFrameGetImpl(const ZelMediaFrame *frame)
{
    return (ZelMediaFrameImpl *)frame->sp.object;
}
ZelMediaType ZelMediaFrameGetType(const ZelMediaFrame *frame);

/* Properties of the shared implementation. SetTimes sets "elapsedTime" and then "timestamp"
   (64-bit integers, added or replacing); when "timestamp" cannot be set, "elapsedTime" is
   removed again and false returned. The getters give ZEL_MEDIAFRAME_TIME_UNKNOWN for a missing
   value or one of another type. */
ZelBool ZelMediaFrameSetTimes(const ZelMediaFrame *frame, ZelInt64 elapsedTime, ZelInt64 timestamp);
ZelInt64 ZelMediaFrameGetElapsedTime(const ZelMediaFrame *frame);
ZelInt64 ZelMediaFrameGetTimestamp(const ZelMediaFrame *frame);
ZelBool ZelMediaFrameSetCodecMimeType(const ZelMediaFrame *frame, const ZelString *mimeType);
/* True with *out assigned when "codecMimeType" holds a string; otherwise false, *out untouched. */
ZelBool ZelMediaFrameGetCodecMimeType(const ZelMediaFrame *frame, ZelString *out);

ZEL_WEAK_PTR_DEFINE(ZelMediaFrameImpl)
ZEL_LIST_DECLARE(ZelMediaFrame)

/* Windowed minimum and maximum of signed 64-bit samples. Within a window, a sample more than
   three times the moving average in magnitude is an outlier: the first three outliers of a
   window cannot raise the maximum, later ones count as the outliers' own moving average. A
   window closes after more than one period (its extremes become the previous ones); after more
   than two periods without a sample only the window's start moves. The owner reads the members
   directly and guards the tracker with its own lock. */
typedef struct ZelMinMaxTracker {
    ZelAllocator *allocator;
    ZelInt64 period;          /* ns */
    ZelInt64 windowStart;     /* INT64_MAX before the first sample */
    ZelInt64 maximum;         /* of the current window */
    ZelInt64 previousMaximum; /* of the last completed window */
    ZelInt64 minimum;
    ZelInt64 previousMinimum;
    ZelInt64 average;         /* of every sample but the first; INT64_MAX while unset */
    ZelInt64 outlierCount;    /* in the current window */
    ZelInt64 outlierAverage;  /* of the current window's outliers; INT64_MAX while unset */
} ZelMinMaxTracker;

ZelMinMaxTracker *ZelMinMaxTrackerConstruct(ZelMinMaxTracker *tracker, ZelInt64 period, ZelAllocator *allocator);
ZelBool ZelMinMaxTrackerUpdate(ZelMinMaxTracker *tracker, ZelInt64 now, ZelInt64 value);

/* The media-common module: nothing to set up; listed by the video- and audio-common tables. */
ZelBool ZelMediaCommonInitialize(void);
void ZelMediaCommonUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
