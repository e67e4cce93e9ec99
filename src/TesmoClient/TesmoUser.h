/* The user: the object through which an application signs in to a conferencing service and then
   searches, keeps contacts, creates rooms and receives calls. Every user belongs to one endpoint.
   C-compatible. */
#ifndef TESMO_CLIENT_TESMO_USER_H
#define TESMO_CLIENT_TESMO_USER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelSharedPtr.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "Utils/ZelExport.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelSharedPtr TesmoUser;
struct TesmoContact;

/* Contact events: the signed-in user's own record, a roster contact added or changed, a roster
   contact gone (by id). */
typedef void (*TesmoUserOnUpdateSelf)(TesmoUser *user, const struct TesmoContact *contact);
typedef void (*TesmoUserOnUpdateRosterContact)(TesmoUser *user, const struct TesmoContact *contact);
typedef void (*TesmoUserOnRemoveRosterContact)(TesmoUser *user, const ZelString *contactId);
/* A call or room that an invitation created; the handles are the new objects'. */
typedef void (*TesmoUserOnCallCreatedByInvite)(TesmoUser *user, const ZelSharedPtr *call);
typedef void (*TesmoUserOnRoomCreatedByInvite)(TesmoUser *user, const ZelSharedPtr *room);

/* A new user of the endpoint, with its client user and an idle login. NULL, the handle empty and
   nothing held, when a part cannot be made. */
ZEL_EXPORT TesmoUser *TesmoUserConstruct(TesmoUser *user, const TesmoEndpoint *endpoint, ZelAllocator *allocator);

/* Listener groups; each true. A registration returns when no other thread is inside a callback
   of its group; after an unregistration none of them runs. */
ZEL_EXPORT ZelBool TesmoUserRegisterContactEventListener(TesmoUser *user, TesmoUserOnUpdateSelf onUpdateSelf,
                                                         TesmoUserOnUpdateRosterContact onUpdateRosterContact,
                                                         TesmoUserOnRemoveRosterContact onRemoveRosterContact);
ZEL_EXPORT ZelBool TesmoUserUnregisterContactEventListener(TesmoUser *user);
ZEL_EXPORT ZelBool TesmoUserRegisterCallEventListener(TesmoUser *user, TesmoUserOnCallCreatedByInvite onCallCreatedByInvite);
ZEL_EXPORT ZelBool TesmoUserUnregisterCallEventListener(TesmoUser *user);
ZEL_EXPORT ZelBool TesmoUserRegisterRoomEventListener(TesmoUser *user, TesmoUserOnRoomCreatedByInvite onRoomCreatedByInvite);
ZEL_EXPORT ZelBool TesmoUserUnregisterRoomEventListener(TesmoUser *user);

ZEL_EXPORT void TesmoUserSetUserData(TesmoUser *user, void *userData);
ZEL_EXPORT void *TesmoUserGetUserData(const TesmoUser *user);
/* The signed-in identity (empty before a login); owned by the user. */
ZEL_EXPORT const ZelString *TesmoUserGetId(const TesmoUser *user);
/* The owning endpoint; owned by the user (the caller copies the handle). */
ZEL_EXPORT const TesmoEndpoint *TesmoUserGetEndpoint(const TesmoUser *user);
/* The web proxy the next websocket login goes through, with its credentials (never logged).
   False when memory runs out (the earlier texts then kept). */
ZEL_EXPORT ZelBool TesmoUserSetWebProxyAddressCredentials(TesmoUser *user, const char *address, const char *userName,
                                                          const char *password);
/* Certificate authorities of signalling and media TLS: a PEM text, a file of certificates and a
   further text; a NULL argument leaves that text as it was. False when memory runs out. */
ZEL_EXPORT ZelBool TesmoUserSetCA(TesmoUser *user, const char *authorityText, const char *authorityList, const char *furtherText);

#ifdef __cplusplus
}
#endif

#endif
