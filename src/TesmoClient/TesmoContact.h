/* A contact as a user's callbacks receive it (the caller of an incoming call, the inviter to a
   room, a roster entry, the signed-in user's own record), read through these calls: the record
   is the library's, and it and every text it gives are valid only during the callback (copy
   what is kept). Every call takes NULL and gives "", 0 or the first value of its type for it.
   C-compatible. */
#ifndef TESMO_CLIENT_TESMO_CONTACT_H
#define TESMO_CLIENT_TESMO_CONTACT_H

#include "Utils/ZelExport.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TesmoContactPresenceState {
    TESMO_CONTACTPRESENCESTATE_Unavailable,
    TESMO_CONTACTPRESENCESTATE_DoNotDisturb,
    TESMO_CONTACTPRESENCESTATE_ExtendedAway,
    TESMO_CONTACTPRESENCESTATE_Away,
    TESMO_CONTACTPRESENCESTATE_Available,
    TESMO_CONTACTPRESENCESTATE_InterestedInChat
} TesmoContactPresenceState;

typedef enum TesmoContactSubscriptionState {
    TESMO_CONTACTSUBSCRIPTIONSTATE_Unavailable,
    TESMO_CONTACTSUBSCRIPTIONSTATE_NotSubscribed,
    TESMO_CONTACTSUBSCRIPTIONSTATE_Preapproved,
    TESMO_CONTACTSUBSCRIPTIONSTATE_AwaitingApproval,
    TESMO_CONTACTSUBSCRIPTIONSTATE_Subscribed
} TesmoContactSubscriptionState;

struct TesmoContact;

/* The contact's address (never empty: a roster entry's address; for a caller the roster does not
   hold, the full address the call came from), its display name, its handle and its nickname. */
ZEL_EXPORT const char *TesmoContactGetId(const struct TesmoContact *contact);
ZEL_EXPORT const char *TesmoContactGetName(const struct TesmoContact *contact);
ZEL_EXPORT const char *TesmoContactGetHandle(const struct TesmoContact *contact);
ZEL_EXPORT const char *TesmoContactGetNickname(const struct TesmoContact *contact);
/* Its e-mail addresses, telephone numbers and roster groups, by index from 0 below the count
   ("" for an index past it). */
ZEL_EXPORT ZelSizeT TesmoContactGetEmailCount(const struct TesmoContact *contact);
ZEL_EXPORT const char *TesmoContactGetEmail(const struct TesmoContact *contact, ZelSizeT index);
ZEL_EXPORT ZelSizeT TesmoContactGetTelephoneCount(const struct TesmoContact *contact);
ZEL_EXPORT const char *TesmoContactGetTelephone(const struct TesmoContact *contact, ZelSizeT index);
ZEL_EXPORT ZelSizeT TesmoContactGetGroupCount(const struct TesmoContact *contact);
ZEL_EXPORT const char *TesmoContactGetGroup(const struct TesmoContact *contact, ZelSizeT index);
/* Its presence and the status text beside it. */
ZEL_EXPORT TesmoContactPresenceState TesmoContactGetPresenceState(const struct TesmoContact *contact);
ZEL_EXPORT const char *TesmoContactGetPresenceStatus(const struct TesmoContact *contact);
/* Whether the user publishes its presence to the contact, and the contact to the user. */
ZEL_EXPORT TesmoContactSubscriptionState TesmoContactGetPublicationState(const struct TesmoContact *contact);
ZEL_EXPORT TesmoContactSubscriptionState TesmoContactGetSubscriptionState(const struct TesmoContact *contact);
/* Its photo as the service gave it, and the time of its first resource (0x7FFFFFFFFFFFFFFF
   without one). */
ZEL_EXPORT const char *TesmoContactGetPhoto(const struct TesmoContact *contact);
ZEL_EXPORT ZelInt64 TesmoContactGetTimestamp(const struct TesmoContact *contact);

#ifdef __cplusplus
}
#endif

#endif
