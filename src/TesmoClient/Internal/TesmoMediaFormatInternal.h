// The mapping from the system's own media-format codes to the public names. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_MEDIA_FORMAT_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_MEDIA_FORMAT_INTERNAL_H

#include "TesmoClient/TesmoMediaFormat.h"
#include "Utils/ZelMediaFormat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The value whose code equals the format's, compared as 32-bit numbers (case and trailing blanks
   count); every other code, and every numeric format, gives TESMO_MEDIAFORMAT_NULL. */
TesmoMediaFormat TesmoMediaFormatFromZelMediaFormat(ZelMediaFormat format);

#ifdef __cplusplus
}
#endif

#endif
