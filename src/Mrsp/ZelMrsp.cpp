#include "Mrsp/ZelMrsp.h"

#include <cstring>
#include <string_view>

#include "Cncp/ZelCncpPackageParse.h"
#include "Cncp/ZelCncp.h"
#include "Msdl/ZelMsdl.h"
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

// Sorted by code. The capitals of "Misc. Client Error" and "Misc. server error" differ on
// purpose: peers compare them.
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
    {420, "Capabilities not supported"},
    {421, "Update already in progress"},
    {470, "Unknown package"},
    {471, "Package syntax error"},
    {472, "Unknown resource"},
    {500, "Misc. server error"},
    {501, "Not implemented"},
    {502, "Shutting down"},
    {503, "Out of resources"},
    {504, "No cryptographic support"},
    {520, "Busy"},
    {521, "Glare"},
};

constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
    {ZelMsdlInitialize, ZelMsdlUninitialize},
    {ZelCncpInitialize, ZelCncpUninitialize},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;

constexpr ZelUint kMaxPort = 65535;

bool Store(ZelString *s, std::string_view text)
{
    return ZelStringAssignCStrLen(s, text.data(), ZelUint(text.size())) != nullptr;
}

// The decimal port at the start of `text` (digits up to the first other character; none gives
// 0); false when it is above 65535.
bool ParsePort(std::string_view text, ZelUint *port)
{
    ZelUint value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + ZelUint(c - '0');
        if (value > kMaxPort) return false;
    }
    *port = value;
    return true;
}

// Reads user, host, port and transport out of the generic parse: a media router URI has no
// authority, so the generic parse holds everything after the scheme as its first path segment
// (name up to the first ';', then the parameters).
bool Parse(ZelMrspUri *u)
{
    if (!ZelStringEqualCStr(&u->uri.scheme, "mrsp")) return false;
    const ZelString *segment = ZelUriGetPathSegment(&u->uri, 0);
    if (segment == nullptr) return false;
    std::string_view rest(ZelStringCStr(segment), ZelStringLength(segment));
    const std::string_view::size_type at = rest.find('@');
    if (at != std::string_view::npos) {
        if (!Store(&u->user, rest.substr(0, at))) return false;
        rest.remove_prefix(at + 1);
    }
    std::string_view host = rest;
    std::string_view port;
    bool hasPort = false;
    if (!rest.empty() && rest.front() == '[') {
        // An IPv6 address: up to the closing bracket, then nothing or a port.
        const std::string_view::size_type close = rest.find(']');
        if (close == std::string_view::npos) return false;
        host = rest.substr(1, close - 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            port = after.substr(1);
            hasPort = true;
        }
    } else {
        const std::string_view::size_type colon = rest.find(':');
        if (colon != std::string_view::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
            hasPort = true;
        }
    }
    if (!Store(&u->host, host)) return false;
    u->port = 0;
    if (hasPort && !ParsePort(port, &u->port)) return false;
    const ZelString *transport = ZelUriGetPathSegmentParam(&u->uri, 0, "transport");
    if (transport != nullptr && ZelStringAssign(&u->transport, transport) == nullptr) return false;
    return true;
}

// The members after the generic URI, then the parse; on failure everything built goes, in
// reverse order.
ZelMrspUri *Finish(ZelMrspUri *u, ZelAllocator *allocator)
{
    u->allocator = allocator;
    u->port = 0;
    ZelStringConstructDefault(&u->user, allocator);
    ZelStringConstructDefault(&u->host, allocator);
    ZelStringConstructDefault(&u->transport, allocator);
    if (Parse(u)) return u;
    ZelStringDestruct(&u->transport);
    ZelStringDestruct(&u->host);
    ZelStringDestruct(&u->user);
    ZelUriDestruct(&u->uri);
    return nullptr;
}

} // namespace

extern "C" {

ZelUint ZelMrspGetVersion(void) { return 1; }

const char *ZelMrspResultGetString(ZelUint result)
{
    for (const ResultText &r : kResults) {
        if (r.code == result) return r.text;
        if (r.code > result) break;
    }
    return "Unknown error";
}

const ZelXsdParticle *const *ZelMrspGetRootElements(void) { return ZelMrspPacketSchema.elements; }

ZelMrspPacket *ZelMrspPacketCreateFromXml(const char *text, ZelUint32 flags, ZelAllocator *allocator)
{
    return zel::cncp::ParsePackage<ZelMrspPacket>(&ZelMrspPacketSchema, text, flags, allocator);
}

void ZelMrspPacketDestroy(ZelMrspPacket *packet) { zel::cncp::DestroyPackage(packet, ZelMrspPacketGetAllocator, ZelMrspPacketDestruct); }

ZelMrspUri *ZelMrspUriConstruct(ZelMrspUri *uri, const char *text, ZelAllocator *allocator)
{
    if (ZelUriConstructFromString(&uri->uri, text != nullptr ? text : "", allocator) == nullptr) return nullptr;
    return Finish(uri, allocator);
}

ZelMrspUri *ZelMrspUriConstructFromUri(ZelMrspUri *uri, const ZelUri *generic, ZelAllocator *allocator)
{
    // The copy is made on the given allocator, as every member is.
    if (ZelUriConstructDefault(&uri->uri, allocator) == nullptr) return nullptr;
    if (ZelUriAssign(&uri->uri, generic) == nullptr) {
        ZelUriDestruct(&uri->uri);
        return nullptr;
    }
    return Finish(uri, allocator);
}

ZelMrspUri *ZelMrspUriConstructCopy(ZelMrspUri *uri, const ZelMrspUri *other)
{
    ZelAllocator *allocator = other->allocator;
    if (ZelMrspUriConstructFromUri(uri, &other->uri, allocator) == nullptr) return nullptr;
    return uri;
}

void ZelMrspUriDestruct(ZelMrspUri *uri)
{
    ZelStringDestruct(&uri->transport);
    ZelStringDestruct(&uri->host);
    ZelStringDestruct(&uri->user);
    ZelUriDestruct(&uri->uri);
}

ZelBool ZelMrspInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void ZelMrspUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

} // extern "C"
