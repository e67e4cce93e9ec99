// The gateway's record, and the constructor that only the library's own code and tests use.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_GATEWAY_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_GATEWAY_INTERNAL_H

#include "Os/ZelMutex.h"
#include "TesmoClient/TesmoGateway.h"
#include "Utils/ZelString.h"

struct TesmoGatewayImpl {
    ZelUint8 constructed;
    void *userData;
    ZelUint32 state; /* 0 idle, 1 connecting */
    ZelMutex mutex;  /* recursive */
    ZelString host;
    ZelString resourceId;
    TesmoGatewayOnSuccess onSuccess;
    TesmoGatewayOnFailure onFailure;
    TesmoGatewayOnDisconnected onDisconnected;
};

/* NULL, nothing left behind and the handle empty, when memory runs out. */
TesmoGateway *TesmoGatewayConstruct_(TesmoGateway *gateway, ZelAllocator *allocator);

#endif
