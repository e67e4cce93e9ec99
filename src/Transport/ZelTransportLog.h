// The log categories of the network layer, registered once when the transport module starts.
#ifndef ZEL_TRANSPORT_LOG_H
#define ZEL_TRANSPORT_LOG_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* -1 until registered; records logged before then are not delivered. */
extern ZelInt zelTransportLogCategory;        /* "ZelTransport": sockets, UDP, TCP, framers, resolution */
extern ZelInt zelSocketEngineLogCategory;     /* "ZelSocketEngine" */
extern ZelInt zelAsyncSenderLogCategory;      /* "ZelAsyncSender" */
extern ZelInt zelNetworkInterfaceLogCategory; /* "ZelNetworkInterface" */

/* Registers the four categories in order; true when the first three were registered. */
ZelBool ZelTransportLogCategoriesInitialize(void);

#ifdef __cplusplus
}
#endif

#endif
