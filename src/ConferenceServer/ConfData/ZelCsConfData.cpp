/*
 * Builds, tears down and updates the set of camera, recorder, router and participant tables.
 * Construction is all or nothing, and teardown empties the tables before it destroys them. A
 * received message is offered to the four tables in turn, and they share one result message and
 * one changed flag.
 */
#include "ConferenceServer/ConfData/ZelCsConfData.h"

#include "ConferenceServer/ConfData/ZelCsConfDataMessageInternal.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "ConferenceServer/ConfData/ZelCsConfData";

} // namespace

extern "C" {

// Each failure undoes just the tables built before it, newest first. If the router fails, for
// example, the recorder and then the camera are destructed. A caller that gets NULL must therefore
// not call ZelCsConfDataTablesDestruct on the same storage.
ZelCsConfDataTables *ZelCsConfDataTablesConstruct(ZelCsConfDataTables *tables)
{
    if (tables == nullptr) return nullptr;
    ZelAllocator *a = ZelCsConfDataGetAllocator_();
    if (ZelCsConfDataCameraDataConstruct(&tables->camera, a) == nullptr) return nullptr;
    if (ZelCsConfDataRecorderDataConstruct(&tables->recorder, a) == nullptr) {
        ZelCsConfDataCameraDataDestruct(&tables->camera);
        return nullptr;
    }
    if (ZelCsConfDataRouterDataConstruct(&tables->router, a) == nullptr) {
        ZelCsConfDataRecorderDataDestruct(&tables->recorder);
        ZelCsConfDataCameraDataDestruct(&tables->camera);
        return nullptr;
    }
    if (ZelCsConfDataParticipantDataConstruct(&tables->participant, a) == nullptr) {
        ZelCsConfDataRouterDataDestruct(&tables->router);
        ZelCsConfDataRecorderDataDestruct(&tables->recorder);
        ZelCsConfDataCameraDataDestruct(&tables->camera);
        return nullptr;
    }
    return tables;
}

void ZelCsConfDataTablesDestruct(ZelCsConfDataTables *tables)
{
    if (tables == nullptr) return;
    // Clearing comes first because destructing a device table releases its index maps but not the
    // entries they point to.
    ZelCsConfDataCameraDataClear(&tables->camera);
    ZelCsConfDataRecorderDataClear(&tables->recorder);
    ZelCsConfDataRouterDataClear(&tables->router);
    ZelCsConfDataParticipantDataClear(&tables->participant);
    ZelCsConfDataCameraDataDestruct(&tables->camera);
    ZelCsConfDataRecorderDataDestruct(&tables->recorder);
    ZelCsConfDataRouterDataDestruct(&tables->router);
    ZelCsConfDataParticipantDataDestruct(&tables->participant);
}

ZelBool ZelCsConfDataRecvdNotify(ZelCsConfDataTables *tables, const ZelCsConfDataParserMessage *message,
                                 const ZelString *focusId, const ZelString *originId,
                                 ZelCsConfDataParserMessage *resultMessage, ZelBool *changed)
{
    // focusId and originId are not checked, since both may be NULL: a notification without a focus
    // applies to the conference as a whole.
    if (tables == nullptr || message == nullptr || resultMessage == nullptr || changed == nullptr) return false;
    *changed = false;
    const ZelInt category = ZelCsConfDataGetLogCategory();
    // The flag is shared by the four calls, so a device table only raises it and leaves it alone
    // when it has nothing to report. A failure here is logged and does not alter the return value.
    if (!ZelCsConfDataCameraDataRecvdNotify(&tables->camera, message, focusId, originId, resultMessage, changed))
        ZEL_LOG_ERROR(category, kFile, "ConfDataRecvdNotify: CameraDataRecvdNotify failed.");
    if (!ZelCsConfDataRecorderDataRecvdNotify(&tables->recorder, message, focusId, originId, resultMessage, changed))
        ZEL_LOG_ERROR(category, kFile, "ConfDataRecvdNotify: RecorderDataRecvdNotify failed.");
    if (!ZelCsConfDataRouterDataRecvdNotify(&tables->router, message, focusId, originId, resultMessage, changed))
        ZEL_LOG_ERROR(category, kFile, "ConfDataRecvdNotify: RouterDataRecvdNotify failed.");
    if (!ZelCsConfDataParticipantDataRecvdNotify(&tables->participant, message, focusId, originId, resultMessage, changed))
        ZEL_LOG_ERROR(category, kFile, "ConfDataRecvdNotify: ParticipantDataRecvdNotify failed.");
    return true;
}

} // extern "C"
