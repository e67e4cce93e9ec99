/* The signed-in user's roster and presence: contacts added and removed, subscribers admitted or
   refused, the own presence published, the roster read, one contact looked up. Roster changes
   come back through the contact events of TesmoUser.h. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_USER_ROSTER_H
#define TESMO_CLIENT_TESMO_USER_ROSTER_H

#include "TesmoClient/TesmoUser.h"
#include "Utils/ZelExport.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TesmoUserGetContactResult {
    TESMO_USERGETCONTACTRESULT_OK = 0,
    TESMO_USERGETCONTACTRESULT_NoResponse = 1,
    TESMO_USERGETCONTACTRESULT_Unauthorized = 2,
    TESMO_USERGETCONTACTRESULT_MiscLocalError = 3,
    TESMO_USERGETCONTACTRESULT_MiscRemoteError = 4
} TesmoUserGetContactResult;

struct TesmoContact;
struct ZelVector_TesmoContact;

/* The contact the service described, or one holding only the asked id when it could not; the
   record is the library's, valid for the call. */
typedef void (*TesmoUserOnGetContactResult)(TesmoUser *user, const struct TesmoContact *contact, TesmoUserGetContactResult result);

/* Each: true when the request went to the service (signed in only); its outcome shows in the
   later contact events. presenceState: 0 Unavailable, 1 DoNotDisturb, 2 ExtendedAway, 3 Away,
   4 Available, 5 InterestedInChat; status NULL publishes an empty one. */
ZEL_EXPORT ZelBool TesmoUserUpdatePresence(TesmoUser *user, ZelInt presenceState, const char *status);
ZEL_EXPORT ZelBool TesmoUserAddRosterContact(TesmoUser *user, const ZelString *contactId);
ZEL_EXPORT ZelBool TesmoUserRemoveRosterContact(TesmoUser *user, const ZelString *contactId);
ZEL_EXPORT ZelBool TesmoUserAllowSubscriber(TesmoUser *user, const ZelString *contactId);
ZEL_EXPORT ZelBool TesmoUserBlockSubscriber(TesmoUser *user, const ZelString *contactId);
/* Appends a copy of every roster contact but the user itself, in ascending id order. */
ZEL_EXPORT void TesmoUserGetCurrentRoster(TesmoUser *user, struct ZelVector_TesmoContact *contacts);
/* Asks the service for the contact's details: true when asked; the answer comes to onResult. */
ZEL_EXPORT ZelBool TesmoUserGetContact(TesmoUser *user, const ZelString *contactId, TesmoUserOnGetContactResult onResult);

#ifdef __cplusplus
}
#endif

#endif
