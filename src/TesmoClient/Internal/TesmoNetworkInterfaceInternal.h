// What the endpoint alone does with network interface objects: build one from the interface
// manager's record and follow the changes the manager reports. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_NETWORK_INTERFACE_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_NETWORK_INTERFACE_INTERNAL_H

#include "TesmoClient/TesmoNetworkInterface.h"
#include "Transport/ZelNetworkInterface.h"

struct TesmoNetworkInterfaceImpl {
    ZelUint8 constructed;
    ZelAllocator *allocator;
    void *userData;
    ZelString name;
    TesmoNetworkInterfaceType type;
    ZelString address;
    TesmoNetworkInterfaceState state;
    TesmoNetworkInterfaceFamily family;
    ZelUint8 textsBuilt; /* how many of the two texts exist */
};

/* Type copied (the manager numbers the same way), address as text, Up when enabled, the family
   from the socket address. NULL, nothing left behind, when memory is short. */
TesmoNetworkInterface *TesmoNetworkInterfaceConstructFromRecord(TesmoNetworkInterface *i, const ZelNetworkInterface *record,
                                                                ZelAllocator *allocator);
ZelBool TesmoNetworkInterfaceSetAddress_(TesmoNetworkInterface *i, const ZelString *address);
void TesmoNetworkInterfaceSetState_(TesmoNetworkInterface *i, TesmoNetworkInterfaceState state);

#endif
