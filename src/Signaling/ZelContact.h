// What a user logs in with, and one entry of a user's contact list: names, addresses, groups,
// per-resource presence ordered best first, and subscription states.
#ifndef ZEL_SIGNALING_CONTACT_H
#define ZEL_SIGNALING_CONTACT_H

#include "Os/ZelAllocator.h"
#include "Os/ZelTime.h"
#include "Utils/ZelList.h"
#include "Utils/ZelString.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelSignalingCredentialsType {
    ZEL_SIGNALINGCREDENTIALSTYPE_Guest = 0,
    /* User name and password; with an empty user name the secret is a tenant token. */
    ZEL_SIGNALINGCREDENTIALSTYPE_Password = 1,
    ZEL_SIGNALINGCREDENTIALSTYPE_RefreshToken = 2,
    ZEL_SIGNALINGCREDENTIALSTYPE_AccessToken = 3
} ZelSignalingCredentialsType;

typedef struct ZelSignalingCredentials {
    ZelSignalingCredentialsType type;
    ZelString userName;        /* empty for the token kinds and for guests */
    ZelString secret;          /* the password or the token; wiped before its memory is reused or freed */
    ZelString applicationName;
} ZelSignalingCredentials;

/* Strings may be NULL (empty). NULL, nothing held, on failure. */
ZelSignalingCredentials *ZelSignalingCredentialsConstruct(ZelSignalingCredentials *credentials, const char *userName,
                                                          const char *secret, ZelSignalingCredentialsType type,
                                                          const char *applicationName, ZelAllocator *allocator);
/* A guest: type 0, every string empty. */
ZelSignalingCredentials *ZelSignalingCredentialsConstructDefault(ZelSignalingCredentials *credentials, ZelAllocator *allocator);
ZelSignalingCredentials *ZelSignalingCredentialsConstructCopy(ZelSignalingCredentials *credentials,
                                                              const ZelSignalingCredentials *other);
/* NULL on failure: the credentials stay valid and destructible. */
ZelSignalingCredentials *ZelSignalingCredentialsAssign(ZelSignalingCredentials *credentials,
                                                       const ZelSignalingCredentials *other);
void ZelSignalingCredentialsDestruct(ZelSignalingCredentials *credentials);

/* The public login operations' credentials. */
ZelSignalingCredentials *ZelSignalingCredentialsConstructForPassword(ZelSignalingCredentials *c, const char *userName,
                                                                     const char *password, const char *applicationName,
                                                                     ZelAllocator *allocator);
ZelSignalingCredentials *ZelSignalingCredentialsConstructForTenantToken(ZelSignalingCredentials *c, const char *token,
                                                                        const char *applicationName, ZelAllocator *allocator);
ZelSignalingCredentials *ZelSignalingCredentialsConstructForAccessToken(ZelSignalingCredentials *c, const char *token,
                                                                        const char *applicationName, ZelAllocator *allocator);
ZelSignalingCredentials *ZelSignalingCredentialsConstructForRefreshToken(ZelSignalingCredentials *c, const char *token,
                                                                         const char *applicationName, ZelAllocator *allocator);

/* A higher value is a more available presence. */
typedef enum ZelContactPresenceState {
    ZEL_CONTACTPRESENCESTATE_Unavailable = 0,
    ZEL_CONTACTPRESENCESTATE_DoNotDisturb = 1,
    ZEL_CONTACTPRESENCESTATE_ExtendedAway = 2,
    ZEL_CONTACTPRESENCESTATE_Away = 3,
    ZEL_CONTACTPRESENCESTATE_Available = 4,
    ZEL_CONTACTPRESENCESTATE_InterestedInChat = 5
} ZelContactPresenceState;

typedef enum ZelContactSubscriptionState {
    ZEL_CONTACTSUBSCRIPTIONSTATE_NotSubscribed = 0,
    ZEL_CONTACTSUBSCRIPTIONSTATE_Preapproved = 1,
    ZEL_CONTACTSUBSCRIPTIONSTATE_AwaitingApproval = 2,
    ZEL_CONTACTSUBSCRIPTIONSTATE_Subscribed = 3
} ZelContactSubscriptionState;

