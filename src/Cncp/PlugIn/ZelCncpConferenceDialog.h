// The client side of conference control: asks a conference server to create, modify and
// destroy a conference, to mesh and unmesh two conferences and to add users, and hears of users
// joining and leaving. Every outcome reaches the listener under the listener lock.
#ifndef ZEL_CNCP_PLUGIN_CNCP_CONFERENCE_DIALOG_H
#define ZEL_CNCP_PLUGIN_CNCP_CONFERENCE_DIALOG_H

#include "Cncp/PlugIn/ZelCncpDialog.h"
#include "Signaling/ZelConferenceDescription.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelCncpConferenceDialog ZelCncpConferenceDialog;

/* Results are ZelCncpDialogResult values. Texts are valid during the call. */
typedef struct ZelCncpConferenceDialogListener ZelCncpConferenceDialogListener;
struct ZelCncpConferenceDialogListener {
    void (*ConferenceCreated)(ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *d, ZelUint result,
                              const ZelConferenceDescription *description, const char *conferenceId);
    void (*ConferenceModified)(ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *d, ZelUint result, const ZelString *id);
    void (*ConferenceDestroyed)(ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *d, const ZelString *id);
    void (*Meshed)(ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *d, ZelUint result, const ZelString *sourceConf,
                   const ZelString *sourceNode, const ZelString *destConf, const ZelString *destNode, const ZelString *meshId);
    void (*Unmeshed)(ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *d, ZelUint result, const ZelString *sourceConf,
                     const ZelString *sourceNode, const ZelString *destConf, const ZelString *destNode, const ZelString *meshId);
    void (*UserAdded)(ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *d, ZelUint result, const char *conf,
                      const char *resource);
    void (*Joined)(ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *d, const char *conf, const char *resource);
    void (*Left)(ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *d, const char *conf, const char *resource);
};

struct ZelCncpConferenceDialog {
    ZelRefCounted ref;
    ZelCncpDialog dialog;
    ZelMutex listenerLock; /* recursive; held across every listener call */
    ZelCncpConferenceDialogListener *listener;
    ZelAllocator *allocator;
};

/* The object with one reference for the caller (not registered; the manager's creation does
   that). NULL when something cannot be allocated. */
ZelCncpConferenceDialog *ZelCncpConferenceDialogCreate(const char *from, ZelUint32 dialogId, ZelCncpConferenceDialogListener *listener,
                                                       const ZelCncpPeer *peer, ZelCncpManager *manager, ZelAllocator *allocator);
/* Registered in the manager under the next dialog id; one reference for the caller. */
ZelCncpConferenceDialog *ZelCncpManagerCreateConferenceDialog(ZelCncpManager *manager, const char *from,
                                                              ZelCncpConferenceDialogListener *listener, const ZelCncpPeer *peer);
void ZelCncpConferenceDialogRelease(ZelCncpConferenceDialog *d);
void ZelCncpConferenceDialogSetListener(ZelCncpConferenceDialog *d, ZelCncpConferenceDialogListener *listener);
/* Each returns true when the command was sent. A NULL text inside a ZelString is sent empty. */
ZelBool ZelCncpConferenceDialogCreateConference(ZelCncpConferenceDialog *d, const ZelConferenceDescription *description);
ZelBool ZelCncpConferenceDialogModifyConference(ZelCncpConferenceDialog *d, const ZelString *id, const ZelString *name);
ZelBool ZelCncpConferenceDialogDestroyConference(ZelCncpConferenceDialog *d, const ZelString *id);
ZelBool ZelCncpConferenceDialogMesh(ZelCncpConferenceDialog *d, const ZelString *sourceConf, const ZelString *sourceNode,
                                    const ZelString *destConf, const ZelString *destNode, const ZelString *meshId);
ZelBool ZelCncpConferenceDialogUnmesh(ZelCncpConferenceDialog *d, const ZelString *sourceConf, const ZelString *sourceNode,
                                      const ZelString *destConf, const ZelString *destNode, const ZelString *meshId);
ZelBool ZelCncpConferenceDialogAddUser(ZelCncpConferenceDialog *d, const ZelString *conf, const ZelString *resource,
                                       const ZelString *id);

#ifdef __cplusplus
}
#endif

#endif
