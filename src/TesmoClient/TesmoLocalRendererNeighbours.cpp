// What a local renderer asks of the participants, rooms, cameras and monitors it shows: their
// own operations. Tests replace the table (TesmoLocalRendererSetNeighbourCalls_) to watch them.
#include "Client/ZelRoom.h"
#include "TesmoClient/Internal/TesmoLocalMonitorInternal.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoParticipant.h"

namespace {

// The table's entries take a const room handle while the room functions want a mutable one. Just
// the constness is cast away; the handle is still the caller's.
TesmoRoom *RoomOf(const ZelSharedPtr *room) { return const_cast<TesmoRoom *>(room); }

// The entries are matched to the struct's fields by position, so a new one must go in at the same
// place in both. The lambdas capture nothing, which lets them convert to plain function pointers.
// Where a room or participant call returns a result it is dropped, so a renderer does not hear of
// a refusal.
const TesmoLocalRendererNeighbourCalls_ kNeighbours = {
    TesmoParticipantGetName,
    TesmoParticipantGetId,
    TesmoParticipantIsRecording,
    [](const TesmoParticipant *p) { (void)TesmoParticipantProcessVideoSinkConstraintsAfterRenderingUpdate(p); },
    [](const TesmoDevice *d) -> ZelBool { return TesmoLocalCameraGetPosition(TesmoDeviceGetWrappedHandle(d)) == TESMO_LOCALCAMERAPOSITION_Front; },
    [](const TesmoDevice *d) -> const ZelString * { return TesmoLocalCameraGetPreviewLabel(TesmoDeviceGetWrappedHandle(d)); },
    TesmoLocalMonitorGetScreen,
    [](const ZelSharedPtr *room, const ZelVideoSinkConstraints *constraints) { (void)TesmoRoomUpdateVideoSinkConstraints(RoomOf(room), constraints); },
    [](const ZelSharedPtr *room, ZelUint32 kind, const ZelString *key, ZelUint32 slot) {
        // The room finds the constraints to remove by this key. Hiding slot 3, for example,
        // arrives here as kind 2, key "SLOT:3" and slot 3.
        ZelVideoSinkKey sink;
        sink.keyKind = kind;
        sink.slot = ZelInt32(slot);
        // Without memory for the copy nothing is removed, and there is no string to release.
        if (ZelStringConstructCopy(&sink.sourceId, key) == nullptr) return;
        (void)TesmoRoomRemoveVideoSinkConstraints(RoomOf(room), &sink);
        // The copied id belongs to this call, so it is released once the room has used it.
        ZelStringDestruct(&sink.sourceId);
    },
    // A slot shown or hidden without parameters, as the conference's dynamic sources.
    [](const ZelSharedPtr *room, ZelUint32 slot, ZelBool show) {
        // A room handle without an implementation is passed over quietly.
        if (TesmoRoomImpl *r = TesmoRoomGetImpl_(RoomOf(room))) (void)ZelRoomSetDynamicSources(&r->clientRoom, nullptr, slot, show, 0, 1, false);
    },
    [](const ZelSharedPtr *room, ZelUint32 slot, ZelBool show) { (void)TesmoRoomUpdateGenerationStats_(RoomOf(room), slot, show); },
    [](const ZelSharedPtr *room) { (void)TesmoRoomProcessVideoSinkConstraintsAfterRenderingUpdate(RoomOf(room)); },
};

} // namespace

// The table is a constant with static storage, so the pointer stays valid and may be kept.
const TesmoLocalRendererNeighbourCalls_ *TesmoLocalRendererRealNeighbourCalls_(void) { return &kNeighbours; }
