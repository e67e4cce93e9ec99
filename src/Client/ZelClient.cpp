#include "Client/ZelClient.h"

#include "Audio/Common/ZelAudio.h"
#include "Client/ZelClientModuleInternal.h"
#include "Client/ZelResourceManager.h"
#include "MediaPayload/ZelMediaPayload.h"
#include "Client/ZelClientSender.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelOs.h"
#include "PacketCache/ZelRtpPacketCache.h"
#include "RateShaper/ZelRateShaperModule.h"
#include "Rtp/ZelRtpModule.h"
#include "Signaling/ZelSource.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelUtils.h"

extern "C" {

ZelInt zelClientLogCategory = -1;
ZelInt zelClientSenderLogCategory = -1;
ZelInt zelClientReceiverLogCategory = -1;
ZelInt zelClientBwLogCategory = -1;
ZelInt zelClientBitRateLogCategory = -1;
ZelInt zelClientBitRateDebugLogCategory = -1;
ZelInt zelCodecNegotiationLogCategory = -1;

} // extern "C"

namespace {

constexpr zel::client::LogCategory kCategories[] = {
    {&zelClientLogCategory, "ZelClient", "General client library logging"},
    {&zelClientSenderLogCategory, "ZelClientSender", "Codec-independent aspects of media transmission"},
    {&zelClientReceiverLogCategory, "ZelClientReceiver", "Codec-independent aspects of media reception"},
    {&zelClientBwLogCategory, "ZelClientBw", "Bandwidth allocation for different connections"},
    {&zelClientBitRateLogCategory, "ZelClientBitRate", "Bit rate setting for individual sources"},
    {&zelClientBitRateDebugLogCategory, "ZelClientBitRateDebug", "Debug info about bit rate setting for individual sources"},
    {&zelCodecNegotiationLogCategory, "ZelCodecNegotiation", "Codec negotiation"},
};

constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelRtpInitialize, ZelRtpUninitialize},
    {ZelSignalingInitialize, ZelSignalingUninitialize},
    {ZelRateShaperInitialize, ZelRateShaperUninitialize},
    {ZelMediaPayloadInitialize, ZelMediaPayloadUninitialize},
    {ZelPacketCacheInitialize, ZelPacketCacheUninitialize},
    {ZelAudioInitialize, ZelAudioUninitialize},
    {ZelResourceManagerInitialize, ZelResourceManagerUninitialize},
    {ZelClientPlugInHostInstall_, ZelClientPlugInHostUninstall_},
    {ZelClientRegisterLogCategories_, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

zel::client::CountedModule gModule{kRun.data(), ZelUint(kRun.size()), kCategories};

} // namespace

extern "C" {

ZelBool ZelClientRegisterLogCategories_(void) { return zel::client::RegisterCategories(kCategories); }

ZelBool ZelClientInitialize(void) { return gModule.Initialize(); }

void ZelClientUninitialize(void) { gModule.Uninitialize(); }

} // extern "C"
