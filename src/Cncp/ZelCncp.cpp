/*
 * Answers the schema's small fixed questions from constants and a table, and passes the
 * whole-message parse and release to the package templates, which get the packet's schema,
 * allocator getter and destructor. The module pair runs one table of initializers under one count,
 * so both functions must be given the same table and the same counter.
 */
#include "Cncp/ZelCncp.h"

#include <cstring>
#include <new>

#include "Cncp/ZelCncpPackageParse.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelOs.h"
#include "Utils/ZelMisc.h"
#include "Utils/ZelUtils.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"

namespace {

struct ResultText {
    ZelUint code;
    const char *text;
};

// Sorted by code. The capitals of the two "Misc." texts differ on purpose: peers compare them.
constexpr ResultText kResults[] = {
    {200, "OK"},
    {400, "Misc. Client Error"},
    {401, "Version not supported"},
    {402, "Protocol violation"},
    {403, "Permission denied"},
    {404, "Unknown dialog"},
    {405, "Dialog terminating"},
    {407, "Invalid state"},
    {408, "Interval too brief"},
    {458, "No session"},
    {459, "Unknown session"},
    {460, "Unknown conference"},
    {461, "Already in conference"},
    {462, "Unknown participant"},
    {463, "Unknown source"},
    {464, "Wrong source type"},
    {470, "Unknown package"},
    {471, "Package syntax error"},
    {472, "Unknown resource"},
    {500, "Misc. server error"},
    {501, "Not implemented"},
    {502, "Shutting down"},
    {503, "Out of resources"},
    {504, "No cryptographic support"},
    {560, "Conference full"},
    {561, "Conference locked"},
};

// Listed in bring-up order and taken down in reverse, so an entry belongs after those it depends
// on.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;

} // namespace

extern "C" {

ZelUint ZelCncpGetVersion(void) { return 5; }

ZelUint ZelCncpGetRepliesVersion(void) { return 5; }

const char *ZelCncpResultGetString(ZelUint result)
{
    // Stops at the first greater code, which works only while the table is sorted: 406 is compared
    // up to 407 and falls through to the unknown text, while an entry placed after a greater code
    // would never be found.
    for (const ResultText &r : kResults) {
        if (r.code == result) return r.text;
        if (r.code > result) break;
    }
    return "Unknown error";
}

const ZelXsdParticle *const *ZelCncpGetRootElements(void) { return ZelCncpPacketSchema.elements; }

ZelCncpPacket *ZelCncpPacketCreateFromXml(const char *text, ZelUint32 flags, ZelAllocator *allocator)
{
    return zel::cncp::ParsePackage<ZelCncpPacket>(&ZelCncpPacketSchema, text, flags, allocator);
}

// Needs no allocator argument because the getter reads it from the packet itself.
void ZelCncpPacketDestroy(ZelCncpPacket *packet) { zel::cncp::DestroyPackage(packet, ZelCncpPacketGetAllocator, ZelCncpPacketDestruct); }

ZelBool ZelCncpInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void ZelCncpUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

} // extern "C"
