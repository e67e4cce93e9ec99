// link: zel_tesmoclient zel_base
// A reflector's property set as a conference hands it over: each record of three bytes sets one
// member (the name from the proxy, web-proxy and TURN names, a type, a value), the rest of the
// input is the text of string members. What the room reads from it must follow the types: a
// proxy only with an integer port, a string address and a TLS member, a TLS flag only from a
// boolean true, TURN servers only from string members of the nested set.
#include <cstdint>
#include <cstring>
#include <string>

#include "Os/ZelMemory.h"
#include "Os/ZelProperties.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "ZelFuzz.h"

namespace {

constexpr const char *kNames[] = {"PROXY_ADDR",   "PROXY_PORT",    "PROXY_ONTLS",    "PROXY_ONTLS12",   "WEBPROXY_ADDR",
                                  "WEBPROXY_PORT", "WEBPROXY_AUTH", "WEBPROXY_ONTLS", "WEBPROXY_ONTLS12", "turn"};
constexpr std::size_t kNameCount = sizeof kNames / sizeof kNames[0];

// 0 bool, 1 int, 2 string, 3 a nested set (for "turn": its members from the record's value).
void Set(ZelProperties *set, const char *name, unsigned type, std::uint8_t value, const std::string &text, ZelAllocator *a)
{
    ZelString n;
    ZelStringConstructCStr(&n, name, a);
    switch (type % 4) {
    case 0: ZelPropertiesSetBool(set, &n, value & 1, true); break;
    case 1: ZelPropertiesSetInt(set, &n, value, true); break;
    case 2: {
        ZelString t;
        ZelStringConstructCStrLen(&t, text.data(), ZelUint(text.size()), a);
        ZelPropertiesSetString(set, &n, &t, true);
        ZelStringDestruct(&t);
        break;
    }
    default: {
        ZelProperties nested;
        ZelPropertiesConstruct(&nested, a);
        for (unsigned i = 0; i < (value & 7u); ++i) {
            const std::string member = std::to_string(i);
            if (i % 2 == 0) {
                ZelString m, t;
                ZelStringConstructCStr(&m, member.c_str(), a);
                ZelStringConstructCStr(&t, "turn:host.test:3478", a);
                ZelPropertiesSetString(&nested, &m, &t, true);
                ZelStringDestruct(&t);
                ZelStringDestruct(&m);
            } else {
                ZelPropertiesSetIntCStr(&nested, member.c_str(), int(i), true);
            }
        }
        ZelPropertyValue v;
        ZelPropertyValueConstructProperties(&v, &nested, true);
        ZelPropertiesSetPropertyCStr(set, name, &v);
        ZelPropertyValueDestruct(&v);
        ZelPropertiesDestruct(&nested);
        break;
    }
    }
    ZelStringDestruct(&n);
}

bool Is(ZelProperties *set, const char *name, ZelUint type)
{
    const ZelPropertyValue *v = ZelPropertiesGetPropertyConstCStr(set, name);
    return v != nullptr && ZelPropertyValueGetType(v) == type;
}

bool True(ZelProperties *set, const char *name)
{
    const ZelPropertyValue *v = ZelPropertiesGetPropertyConstCStr(set, name);
    ZelBool b = false;
    return v != nullptr && ZelPropertyValueGetBool(v, &b) != nullptr && b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelProperties set;
    CHECK(ZelPropertiesConstruct(&set, a) != nullptr);
    const std::size_t records = std::min<std::size_t>(size / 3, 16);
    const std::string text(reinterpret_cast<const char *>(data) + records * 3, size - records * 3);
    for (std::size_t i = 0; i < records; ++i)
        Set(&set, kNames[data[3 * i] % kNameCount], data[3 * i + 1], data[3 * i + 2], text, a);

    TesmoRoomReflectorPlan_ plan;
    CHECK(TesmoRoomReflectorPlanRead_(&plan, &set, a));
    const bool proxyAsked = Is(&set, "PROXY_ADDR", ZEL_PROPERTY_TYPE_string) && Is(&set, "PROXY_PORT", ZEL_PROPERTY_TYPE_int) &&
                            (ZelPropertiesGetPropertyConstCStr(&set, "PROXY_ONTLS") != nullptr ||
                             ZelPropertiesGetPropertyConstCStr(&set, "PROXY_ONTLS12") != nullptr);
    CHECK(bool(plan.proxy) == proxyAsked);
    CHECK(!plan.proxyTls || (plan.proxy && True(&set, "PROXY_ONTLS")));
    CHECK(!plan.proxyTls12 || (plan.proxy && True(&set, "PROXY_ONTLS12")));
    const bool webAsked = Is(&set, "WEBPROXY_ADDR", ZEL_PROPERTY_TYPE_string) && Is(&set, "WEBPROXY_PORT", ZEL_PROPERTY_TYPE_int) &&
                          Is(&set, "WEBPROXY_AUTH", ZEL_PROPERTY_TYPE_string) &&
                          (ZelPropertiesGetPropertyConstCStr(&set, "WEBPROXY_ONTLS") != nullptr ||
                           ZelPropertiesGetPropertyConstCStr(&set, "WEBPROXY_ONTLS12") != nullptr);
    CHECK(bool(plan.webProxy) == webAsked);
    CHECK(bool(plan.turn) == Is(&set, "turn", ZEL_PROPERTY_TYPE_properties));
    for (ZelSizeT i = 0; i < ZelVector_ZelStringSize(&plan.turnServers); ++i)
        CHECK(std::strcmp(ZelStringCStr(ZelVector_ZelStringAt(&plan.turnServers, i)), "turn:host.test:3478") == 0);
    TesmoRoomReflectorPlanDestruct_(&plan);
    ZelPropertiesDestruct(&set);
    return 0;
}
