// The timing and packet parameters of one transport (or tunnel) of a protocol stack, with one
// default set for reliable transports and one for datagram transports; and the module pair of the
// protocol stack with its log categories.
#ifndef ZEL_PROTOCOLSTACK_PROTOCOL_STACK_PARAMS_H
#define ZEL_PROTOCOLSTACK_PROTOCOL_STACK_PARAMS_H

#include "Os/ZelTime.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every duration is in nanoseconds. */
typedef struct ZelProtocolStackParams {
    ZelTime retransmitWindow;       /* retransmissions are scheduled only this long after the first send */
    ZelTime requestTimeout;         /* a request ends at its creation + this */
    ZelTime slowResponseThreshold;  /* slower responses are logged as warnings */
    ZelTime initialRtt;             /* round-trip estimate before the first sample */
    ZelTime minRetransTimeout;
    ZelTime maxRetransTimeout;
    ZelUint32 maxRetransmissions;   /* 0: a request is sent once */
    ZelTime applicationTimeout;     /* time the application has to answer a received request */
    ZelTime slowProcessingThreshold;
    ZelTime responseLifetime;       /* how long a sent response is kept (0: not kept) */
    ZelBool compact;                /* short names in written acknowledgements */
    ZelTime batchDelay;             /* how long a packet collects messages (0: at once) */
    ZelUint32 maxPacketSize;        /* header + messages + trailer; all ones: no limit */
    ZelUint32 maxMessagesPerPacket;
} ZelProtocolStackParams;

/* Reliable (stream) transports: sent once, nothing kept, no acknowledgements. */
ZelProtocolStackParams *ZelProtocolStackParamsConstructDefault(ZelProtocolStackParams *params);
/* Datagram transports: retransmitted, responses kept and acknowledged. */
ZelProtocolStackParams *ZelProtocolStackTransactionParamsConstructDefault(ZelProtocolStackParams *params);

/* The module: utilities, operating-system layer, transport and XML modules, then the log
   categories "ZelSignaling", "ZelProtocolStackStats", "ZelProtocolStackRtt" and
   "ZelProtocolStackObjects". Counted. */
ZelBool ZelProtocolStackInitialize(void);
void ZelProtocolStackUninitialize(void);

/* The categories; -1 before the first initialisation. */
ZelInt ZelProtocolStackGetSignalingLogCategory(void);
ZelInt ZelProtocolStackGetStatsLogCategory(void);
ZelInt ZelProtocolStackGetRttLogCategory(void);
ZelInt ZelProtocolStackGetObjectsLogCategory(void);

#ifdef __cplusplus
}
#endif

#endif
