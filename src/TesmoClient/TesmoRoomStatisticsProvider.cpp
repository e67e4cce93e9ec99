// The room's statistics provider: the client room's figures in the order a statistics dialog
// reads them, and copies of its sources and participants for the dialog's lists.
#include "TesmoClient/Internal/TesmoRoomStatisticsProvider.h"

namespace {

// Writes only the slots assigned below; any other slot keeps what the caller had in it. The array
// must have room for ZEL_ROOMSTATISTICS_Count entries.
void FillCounters(ZelRoomStatisticsProvider *p, ZelUint32 counters[ZEL_ROOMSTATISTICS_Count])
{
    ZelRoom *room = &p->clientRoom;
    // The order here is tied to the counter slots, since the index is added to SendVideo and to
    // ReceiveVideo: i = 1 puts the audio rates at SendVideo + 1 and ReceiveVideo + 1. Reordering
    // one side alone would file rates under the wrong kind.
    const ZelSourceType kinds[] = {ZEL_SOURCETYPE_InteractiveVideo, ZEL_SOURCETYPE_InteractiveAudio, ZEL_SOURCETYPE_NoninteractiveVideo};
    for (int i = 0; i < 3; ++i) {
        counters[ZEL_ROOMSTATISTICS_SendVideo + i] = ZelRoomGetSendBitRate(room, kinds[i]);
        counters[ZEL_ROOMSTATISTICS_ReceiveVideo + i] = ZelRoomGetReceiveBitRate(room, kinds[i]);
    }
    counters[ZEL_ROOMSTATISTICS_SendTotal] = ZelRoomGetTotalSendBitRate(room);
    counters[ZEL_ROOMSTATISTICS_ReceiveTotal] = ZelRoomGetTotalReceiveBitRate(room);
    // The client room measures no available bandwidth of its own here.
    counters[ZEL_ROOMSTATISTICS_AvailableSend] = 0xFFFFFFFFu;
    counters[ZEL_ROOMSTATISTICS_AvailableReceive] = 0xFFFFFFFFu;
}

ZelBool FillLocalSources(ZelRoomStatisticsProvider *p)
{
    // Emptied first, so a repeated fill does not keep entries of the one before.
    ZelVector_ZelLocalSourceClear(&p->localSources);
    return ZelRoomGetLocalSources(&p->clientRoom, &p->localSources);
}

// The remote sources are those of the room's participants, participant by participant.
ZelBool FillRemoteSources(ZelRoomStatisticsProvider *p)
{
    // Both lists are emptied before the first call that can fail, so a false return leaves nothing
    // from an earlier fill, though sources of participants ahead of the failing one may be there.
    // A room without participants gives true and an empty list.
    ZelVector_ZelRemoteSourceClear(&p->remoteSources);
    ZelVector_ZelRemoteParticipantClear(&p->remoteParticipants);
    if (!ZelRoomGetParticipants(&p->clientRoom, &p->remoteParticipants)) return false;
    for (const ZelRemoteParticipant *r = p->remoteParticipants.begin; r != p->remoteParticipants.end; ++r)
        if (!ZelRemoteParticipantGetSources(r, &p->remoteSources)) return false;
    return true;
}

void Release(ZelRoomStatisticsProvider *p)
{
    // An already empty room handle is skipped.
    if (!ZelSharedPtrIsEmpty(&p->clientRoom.core)) ZelRoomRelease(&p->clientRoom);
}

// No statistics dialog here: nothing to register with.
void RegisterWithDialog(ZelRoomStatisticsProvider *) {}
void UnregisterFromDialog(ZelRoomStatisticsProvider *) {}

} // namespace

extern "C" {

ZelRoomStatisticsProvider *ZelRoomStatisticsProviderConstruct(ZelRoomStatisticsProvider *provider, const ZelRoom *clientRoom,
                                                              ZelAllocator *allocator)
{
    // The provider holds its own shared handle on the room, given up through the release callback
    // on destruction.
    ZelSharedPtrConstructCopy(&provider->clientRoom.core, &clientRoom->core);
    provider->fillCounters = FillCounters;
    provider->fillLocalSources = FillLocalSources;
    provider->fillRemoteSources = FillRemoteSources;
    provider->release = Release;
    ZelVector_ZelLocalSourceConstruct(&provider->localSources, allocator);
    ZelVector_ZelRemoteSourceConstruct(&provider->remoteSources, allocator);
    ZelVector_ZelRemoteParticipantConstruct(&provider->remoteParticipants, allocator);
    provider->allocator = allocator;
    // Comes last, once the callbacks, lists and allocator are set.
    RegisterWithDialog(provider);
    return provider;
}

void ZelRoomStatisticsProviderDestruct(ZelRoomStatisticsProvider *provider)
{
    // Runs whatever callback the field holds, so the provider must have been constructed.
    provider->release(provider);
    UnregisterFromDialog(provider);
    ZelVector_ZelLocalSourceDestruct(&provider->localSources);
    ZelVector_ZelRemoteSourceDestruct(&provider->remoteSources);
    ZelVector_ZelRemoteParticipantDestruct(&provider->remoteParticipants);
}

// The argument is ignored: the answer is false for any provider, null included.
ZelBool ZelStatisticsDialogShow(ZelRoomStatisticsProvider *) { return false; }

ZelBool ZelStatisticsDialogHide(ZelRoomStatisticsProvider *) { return false; }

} // extern "C"
