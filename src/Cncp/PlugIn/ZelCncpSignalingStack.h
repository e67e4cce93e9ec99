// Conference control carried inside media router sessions: a protocol stack in tunnel mode only
// (every peer is reached through a signalling session, each packet travelling as the content of
// a "CNCP" generic command), the manager of the dialogs, and the per-dialog stream through which
// dialogs send. Both ends of a member's traffic carry their own random tag, so every member has a
// remote of its own with its own transaction numbering.
#ifndef ZEL_CNCP_PLUGIN_CNCP_SIGNALING_STACK_H
#define ZEL_CNCP_PLUGIN_CNCP_SIGNALING_STACK_H

#include "Cncp/PlugIn/ZelCncpClientMember.h"
#include "Cncp/PlugIn/ZelCncpConferenceDialog.h"
#include "Cncp/PlugIn/ZelCncpDialog.h"
#include "Cncp/PlugIn/ZelCncpProtocol.h"
#include "ProtocolStack/ZelProtocolStack.h"
#include "Signaling/ZelSignalingSession.h"
#include "Utils/ZelUri.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ";tag=" and 16 upper-case hexadecimal digits. */
#define ZEL_CNCP_TAG_LENGTH 21u

typedef struct ZelCncpSignalingStack {
    ZelCncpProtocol protocol;
    ZelProtocolStack stack;
    ZelProtocolStackParams params;            /* the tunnel listener's: batch delay 0 */
    ZelProtocolStackParams transactionParams; /* kept, batch delay 0 */
    ZelCncpManager manager;
    ZelAllocator *allocator;
} ZelCncpSignalingStack;

/* NULL, nothing left allocated, on failure. */
ZelCncpSignalingStack *ZelCncpSignalingStackConstruct(ZelCncpSignalingStack *stack, ZelTimerManager *timerManager,
                                                      ZelAllocator *allocator);
void ZelCncpSignalingStackDestruct(ZelCncpSignalingStack *stack);
/* Before Start. The first address added is the local URI of every tunnelled remote. */
ZelBool ZelCncpSignalingStackAddListener(ZelCncpSignalingStack *stack, const ZelUri *address);
ZelBool ZelCncpSignalingStackStart(ZelCncpSignalingStack *stack);
void ZelCncpSignalingStackStop(ZelCncpSignalingStack *stack);

/* A fresh tag (";tag=" and 8 random bytes in hexadecimal) appended to out. */
ZelBool ZelCncpSignalingStackAppendTag(ZelString *out);
/* A peer of its own over session: a new remote named after the session's remote address and a
   fresh tag, its local URI given a second fresh tag. One reference on the peer's owner for the
   caller; false when no remote or stream could be made (no tunnel listener, refusals). */
ZelBool ZelCncpSignalingStackCreateTunnelPeer(ZelCncpSignalingStack *stack, ZelSignalingSession *session, ZelCncpPeer *peer);
/* A peer over a remote entity of any stack; one reference on the peer's owner for the caller. */
ZelBool ZelCncpSignalingStackCreatePeerForRemote(ZelCncpSignalingStack *stack, ZelRemoteEntity *remote, ZelCncpPeer *peer);
/* The remote entity a peer made here sends through (not a reference of the caller's). */
ZelRemoteEntity *ZelCncpSignalingStackGetPeerRemote(const ZelCncpPeer *peer);
/* A client conference dialog registered in the manager over remote; one reference for the caller. */
ZelCncpConferenceDialog *ZelCncpSignalingStackCreateConferenceDialog(ZelCncpSignalingStack *stack, ZelRemoteEntity *remote,
                                                                     ZelCncpConferenceDialogListener *listener);
/* A client member of conference carried in session, over a tunnelled peer of its own; one
   reference for the caller, NULL on failure. meshId NULL for none. */
ZelCncpClientMember *ZelCncpSignalingStackCreateClientMember(ZelCncpSignalingStack *stack, ZelSignalingSession *session,
                                                             const char *conference, const char *meshId);
/* A packet (zero-terminated text) that arrived in a "CNCP" generic command of session. */
void ZelCncpSignalingStackProcessPacketFromTunnel(ZelCncpSignalingStack *stack, ZelSignalingSession *session, const char *text);

#ifdef __cplusplus
}
#endif

#endif
