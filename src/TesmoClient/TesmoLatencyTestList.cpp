// The latency test's reflector list (which reflectors of which pool to ping) and what a
// reflector's answer tells.
#include "TesmoClient/Internal/TesmoLatencyTestList.h"

#include <cstring>

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "Web/ZelJson.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoLatencyTest";

const ZelJson *Member(const ZelJson *json, const char *name, ZelJsonType type)
{
    if (json == nullptr || ZelJsonGetType(json) != ZEL_JSONTYPE_Object) return nullptr;
    const ZelJson *m = ZelJsonObjectGetMember(json, name);
    return m != nullptr && ZelJsonGetType(m) == type ? m : nullptr;
}

double Number(const ZelJson *json, const char *name)
{
    const ZelJson *m = Member(json, name, ZEL_JSONTYPE_Number);
    return m != nullptr ? ZelJsonGetNumber(m) : 0.0;
}

} // namespace

ZelBool TesmoLatencyTestParseReflectorList(const char *body, ZelSizeT length, TesmoLatencyTestRandomFn random,
                                           TesmoLatencyTestTargetFn target, void *data, ZelAllocator *allocator)
{
    // The parser reads a zero-terminated text: a zero byte inside would hide what follows it.
    if (body == nullptr || length != ZelSizeT(ZelUint(length)) || std::memchr(body, 0, length) != nullptr) return false;
    ZelString text;
    if (ZelStringConstructCStrLen(&text, body, ZelUint(length), allocator) == nullptr) return false;
    ZelJson json;
    const bool parsed = ZelJsonConstruct(&json, ZelStringCStr(&text), allocator) != nullptr;
    ZelStringDestruct(&text);
    if (!parsed) return false;
    const ZelJson *pools = Member(&json, "pools", ZEL_JSONTYPE_Array);
    const ZelSizeT poolCount = pools != nullptr ? ZelJsonArrayGetSize(pools) : 0;
    for (ZelSizeT p = 0; p < poolCount; ++p) {
        const ZelJson *pool = ZelJsonArrayAt(pools, p);
        const ZelJson *nameJson = Member(pool, "name", ZEL_JSONTYPE_String);
        const char *name = nameJson != nullptr ? ZelStringCStr(ZelJsonGetString(nameJson)) : "";
        const ZelJson *location = Member(pool, "location", ZEL_JSONTYPE_Object);
        const double latitude = Number(location, "lat"), longitude = Number(location, "lon");
        ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoLatencyTestProcessHttpResponse Pool: %s ", name);
        const ZelJson *reflectors = Member(pool, "reflectors", ZEL_JSONTYPE_Array);
        const ZelSizeT n = reflectors != nullptr ? ZelJsonArrayGetSize(reflectors) : 0;
        if (n == 0) {
            ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLatencyTestProcessHttpResponse Pool: %s has no reflectors", name);
            continue;
        }
        const ZelSizeT start = ZelSizeT(random(data)) % n;
        for (ZelSizeT k = 0; k < n && k < 2; ++k) {
            const ZelJson *fqdn = Member(ZelJsonArrayAt(reflectors, (start + k) % n), "fqdn", ZEL_JSONTYPE_String);
            if (fqdn != nullptr) target(ZelStringCStr(ZelJsonGetString(fqdn)), latitude, longitude, data);
        }
    }
    ZelJsonDestruct(&json);
    return true;
}

ZelBool TesmoLatencyTestReadAnswer(ZelStunMessage *answer, ZelSocketAddress *mapped, ZelString *resultText)
{
    if (ZelStunMessageGetMethod(answer) != ZEL_STUNMESSAGE_METHOD_Binding) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "Received response not a binding response");
        return false;
    }
    if (ZelStunMessageGetClass(answer) != 0x100) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "Received response not a success response");
        return false;
    }
    const ZelVector_ZelStunAttribute *attributes = ZelStunMessageGetAttributes(answer);
    const ZelSocketAddress *found = nullptr;
    for (ZelSizeT i = 0; i < ZelVector_ZelStunAttributeSize(attributes); ++i) {
        const ZelStunAttribute *a = ZelVector_ZelStunAttributeAt(attributes, i);
        if (a->type != 0x0001 && a->type != 0x0020) continue;
        const ZelSocketAddress *address = ZelStunAttributeGetAddress(a);
        if (address == nullptr) continue;
        if (found != nullptr) ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "Received response had multiple mapped addresses");
        found = address;
    }
    if (found == nullptr) return false;
    ZelString text;
    ZelStringConstructDefault(&text, resultText->allocator);
    if (!ZelSocketAddressAppendToString(found, &text)) {
        ZelStringDestruct(&text);
        return false;
    }
    ZelStringSwap(resultText, &text);
    ZelStringDestruct(&text);
    *mapped = *found;
    return true;
}
