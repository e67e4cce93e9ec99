/*
 * Supplies the default timing and packet parameters for stream and datagram transports, and brings
 * up the modules the protocol stack stands on. The datagram defaults start from the stream
 * defaults and overwrite some of them, so a change to the stream set can reach both. The log
 * category indexes live in globals that the last entry of the init table fills and the getters
 * read, so initialisation has to come before anything logs through them.
 */
#include "ProtocolStack/ZelProtocolStackParams.h"

#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelMisc.h"
#include "Utils/ZelUtils.h"
#include "Xml/ZelXmlNamespace.h"

namespace {

using zel::protocolstack::kMs;
constexpr ZelTime kS = 1000 * kMs;

ZelInt gCount = 0;
ZelInt gSignaling = -1;
ZelInt gStats = -1;
ZelInt gRtt = -1;
ZelInt gObjects = -1;

// Registering again finds the existing name: the indexes stay across initialisations.
ZelBool RegisterCategories()
{
    gSignaling = ZelLogRegisterCategory("ZelSignaling", "Signaling");
    gStats = ZelLogRegisterCategory("ZelProtocolStackStats", "Protocol stack transaction statistics");
    gRtt = ZelLogRegisterCategory("ZelProtocolStackRtt", "Protocol stack round-trip time statistics");
    gObjects = ZelLogRegisterCategory("ZelProtocolStackObjects", "Protocol stack object tracking");
    return gSignaling != -1 && gStats != -1 && gRtt != -1 && gObjects != -1;
}

// The log belongs to the Os layer, so the categories are registered after that layer is up; they
// have nothing to undo, hence the null.
const ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
    {RegisterCategories, nullptr},
};

} // namespace

extern "C" {

ZelProtocolStackParams *ZelProtocolStackParamsConstructDefault(ZelProtocolStackParams *p)
{
    *p = ZelProtocolStackParams{};
    p->retransmitWindow = 0;
    p->requestTimeout = 30 * kS;
    p->slowResponseThreshold = 5 * kS;
    p->initialRtt = 0;
    p->minRetransTimeout = 0;
    p->maxRetransTimeout = 0;
    p->maxRetransmissions = 0;
    // One second under the request timeout, so an answer given just in time can still reach a
    // requester that uses the same defaults.
    p->applicationTimeout = 29 * kS;
    p->slowProcessingThreshold = 5 * kS;
    p->responseLifetime = 0;
    p->compact = true;
    p->batchDelay = 20 * kMs;
    p->maxPacketSize = 0xFFFFFFFFu;
    p->maxMessagesPerPacket = 16;
    return p;
}

ZelProtocolStackParams *ZelProtocolStackTransactionParamsConstructDefault(ZelProtocolStackParams *p)
{
    ZelProtocolStackParamsConstructDefault(p);
    // Retransmission ends 10 s before the inherited 30 s request timeout, which leaves a late
    // resend time to be answered.
    p->retransmitWindow = 20 * kS;
    p->initialRtt = 2 * kS;
    p->minRetransTimeout = 20 * kMs;
    p->maxRetransTimeout = 5 * kS;
    p->maxRetransmissions = 3;
    p->responseLifetime = 30 * kS;
    p->maxPacketSize = 65536;
    return p;
}

ZelBool ZelProtocolStackInitialize(void)
{
    return ZelInitTableInitializeEx(kTable, ZEL_ARRAY_COUNT(kTable), &gCount);
}

void ZelProtocolStackUninitialize(void)
{
    ZelInitTableUninitializeEx(kTable, ZEL_ARRAY_COUNT(kTable), &gCount);
}

ZelInt ZelProtocolStackGetSignalingLogCategory(void) { return gSignaling; }
ZelInt ZelProtocolStackGetStatsLogCategory(void) { return gStats; }
ZelInt ZelProtocolStackGetRttLogCategory(void) { return gRtt; }
ZelInt ZelProtocolStackGetObjectsLogCategory(void) { return gObjects; }

} // extern "C"
