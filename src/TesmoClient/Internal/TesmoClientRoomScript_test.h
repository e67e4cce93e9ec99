// The client room's own entries as the room tests raise them on the client user's callbacks: its
// participants and their sources, as conference information would give them. A fixture sets
// client_ and clientUser_ once its room is made.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_CLIENT_ROOM_SCRIPT_TEST_H
#define TESMO_CLIENT_INTERNAL_TESMO_CLIENT_ROOM_SCRIPT_TEST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Client/ZelRemoteParticipant.h"
#include "Client/ZelRoom.h"
#include "Client/ZelUser.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"

namespace tesmo_client_room_script {

class ClientRoomScript {
protected:
    // The client room's own participant under the id (a strong copy the caller releases).
    bool ClientParticipant(const char *id, ZelRemoteParticipant *out)
    {
        ZelVector_ZelRemoteParticipant all;
        ZelVector_ZelRemoteParticipantConstruct(&all, ZelAllocatorGetDefault());
        bool found = false;
        if (ZelRoomGetParticipants(client_, &all))
            for (const ZelRemoteParticipant *p = all.begin; p != all.end && !found; ++p)
                if (std::string(ZelRemoteParticipantGetIdCStr(p)) == id) found = ZelRemoteParticipantCopy(out, p) != nullptr;
        ZelVector_ZelRemoteParticipantDestruct(&all);
        return found;
    }
    void RaiseParticipant(ZelUserRaisedCallback slot, const ZelRemoteParticipant *p)
    {
        reinterpret_cast<void (*)(ZelUser *, ZelRoom *, const ZelRemoteParticipant *, uintptr_t)>(slot)(clientUser_, client_, p,
                                                                                                       clientUser_->userData);
    }
    // The participant's sources become the described ones; the client room's events follow
    // (removals, additions, updates) on the room's entries.
    void Describe(const char *id, const ZelVector_ZelSource *described)
    {
        ZelRemoteParticipant remote;
        ASSERT_TRUE(ClientParticipant(id, &remote));
        ZelVector_ZelRemoteSource added, removed, updated;
        for (ZelVector_ZelRemoteSource *v : {&added, &removed, &updated}) ZelVector_ZelRemoteSourceConstruct(v, ZelAllocatorGetDefault());
        ZelRemoteParticipantUpdateSources(&remote, described, &added, &removed, &updated);
        using Raised = void (*)(ZelUser *, ZelRoom *, const ZelRemoteParticipant *, const ZelRemoteSource *, uintptr_t);
        const auto raise = [&](ZelUserRaisedCallback slot, const ZelVector_ZelRemoteSource *sources) {
            for (const ZelRemoteSource *s = sources->begin; s != sources->end; ++s)
                reinterpret_cast<Raised>(slot)(clientUser_, client_, &remote, s, clientUser_->userData);
        };
        raise(clientUser_->callbacks.remoteSourceRemoved, &removed);
        raise(clientUser_->callbacks.remoteSourceAdded, &added);
        raise(clientUser_->callbacks.remoteSourceUpdated, &updated);
        for (ZelVector_ZelRemoteSource *v : {&added, &removed, &updated}) ZelVector_ZelRemoteSourceDestruct(v);
        ZelRemoteParticipantRelease(&remote);
    }
    // The public room's participant under the id (a strong copy), or an empty handle.
    TesmoParticipant ParticipantIn(TesmoRoomImpl *room, const char *id)
    {
        TesmoParticipant out;
        ZelSharedPtrConstructEmpty(&out);
        ZelRemoteParticipant remote;
        if (!ClientParticipant(id, &remote)) return out;
        TesmoRoomFindParticipant_(room, &remote, &out);
        ZelRemoteParticipantRelease(&remote);
        return out;
    }

    ZelRoom *client_ = nullptr;
    ZelUser *clientUser_ = nullptr;
};

} // namespace tesmo_client_room_script

#endif
