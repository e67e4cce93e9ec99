// The endpoint client's test seam. Internal (C++ only).
#ifndef ZEL_CONFERENCESERVER_EPCLIENT_ZELCSEPCLIENTINTERNAL_H
#define ZEL_CONFERENCESERVER_EPCLIENT_ZELCSEPCLIENTINTERNAL_H

#include "ConferenceServer/EpClient/ZelCsEpClient.h"

/* The source of the back-off's random bytes (NULL restores ZelRandomGetBytes). */
typedef ZelBool (*ZelCsEpClientRandomSource)(void *buffer, ZelSizeT length);
extern "C" void ZelCsEpClientSetRandomSource_(ZelCsEpClientRandomSource source);

/* The allocator of the client's own strings and timer loop made on the calling thread (NULL
   restores the default). */
extern "C" void ZelCsEpClientSetAllocator_(ZelAllocator *allocator);

#endif
