// ZelConfMembership: the conference-control member of a room's media session, which the XMPP
// service makes over the room's Jingle session to the media router, and the ten-operation
// listener through which it reports to the room membership that owns it. The client member of
// the conference-control engine fills this table (ZelCncpConfMembership.h); the XMPP service
// makes one through its maker (ZelXmppServiceSetConfMembershipFactory replaces it).
//
// The member is held with a use reference (its owner header); Release (slot 2) ends its activity,
// after which it calls its listener no more. Listener calls come from the conference-control
// threads, the member's first and the listener's.
#ifndef ZEL_CNCP_PLUGIN_CONF_MEMBERSHIP_H
#define ZEL_CNCP_PLUGIN_CONF_MEMBERSHIP_H

#include "Os/ZelRefCounted.h"
#include "Signaling/ZelMeshInfo.h"
#include "Signaling/ZelOccupant.h"
#include "Signaling/ZelSource.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelConfMembership ZelConfMembership;

/* Three optional flags of a conference join, each value followed by its present byte; merging
   copies only the present ones. */
typedef struct ZelConfMembershipJoinOptions {
    struct {
        ZelUint8 value;
        ZelUint8 present;
    } option[3];
} ZelConfMembershipJoinOptions;

/* What the untyped words of the listener and table carry:
   - ParticipantInfo: the full roster (const ZelVector_ZelMemberInfo *);
   - ParticipantInfoChanges: joined and updated members (const ZelVector_ZelMemberInfo *) and the
     ids of those who left (const ZelVector_ZelString *); each may be NULL;
   - SelectedParticipantsChanged: the first selected id (const ZelString *) and the count
     ((uintptr_t) in the second word), most important first;
   - SetMeshRoster: the meshes (const ZelVector_ZelMeshInfo *); ModifyMeshRoster and
     GenericDataReceived: the records below;
   - SetParticipantBlocks: a ZelConfMembershipBlocks.
   Everything is valid only during the call. */
typedef struct ZelConfMembershipMeshChanges {
    const ZelVector_ZelMeshInfo *added;
    const ZelVector_ZelMeshInfo *updated;
    const ZelVector_ZelString *removed; /* mesh ids */
} ZelConfMembershipMeshChanges;
typedef struct ZelConfMembershipGenericData {
    const char *source;      /* NULL when the command had none */
    const char *destination; /* NULL when the command had none */
    const char *protocol;
    const char *content;
} ZelConfMembershipGenericData;
/* Participant ids whose video is to be blocked and unblocked; either may be NULL. */
typedef struct ZelConfMembershipBlocks {
    const ZelVector_ZelString *block;
    const ZelVector_ZelString *unblock;
} ZelConfMembershipBlocks;

typedef const struct ZelConfMembershipListenerOps *ZelConfMembershipListener;
typedef struct ZelConfMembershipListenerOps {
    /* 0 success; 5 and 8 are refusals of the conference itself. */
    void (*JoinCompleted)(ZelConfMembershipListener *l, ZelConfMembership *c, ZelInt result);                        /* 0 */
    void (*LeaveCompleted)(ZelConfMembershipListener *l, ZelConfMembership *c);                                      /* 1 */
    /* Reason 0..7 (larger values are read as 6). */
    void (*Terminated)(ZelConfMembershipListener *l, ZelConfMembership *c, ZelInt reason);                           /* 2 */
    void (*ParticipantInfo)(ZelConfMembershipListener *l, ZelConfMembership *c, const void *a);                      /* 3 */
    void (*ParticipantInfoChanges)(ZelConfMembershipListener *l, ZelConfMembership *c, const void *a, const void *b,
                                   const void *d);                                                                   /* 4 */
    void (*SelectedParticipantsChanged)(ZelConfMembershipListener *l, ZelConfMembership *c, const void *a, const void *b); /* 5 */
    void (*SetMeshRoster)(ZelConfMembershipListener *l, ZelConfMembership *c, const void *roster);                   /* 6 */
    void (*ModifyMeshRoster)(ZelConfMembershipListener *l, ZelConfMembership *c, const void *changes);               /* 7 */
    void (*GenericDataReceived)(ZelConfMembershipListener *l, ZelConfMembership *c, const void *data);              /* 8 */
    void (*Alive)(ZelConfMembershipListener *l, ZelConfMembership *c);                                               /* 9 */
} ZelConfMembershipListenerOps;

/* Every operation answers whether it was done or sent. */
typedef struct ZelConfMembershipOps {
    ZelBool (*Join)(ZelConfMembership *c, ZelConfMembershipListener *listener);                                      /* 0 */
    ZelBool (*Leave)(ZelConfMembership *c);                                                                          /* 1 */
    void (*Release)(ZelConfMembership *c);                                                                           /* 2 */
    ZelBool (*ShowSource)(ZelConfMembership *c, const ZelSource *source, const ZelSourceShowParameters *parameters);  /* 3 state "on" */
    ZelBool (*AutoShowSource)(ZelConfMembership *c, const ZelSource *source);                                        /* 4 state "auto" */
    ZelBool (*HideSource)(ZelConfMembership *c, const ZelSource *source);                                            /* 5 state "off" */
    ZelBool (*SetMaxAudioSources)(ZelConfMembership *c, ZelUint32 count);                                            /* 6 */
    /* One dynamic generation: the parameters of its tile (may be NULL), a its id, show on or off;
       b and d are kept for the room's words and not used; flag also sends every other generation
       (up to 95) off. */
    ZelBool (*SelectVideoGenerations)(ZelConfMembership *c, const ZelSourceShowParameters *parameters, ZelUint32 a,
                                      ZelBool show, ZelUint32 b, ZelUint32 d, ZelBool flag);                         /* 7 */
    ZelBool (*SetSelfViewPolicy)(ZelConfMembership *c, ZelUint32 policy);                                            /* 8 */
    ZelBool (*SetDynamicViewPolicy)(ZelConfMembership *c, ZelUint32 policy);                                         /* 9 */
    ZelBool (*SetParticipantBlocks)(ZelConfMembership *c, const void *blocks);                                       /* 10 */
    void (*Reserved11)(ZelConfMembership *c);                                                                        /* 11 */
    /* 12 and 13 only before joining; 14 merged, sent once joined. */
    ZelBool (*SetDisplayText)(ZelConfMembership *c, const ZelString *text);                                          /* 12 */
    ZelBool (*SetGhostMode)(ZelConfMembership *c, ZelUint32 mode);                                                   /* 13 */
    ZelBool (*SetJoinOptions)(ZelConfMembership *c, const ZelConfMembershipJoinOptions *options);                    /* 14 */
} ZelConfMembershipOps;

struct ZelConfMembership {
    ZelRefCounted *owner; /* the member's reference block */
    const ZelConfMembershipOps *ops;
};

static inline void ZelConfMembershipRetain(ZelConfMembership *c) { ZelRefCountedRetain(c->owner); }
static inline void ZelConfMembershipUnref(ZelConfMembership *c) { ZelRefCountedRelease(c->owner); }

#ifdef __cplusplus
}
#endif

#endif
