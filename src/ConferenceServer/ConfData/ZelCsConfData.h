// The four conference data tables of one conference and the one entry through which a received
// Notify message is applied to all of them; the result message then holds, per table, exactly
// the changes that took effect, in order. No locks: the owner calls from one thread at a time.
#ifndef ZEL_CONFERENCESERVER_CONFDATA_ZELCSCONFDATA_H
#define ZEL_CONFERENCESERVER_CONFDATA_ZELCSCONFDATA_H

#include "ConferenceServer/ConfData/ZelCsConfDataCameraData.h"
#include "ConferenceServer/ConfData/ZelCsConfDataParticipantData.h"
#include "ConferenceServer/ConfData/ZelCsConfDataRecorderData.h"
#include "ConferenceServer/ConfData/ZelCsConfDataRouterData.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelCsConfDataTables {
    ZelCsConfDataCameraData camera;
    ZelCsConfDataRecorderData recorder;
    ZelCsConfDataRouterData router;
    ZelCsConfDataParticipantData participant;
} ZelCsConfDataTables;

/* The four tables, empty, on the default allocator; NULL (nothing held) on failure. */
ZelCsConfDataTables *ZelCsConfDataTablesConstruct(ZelCsConfDataTables *tables);
/* Frees every entry, then the tables. */
void ZelCsConfDataTablesDestruct(ZelCsConfDataTables *tables);
/* Applies the message to the camera, recorder, router and participant tables in that order (a
   failing one is logged and the others still run); changed is set false first and true once any
   table was attached to the result message. False only for NULL arguments. */
ZelBool ZelCsConfDataRecvdNotify(ZelCsConfDataTables *tables, const ZelCsConfDataParserMessage *message,
                                 const ZelString *focusId, const ZelString *originId,
                                 ZelCsConfDataParserMessage *resultMessage, ZelBool *changed);

#ifdef __cplusplus
}
#endif

#endif
