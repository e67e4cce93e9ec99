// The network layer's log categories.
#include "Transport/ZelTransportLog.h"

#include "Os/ZelLog.h"

extern "C" {

ZelInt zelTransportLogCategory = -1;
ZelInt zelSocketEngineLogCategory = -1;
ZelInt zelAsyncSenderLogCategory = -1;
ZelInt zelNetworkInterfaceLogCategory = -1;

ZelBool ZelTransportLogCategoriesInitialize(void)
{
    zelTransportLogCategory = ZelLogRegisterCategory("ZelTransport", "Networking and transport of data");
    zelSocketEngineLogCategory = ZelLogRegisterCategory("ZelSocketEngine", "The loop that listens for network events");
    zelAsyncSenderLogCategory = ZelLogRegisterCategory("ZelAsyncSender", "Asynchronous sender of transport data");
    zelNetworkInterfaceLogCategory = ZelLogRegisterCategory("ZelNetworkInterface", "Local network addresses and interfaces");
    return zelTransportLogCategory != -1 && zelSocketEngineLogCategory != -1 && zelAsyncSenderLogCategory != -1;
}

} // extern "C"
