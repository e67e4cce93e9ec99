// The RTP module: its table brings up what RTP stands on (utilities, OS layer, transports, STUN,
// ICE, the rate shaper, media transport) and registers the four log categories of RTP and RTCP.
#ifndef ZEL_RTP_RTP_MODULE_H
#define ZEL_RTP_RTP_MODULE_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Counted: the first call runs the table, later ones only count; a failure takes down what this
   call brought up. */
ZelBool ZelRtpInitialize(void);
void ZelRtpUninitialize(void);

/* Registers the four categories in order; false at the first one the log refuses. */
ZelBool ZelRtpLogCategoriesInitialize(void);

/* -1 until the module is initialised. The RTP session logs under the first, the RTCP session
   under the next two, NACK handling under the last. */
extern ZelInt zelRtpLogCategory;
extern ZelInt zelRtcpLogCategory;
extern ZelInt zelRtcpFeedbackLogCategory;
extern ZelInt zelRtpNackLogCategory;

#ifdef __cplusplus
}
#endif

#endif
