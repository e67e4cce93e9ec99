// What one side of a signalling session offers or accepts for media (sources, connections,
// extensions, bandwidth), with the four updates that keep both sides current, and the reasons
// for which a signalling session ends.
#ifndef ZEL_SIGNALING_CAPABILITIES_H
#define ZEL_SIGNALING_CAPABILITIES_H

#include "MediaTransport/ZelConnection.h"
#include "Signaling/ZelSource.h"
#include "Utils/ZelStringVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelCapabilities {
    ZelVector_ZelSource sources;
    ZelBool hasSources; /* an absent list differs from an empty one */
    ZelVector_ZelConnection connections;
    ZelBool hasConnections;
    ZelVector_ZelString extensions;
    ZelBool hasExtensions;
    ZelUint32 bandwidth;
    ZelUint32 limit;
    ZelUint8 option;
    ZelBool complete;
    ZelBool iceRestartSupported;
} ZelCapabilities;

ZelCapabilities *ZelCapabilitiesConstruct(ZelCapabilities *capabilities, ZelAllocator *allocator);
/* A non-empty vector is copied and its flag set; NULL or empty leaves the list absent. */
ZelCapabilities *ZelCapabilitiesConstructWithValues(ZelCapabilities *capabilities, const ZelVector_ZelSource *sources,
                                                    const ZelVector_ZelConnection *connections, ZelUint32 bandwidth,
                                                    ZelUint8 option, ZelAllocator *allocator);
ZelCapabilities *ZelCapabilitiesConstructCopy(ZelCapabilities *capabilities, const ZelCapabilities *other);
/* NULL on failure: the value stays valid and destructible. */
ZelCapabilities *ZelCapabilitiesAssign(ZelCapabilities *capabilities, const ZelCapabilities *other);
void ZelCapabilitiesDestruct(ZelCapabilities *capabilities);
/* Content removal: whether anything was erased. */
ZelBool ZelCapabilitiesRemove(ZelCapabilities *capabilities, const ZelCapabilities *other);
/* Content addition: whether anything was appended to a list that was already stated. */
ZelBool ZelCapabilitiesAdd(ZelCapabilities *capabilities, const ZelCapabilities *other);
/* Content modification: the other's entries first (each replacing its namesake), then this
   value's entries the other does not name. True. */
ZelBool ZelCapabilitiesMerge(ZelCapabilities *capabilities, const ZelCapabilities *other, ZelAllocator *allocator);
/* New local capabilities: this value becomes the other's lists; the six outputs (constructed by
   the caller) receive what was added, removed and kept. Whether anything changed. */
ZelBool ZelCapabilitiesUpdate(ZelCapabilities *capabilities, const ZelCapabilities *other,
                              ZelVector_ZelSource *addedSources, ZelVector_ZelSource *removedSources,
                              ZelVector_ZelSource *keptSources, ZelVector_ZelConnection *addedConnections,
                              ZelVector_ZelConnection *removedConnections, ZelVector_ZelConnection *keptConnections);

typedef enum ZelSessionReason {
    ZEL_SESSIONREASON_ConnectionFailure = 0,
    ZEL_SESSIONREASON_NoResponse = 1,
    ZEL_SESSIONREASON_ProtocolViolation = 2,
    ZEL_SESSIONREASON_Unauthorized = 3,
    ZEL_SESSIONREASON_RemoteBusy = 4,
    ZEL_SESSIONREASON_Glare = 5,
    ZEL_SESSIONREASON_RemoteReject = 6,
    ZEL_SESSIONREASON_RemoteTerminated = 7,
    ZEL_SESSIONREASON_Expired = 8,
    ZEL_SESSIONREASON_MiscLocalError = 9,
    ZEL_SESSIONREASON_MiscRemoteError = 10,
    ZEL_SESSIONREASON_TerminateCompleted = 11,
} ZelSessionReason;

/* The display text; "?" for any larger value. */
const char *ZelSessionReasonGetString(ZelSessionReason reason);

#ifdef __cplusplus
}
#endif

#endif
