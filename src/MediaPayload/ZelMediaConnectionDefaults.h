// What the client core puts into a local connection description before media connections are
// made from it (the system's header extensions with their fixed ids and, for the feedback
// profile, its RTCP feedback kinds), and which bandwidth feedback a remote description asks for.
#ifndef ZEL_MEDIAPAYLOAD_MEDIA_CONNECTION_DEFAULTS_H
#define ZEL_MEDIAPAYLOAD_MEDIA_CONNECTION_DEFAULTS_H

#include "MediaTransport/ZelConnection.h"
#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bandwidth feedback kinds a remote party may want. */
#define ZEL_BANDWIDTH_FEEDBACK_ABA 1u
#define ZEL_BANDWIDTH_FEEDBACK_ALBR 2u

/* The "app" parameter of the system's own feedback kinds, until set otherwise. */
#define ZEL_MEDIA_CONNECTION_DefaultFeedbackDomain "tesmo.invalid"

/* Sets the "app" parameter's value (1 to 200 bytes; false otherwise). Both ends must agree. */
ZelBool ZelMediaConnectionSetFeedbackDomain(const char *domain);

/* With useExtensionHeaders set, the description's extension list becomes the system's five (TFRC
   6, session sequence 7, energy 8, selected-source identifier 9 and generation 10, all
   send-receive) and hasExtensionHeaders is set. Otherwise nothing changes. False, the description
   unchanged, when memory runs out. */
ZelBool ZelMediaConnectionSetDefaultExtensionHeaders(ZelConnection *connection, ZelAllocator *allocator);

/* For the feedback profile only: the description's feedback list becomes "abafb" and "albr" (each
   with "app" = the feedback domain; hasFeedbackMessages set), and every media of its payloads
   named H264-SVC, H264, preH265, VP8 or preVP9 (any case) gets exactly "nack" and "ccm fir";
   other media keep their lists. The media are shared, so the change is seen wherever they are
   used. False when memory runs out: the connection's list is then unchanged, and media already
   given their new list keep it. */
ZelBool ZelMediaConnectionSetDefaultFeedback(ZelConnection *connection, ZelAllocator *allocator);

/* ZEL_BANDWIDTH_FEEDBACK_ALBR when the first of "abafb" and "albr" (exact case) in the remote
   description's feedback list is "albr"; otherwise ZEL_BANDWIDTH_FEEDBACK_ABA. */
ZelUint ZelMediaConnectionGetBandwidthFeedbackType(const ZelConnection *remote);

#ifdef __cplusplus
}
#endif

#endif
