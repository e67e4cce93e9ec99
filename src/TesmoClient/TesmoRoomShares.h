/* The window shares and monitors a room sends: attached to the room's remote renderer while its
   media is enabled, like its cameras. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_ROOM_SHARES_H
#define TESMO_CLIENT_TESMO_ROOM_SHARES_H

#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoLocalMonitor.h"
#include "TesmoClient/TesmoLocalWindowShare.h"
#include "TesmoClient/TesmoRoom.h"

#ifdef __cplusplus
extern "C" {
#endif

/* exclusive: the share replaces every one listed before. A share added twice is listed twice;
   one removal takes the first entry (an unlisted share changes nothing). */
ZEL_EXPORT void TesmoRoomAddLocalWindowShare(TesmoRoom *room, const TesmoLocalWindowShare *windowShare, ZelBool exclusive);
ZEL_EXPORT void TesmoRoomRemoveLocalWindowShare(TesmoRoom *room, const TesmoLocalWindowShare *windowShare);
ZEL_EXPORT void TesmoRoomAddLocalMonitor(TesmoRoom *room, const TesmoLocalMonitor *monitor, ZelBool exclusive);
ZEL_EXPORT void TesmoRoomRemoveLocalMonitor(TesmoRoom *room, const TesmoLocalMonitor *monitor);
/* Append a strong handle of each listed share, in the order of adding; false when the vector
   cannot grow. */
ZEL_EXPORT ZelBool TesmoRoomGetSelectedLocalWindowShares(TesmoRoom *room, ZelVector_TesmoLocalWindowShare *windowShares);
ZEL_EXPORT ZelBool TesmoRoomGetSelectedLocalMonitors(TesmoRoom *room, ZelVector_TesmoLocalMonitor *monitors);

#ifdef __cplusplus
}
#endif

#endif
