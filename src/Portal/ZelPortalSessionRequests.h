// The portal session's read requests (directory search, the user's contacts, one entity by id,
// the user's own account, the rooms of an entity, a conference's participants in normal and in
// lecture mode) and its call requests (joining a conference through the user service, through a
// gateway's JSON service or directly, a direct call, leaving). Each runs one exchange with the
// portal on the calling thread and answers a portal result code.
#ifndef ZEL_PORTAL_ZELPORTALSESSIONREQUESTS_H
#define ZEL_PORTAL_ZELPORTALSESSIONREQUESTS_H

#include "Portal/ZelPortalSession.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of a join beyond the SOAP layer's. */
#define ZEL_PORTAL_RESULT_NotFound 1009
#define ZEL_PORTAL_RESULT_Locked 1017
#define ZEL_PORTAL_RESULT_General 1030
#define ZEL_PORTAL_RESULT_ReplayNotAvailable 1043

/* Entity type 0 "Member", 1 "Room", 2 "Legacy"; any other sends no type. Appends to `list`. */
ZelInt ZelPortalSessionDoSearch_(ZelPortalSession *session, const char *query, ZelInt entityType, ZelInt start,
                                 ZelInt limit, ZelVector_ZelPortalEntity *list, ZelInt *total);
/* As the search, in the user's contacts; 1 without any request in gateway mode. */
ZelInt ZelPortalSessionDoSearchMyContacts_(ZelPortalSession *session, const char *query, ZelInt entityType,
                                           ZelInt start, ZelInt limit, ZelVector_ZelPortalEntity *list, ZelInt *total);
/* Replaces the entity by the portal's entry of its id: 200; 1009 (unchanged) unless exactly one
   came back. */
ZelInt ZelPortalSessionDoGetEntity_(ZelPortalSession *session, ZelPortalEntity *entity);
/* The user's own account into `entity` (its type kept) and the session's copy of it. */
ZelBool ZelPortalSessionDoGetMyEntity_(ZelPortalSession *session, ZelPortalEntity *entity);
/* The rooms of the entity appended to the list; with no conference-manager id, the entity
   itself as a room. */
ZelBool ZelPortalSessionDoGetRooms_(ZelPortalSession *session, const ZelPortalEntity *entity,
                                    ZelVector_ZelPortalEntity *list);
/* The participants of the payload's conference appended to the list. */
ZelInt ZelPortalSessionDoGetRoomParticipants_(ZelPortalSession *session, ZelPortalSessionParticipantsPayload *payload,
                                              ZelVector_ZelPortalEntity *list);
/* Reads a participants answer into the list: an entry that cannot be appended is skipped, the
   first that cannot be converted ends the reading (what was appended stays). False then, and
   for a text without the answer. */
ZelBool ZelPortalSessionReadParticipants_(const char *text, ZelAllocator *allocator, ZelVector_ZelPortalEntity *list);
/* At most 20 lecture-mode participants from `start`, matching the query. */
ZelInt ZelPortalSessionDoGetLectureModeParticipants_(ZelPortalSession *session,
                                                     ZelPortalSessionParticipantsPayload *payload,
                                                     const ZelString *query, ZelInt *total, ZelInt start,
                                                     ZelVector_ZelPortalEntity *list);
/* Reads a SearchResponse: true when the Body held one. */
ZelBool ParseSearchResponse_(const char *text, ZelPortalSession *session, ZelVector_ZelPortalEntity *list,
                             ZelInt *total);

/* Joins the conference of the dial string (PIN may be NULL); InConference on 200. */
ZelInt ZelPortalSessionDoJoinConference_(ZelPortalSession *session, const char *dialString, const char *pin);
/* ZelJsonObjectForEach callback over a gateway's join answer: a string "code" at any depth sets
   *(ZelInt *)data by the gateway's code table. Always true. */
struct ZelJson;
ZelBool ZelPortalSessionReadGatewayJoinCode_(const ZelString *name, const struct ZelJson *value, void *data);
/* The portal result code of a gateway's join code. */
ZelInt ZelPortalSessionMapGatewayJoinCode_(long code);
/* The gateway's join body (JSON string contents escaped); false when it cannot be written. */
ZelBool ZelPortalSessionWriteGatewayJoinBody_(ZelPortalSession *session, const char *dialString, const char *pin,
                                              ZelString *out);
ZelInt ZelPortalSessionDoMakeCall_(ZelPortalSession *session, const char *entityId);
/* Tells the conference manager the endpoint changed (when there is an endpoint client); Active. */
ZelBool ZelPortalSessionDoLeave_(ZelPortalSession *session);

/* The request table entries of the command thread for these requests. */
void ZelPortalSessionFillRequests_(ZelPortalSessionRequests *requests);

#ifdef __cplusplus
}
#endif

#endif