/* A labelled list of values (e-mail addresses, telephone numbers). */
typedef struct ZelContactProperty {
    ZelString name;
    ZelVector_ZelString values;
} ZelContactProperty;

ZelContactProperty *ZelContactPropertyConstruct(ZelContactProperty *property, const char *name,
                                                const ZelVector_ZelString *values, ZelAllocator *allocator);
ZelContactProperty *ZelContactPropertyConstructCopy(ZelContactProperty *property, const ZelContactProperty *other);
ZelContactProperty *ZelContactPropertyAssign(ZelContactProperty *property, const ZelContactProperty *other);
void ZelContactPropertyDestruct(ZelContactProperty *property);

ZEL_VECTOR_DECLARE(ZelContactProperty)

typedef struct ZelContactResource {
    ZelString name;
    ZelContactPresenceState presenceState;
    ZelString presenceStatus;
    ZelTime time; /* wall clock, nanoseconds since 1970, when the presence was reported */
} ZelContactResource;

ZEL_LIST_DECLARE(ZelContactResource)

typedef struct ZelContact {
    ZelString id; /* never empty; the key of contact maps */
    ZelString name;
    ZelString handle;
    ZelString nickname;
    ZelVector_ZelContactProperty emails;
    ZelVector_ZelContactProperty telephones;
    ZelVector_ZelString groups;
    ZelList_ZelContactResource resources; /* best first */
    ZelContactPresenceState presenceState; /* used when there is no resource */
    ZelString presenceStatus;
    ZelContactSubscriptionState publicationState;
    ZelContactSubscriptionState subscriptionState;
    ZelBool hasPublicationState;
    ZelBool hasSubscriptionState;
    ZelBool publicationStateInferred; /* the weaker value in a merge */
    ZelString photo;
    ZelAllocator *allocator;
} ZelContact;

/* NULL for an empty id or on failure; everything else empty, states 0, flags clear. */
ZelContact *ZelContactConstruct(ZelContact *contact, const ZelString *id, ZelAllocator *allocator);
/* Every member, resources node by node, on the other's allocator. NULL, nothing held, on failure. */
ZelContact *ZelContactConstructCopy(ZelContact *contact, const ZelContact *other);
/* Every member but the allocator. NULL on failure: the contact stays valid and destructible. */
ZelContact *ZelContactAssign(ZelContact *contact, const ZelContact *other);
void ZelContactDestruct(ZelContact *contact);

/* The first non-empty of handle, nickname and name, else the id. */
const ZelString *ZelContactGetDisplayName(const ZelContact *contact);
/* Records one resource's presence at *time (NULL: now, wall clock) in its place in the order.
   The new record is built first: false, nothing changed, when it cannot be. */
ZelBool ZelContactSetResourcePresence(ZelContact *contact, const ZelString *resource, ZelContactPresenceState state,
                                      const ZelString *status, const ZelTime *time);
/* Inserts each of b's resources into a, then gives b a copy of a's merged list. False when some
   step failed (what was merged stays). */
ZelBool ZelContactMergeResources(ZelContact *a, ZelContact *b);
/* The first resource's state and status, or the contact's own when it has none. */
ZelContactPresenceState ZelContactGetPresence(const ZelContact *contact, const ZelString **status);
/* NULL without a resource. */
const ZelString *ZelContactGetResourceName(const ZelContact *contact);
/* ZEL_TIME_INFINITE without a resource. */
ZelTime ZelContactGetPresenceTime(const ZelContact *contact);

/* The public contact's values: the internal state plus one, 0 when absent. */
int ZelContactGetPublicPublicationState(const ZelContact *contact);
int ZelContactGetPublicSubscriptionState(const ZelContact *contact);

ZEL_VECTOR_DECLARE(ZelContact)

#ifdef __cplusplus
}
#endif

#endif
