// Media types, source types and media formats: small vocabularies shared by the media and
// signalling code, with their names and codes.
#ifndef ZEL_UTILS_MEDIA_FORMAT_H
#define ZEL_UTILS_MEDIA_FORMAT_H

#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelMediaType {
    ZEL_MEDIATYPE_Audio = 0,
    ZEL_MEDIATYPE_Video = 1,
    ZEL_MEDIATYPE_Application = 2,
    ZEL_MEDIATYPE_Message = 3,
    ZEL_MEDIATYPE_Text = 4,
} ZelMediaType;

typedef enum ZelSourceType {
    ZEL_SOURCETYPE_InteractiveAudio = 0,
    ZEL_SOURCETYPE_NoninteractiveAudio = 1,
    ZEL_SOURCETYPE_InteractiveVideo = 2,
    ZEL_SOURCETYPE_NoninteractiveVideo = 3,
    ZEL_SOURCETYPE_InteractiveOther = 4,
    ZEL_SOURCETYPE_NoninteractiveOther = 5,
} ZelSourceType;

#define ZEL_SOURCETYPE_MAX 6

/* Names: a value outside the enumeration gives "unknown". Parsers compare the whole text
   without regard to ASCII case; out is written only on success. */
const char *ZelMediaTypeGetName(ZelMediaType type);
ZelBool ZelMediaTypeFromString(const char *text, ZelMediaType *out);
const char *ZelSourceTypeGetName(ZelSourceType type);          /* "interactive audio" ... */
ZelBool ZelSourceTypeFromString(const char *text, ZelSourceType *out);
const char *ZelMediaSourceKindGetName(ZelSourceType type);     /* signalling names: "audio" ... */
ZelBool ZelMediaSourceKindFromString(const char *text, ZelSourceType *out);
/* False (out untouched) for the two "other" types. */
ZelBool ZelSourceTypeToMediaType(ZelSourceType type, ZelMediaType *out);

/* The utilities module's source-type entry: nothing to set up. */
ZelBool ZelSourceTypeInitialize(void);
void ZelSourceTypeUninitialize(void);

/* A number from 0 to 39, or four characters packed with the first in the lowest byte. */
typedef struct ZelMediaFormat {
    ZelUint code;
} ZelMediaFormat;

ZelMediaFormat *ZelMediaFormatConstructFromUint(ZelMediaFormat *f, ZelUint code);
/* A whole text reading as a number from 1 to 39 gives that number; otherwise its first four
   characters. */
ZelMediaFormat *ZelMediaFormatConstructFromString(ZelMediaFormat *f, const char *text);
ZelMediaFormat *ZelMediaFormatConstructCopy(ZelMediaFormat *f, const ZelMediaFormat *other);
void ZelMediaFormatDestruct(ZelMediaFormat *f);
ZelMediaFormat *ZelMediaFormatAssign(ZelMediaFormat *f, const ZelMediaFormat *other);
ZelBool ZelMediaFormatEqual(const ZelMediaFormat *a, const ZelMediaFormat *b);
/* Looks only at the first character and is no strict weak ordering: it serves only to break
   ties in one existing frame sort. Never sort by it; to order formats, compare the codes. */
ZelBool ZelMediaFormatLess(const ZelMediaFormat *a, const ZelMediaFormat *b);
/* Orders by the whole 32-bit code: the ordering to sort formats with. */
ZelBool ZelMediaFormatCodeLess(const ZelMediaFormat *a, const ZelMediaFormat *b);
ZelBool ZelMediaFormatSwap(ZelMediaFormat *a, ZelMediaFormat *b);
ZelUint ZelMediaFormatToFourCC(const ZelMediaFormat *f);
/* buffer of at least 5 bytes: codes above 39 as their four bytes, others in decimal. */
char *ZelMediaFormatToString(const ZelMediaFormat *f, char *buffer);

/* Lists of formats; elements compare with ZelMediaFormatEqual. */
ZEL_VECTOR_DECLARE(ZelMediaFormat)
ZEL_VECTOR_DECLARE_EQUAL(ZelMediaFormat)

#ifdef __cplusplus
}
#endif

#endif
