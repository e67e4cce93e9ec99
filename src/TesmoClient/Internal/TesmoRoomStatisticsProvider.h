/* The room's statistics provider: what a statistics dialog of the platform reads of a room. This
   platform has no such dialog, so registering, unregistering, showing and hiding do nothing and
   the fill callbacks are only called by whoever holds the provider (its tests here). */
#ifndef TESMO_ROOM_STATISTICS_PROVIDER_H
#define TESMO_ROOM_STATISTICS_PROVIDER_H

#include "Client/ZelRemoteParticipant.h"
#include "Client/ZelRoom.h"
#include "Os/ZelMemory.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The counters, in their fixed order. */
enum {
    ZEL_ROOMSTATISTICS_SendVideo,          /* send bit rates of interactive video, audio, shared video */
    ZEL_ROOMSTATISTICS_SendAudio,
    ZEL_ROOMSTATISTICS_SendShare,
    ZEL_ROOMSTATISTICS_SendTotal,
    ZEL_ROOMSTATISTICS_ReceiveVideo,       /* receive bit rates of the same */
    ZEL_ROOMSTATISTICS_ReceiveAudio,
    ZEL_ROOMSTATISTICS_ReceiveShare,
    ZEL_ROOMSTATISTICS_ReceiveTotal,
    ZEL_ROOMSTATISTICS_AvailableSend,      /* all ones when unknown */
    ZEL_ROOMSTATISTICS_AvailableReceive,   /* all ones when unknown */
    ZEL_ROOMSTATISTICS_Count
};

typedef struct ZelRoomStatisticsProvider ZelRoomStatisticsProvider;
struct ZelRoomStatisticsProvider {
    ZelRoom clientRoom; /* strong */
    void (*fillCounters)(ZelRoomStatisticsProvider *provider, ZelUint32 counters[ZEL_ROOMSTATISTICS_Count]);
    ZelBool (*fillLocalSources)(ZelRoomStatisticsProvider *provider);
    ZelBool (*fillRemoteSources)(ZelRoomStatisticsProvider *provider);
    void (*release)(ZelRoomStatisticsProvider *provider);
    ZelVector_ZelLocalSource localSources;
    ZelVector_ZelRemoteSource remoteSources;
    ZelVector_ZelRemoteParticipant remoteParticipants;
    ZelAllocator *allocator;
};

/* Copies the client room handle (strong) and registers with the platform's statistics dialog. */
ZelRoomStatisticsProvider *ZelRoomStatisticsProviderConstruct(ZelRoomStatisticsProvider *provider, const ZelRoom *clientRoom,
                                                              ZelAllocator *allocator);
/* Releases the client room handle through the release callback, unregisters, and empties the vectors. */
void ZelRoomStatisticsProviderDestruct(ZelRoomStatisticsProvider *provider);
/* No dialog on this platform: both answer false. */
ZelBool ZelStatisticsDialogShow(ZelRoomStatisticsProvider *provider);
ZelBool ZelStatisticsDialogHide(ZelRoomStatisticsProvider *provider);

#ifdef __cplusplus
}
#endif

#endif
