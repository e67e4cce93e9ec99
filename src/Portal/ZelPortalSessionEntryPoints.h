// The session's entry points for the portal plug-in parts: most turn a call into a command for
// the command thread (its result comes back through the callback given); a few act at once on
// the caller's thread. Every one takes the address of the session handle first. A refused post
// (inactive session, stopped queue) fails without calling the callback.
#ifndef ZEL_PORTAL_ZELPORTALSESSIONENTRYPOINTS_H
#define ZEL_PORTAL_ZELPORTALSESSIONENTRYPOINTS_H

#include "Portal/ZelPortalSession.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The user name is posted up to its last "@". The result comes through the log-in slot. */
ZelBool ZelPortalSessionLogIn(ZelPortalSession *session, const char *portalHost, ZelInt portalPort, const char *userName,
                              const char *password, const char *tlsParameter, ZelPortalSessionResultCallback callback);
void ZelPortalSessionPostLogOut(ZelPortalSession *session, ZelPortalSessionResultCallback callback);
void ZelPortalSessionReset(ZelPortalSession *session, ZelPortalSessionResultCallback callback);
ZelBool ZelPortalSessionJoinConference(ZelPortalSession *session, const ZelPortalEntity *conference, const char *pin,
                                       ZelPortalSessionJoinCallback callback);
/* Tells the conference manager the endpoint changed, then posts the call. */
ZelBool ZelPortalSessionMakeCall(ZelPortalSession *session, const ZelPortalEntity *entity,
                                 ZelPortalSessionEntityCallback callback);
ZelBool ZelPortalSessionSearch(ZelPortalSession *session, const char *query, ZelInt entityType, ZelInt start,
                               ZelInt limit, ZelPortalSessionSearchCallback callback);
/* With a callback: posted (true when posted). Without: runs on the caller's thread, filling
   `list` and `total` (true on 200). */
ZelBool ZelPortalSessionSearchMyContacts(ZelPortalSession *session, const char *query, ZelInt entityType, ZelInt start,
                                         ZelInt limit, ZelVector_ZelPortalEntity *list, ZelInt *total,
                                         ZelPortalSessionSearchCallback callback);
ZelBool ZelPortalSessionGetRoomParticipants(ZelPortalSession *session, const ZelPortalEntity *conference,
                                            ZelPortalSessionParticipantsCallback callback);
ZelBool ZelPortalSessionGetLectureModeParticipants(ZelPortalSession *session, const ZelPortalEntity *conference,
                                                   const char *query, ZelInt start,
                                                   ZelPortalSessionLectureModeCallback callback);
ZelBool ZelPortalSessionGetRooms(ZelPortalSession *session, const ZelPortalEntity *entity,
                                 ZelPortalSessionRoomsCallback callback);
/* True at once (callback never called) in a gateway mode. */
ZelBool ZelPortalSessionGetEntity(ZelPortalSession *session, const ZelPortalEntity *entity,
                                  ZelPortalSessionEntityCallback callback);
ZelBool ZelPortalSessionCreateRoom(ZelPortalSession *session, const char *name, const char *extension,
                                   const ZelPortalEntity *entity, ZelPortalSessionCreateRoomCallback callback);
ZelBool ZelPortalSessionDeleteRoom(ZelPortalSession *session, const ZelPortalEntity *room,
                                   ZelPortalSessionEntityCallback callback);
/* False for a null callback. */
ZelBool ZelPortalSessionRemoveFromMyContacts(ZelPortalSession *session, const ZelPortalEntity *entity,
                                             ZelPortalSessionEntityCallback callback);
ZelBool ZelPortalSessionAddToMyContacts(ZelPortalSession *session, const ZelPortalEntity *entity,
                                        ZelPortalSessionEntityCallback callback);
/* 200 when posted, else 1011. */
ZelInt ZelPortalSessionMuteAudio(ZelPortalSession *session, const char *conferenceId, const char *participantId,
                                 ZelPortalSessionPayloadCallback callback);
ZelInt ZelPortalSessionUnmuteAudio(ZelPortalSession *session, const char *conferenceId, const char *participantId,
                                   ZelPortalSessionPayloadCallback callback);
ZelInt ZelPortalSessionStopVideo(ZelPortalSession *session, const char *conferenceId, const char *participantId,
                                 ZelPortalSessionPayloadCallback callback);
ZelInt ZelPortalSessionStartVideo(ZelPortalSession *session, const char *conferenceId, const char *participantId,
                                  ZelPortalSessionPayloadCallback callback);
ZelInt ZelPortalSessionMuteAudioServerAll(ZelPortalSession *session, const char *conferenceId, ZelInt muteState,
                                          ZelPortalSessionPayloadCallback callback);
ZelInt ZelPortalSessionMuteVideoServerAll(ZelPortalSession *session, const char *conferenceId, ZelInt muteState,
                                          ZelPortalSessionPayloadCallback callback);
/* The membership's invite: room key and invited entity. 200 when posted, else 1011. */
ZelInt ZelPortalSessionPostEntityCommand(ZelPortalSession *session, const ZelString *roomKey, const ZelPortalEntity *entity,
                                         ZelInt flag);
/* Answers a ring: the endpoint-changed notification (last ring 1 after a ring). */
ZelBool ZelPortalSessionAcceptCall(ZelPortalSession *session);
/* Leaves the conference at once (Active). False while the backend is unreachable. */
ZelBool ZelPortalSessionLeave(ZelPortalSession *session);
/* The user's own account, read on the caller's thread; NULL on failure or in a gateway mode. */
ZelPortalEntity *ZelPortalSessionGetMyEntity(ZelPortalSession *session, ZelPortalEntity *entity);

#ifdef __cplusplus
}
#endif

#endif
