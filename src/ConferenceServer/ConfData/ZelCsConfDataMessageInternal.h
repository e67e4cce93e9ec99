// What the conference data module gives its tests beyond its interface.
#ifndef ZEL_CONFERENCESERVER_CONFDATA_ZELCSCONFDATAMESSAGEINTERNAL_H
#define ZEL_CONFERENCESERVER_CONFDATA_ZELCSCONFDATAMESSAGEINTERNAL_H

#include "ConferenceServer/ConfData/ZelCsConfDataMessage.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The allocator of the messages, entries and tables the module builds and decodes (NULL: the
   default allocator, as without a call); returns the one set before. A test seam: set it while
   no other thread uses the module. */
ZelAllocator *ZelCsConfDataSetAllocator_(ZelAllocator *allocator);
/* The allocator the module builds on now (the default allocator unless a test set another). */
ZelAllocator *ZelCsConfDataGetAllocator_(void);

#ifdef __cplusplus
}
#endif

#endif
