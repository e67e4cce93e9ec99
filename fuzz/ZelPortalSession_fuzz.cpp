// link: zel_portal zel_base
// The portal session's readers of outside texts: the conference manager's address of a log-in
// answer and the mapping of a fault's text to a result code. Nothing may crash, leak or read out
// of bounds, and:
// - the address part holds no ";" and the identity no "@"; identity, "@" and address (or the
//   address alone) begin the text cut to 255 characters;
// - TLS only when the text after the first ";" begins with an item "<name>=TLS" ending at "&",
//   ";" or the end;
// - the fault mapper gives a code of its table or the code it was given, 1007 whenever the text
//   holds "Wrong PIN", and the same code twice for the same text;
// - a gateway's join answer (the text as JSON) gives a code of the gateway table, or 1001 when
//   no "code" string is found;
// - a gateway's connect answer (the text as JSON, read by a gateway session) leaves the
//   identity without "@" and the address without ";", both empty when no "tmConnect" string
//   of the object holds an "@", and both set as a whole from one such string (the identity
//   never begins with its quotation mark: it is cut after it).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Portal/ZelPortalSession.h"
#include "Portal/ZelPortalSessionImpl.h"
#include "Portal/ZelPortalSessionLogIn.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Portal/ZelPortalSessionRequests.h"
#include "Portal/ZelPortalSoapRequest.h"
#include "Web/ZelJson.h"
#include "ZelFuzz.h"

namespace {

// A gateway session, made once: no timer manager, its endpoint id given.
ZelPortalSession Session()
{
    static ZelPortalSession session = [] {
        ZelPortalSession s = nullptr;
        CHECK(ZelOsInitialize());
        CHECK(ZelPortalSessionConstruct(&s, nullptr, nullptr, 1, nullptr, "endpointId:ep1", nullptr, ZelAllocatorGetDefault()) !=
              nullptr);
        return s;
    }();
    return session;
}

std::string Text(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

// What the connect reader must leave after reading the object (tmConnect strings in order).
struct TmConnects {
    std::vector<std::string> withAt; // their JSON texts, quotation marks included
};

ZelBool CollectTmConnect(const ZelString *name, const ZelJson *value, void *data)
{
    if (name != nullptr && std::strcmp(ZelStringCStr(name), "tmConnect") == 0 && ZelJsonGetType(value) == ZEL_JSONTYPE_String) {
        ZelString written;
        ZelStringConstructDefault(&written, ZelAllocatorGetDefault());
        if (ZelJsonSerialize(value, &written)) {
            const std::string text = Text(&written);
            const std::size_t at = text.find('@');
            if (at != std::string::npos && at >= 1) static_cast<TmConnects *>(data)->withAt.push_back(text);
        }
        ZelStringDestruct(&written);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A zero byte ends a C text: the readers see what comes before it.
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    ZelAllocator *heap = ZelAllocatorGetDefault();
    static const bool up = ZelPortalSessionInitialize() != 0; // the mapper logs what it cannot map
    CHECK(up);

    ZelPortalTmAddressParts parts;
    ZelStringConstructDefault(&parts.id, heap);
    ZelStringConstructDefault(&parts.address, heap);
    CHECK(ZelPortalSessionSplitTmAddress_(text.c_str(), &parts));
    const std::string id(ZelStringCStr(&parts.id), ZelStringLength(&parts.id));
    const std::string address(ZelStringCStr(&parts.address), ZelStringLength(&parts.address));
    const std::string cut = text.substr(0, 255);
    CHECK(address.find(';') == std::string::npos);
    CHECK(id.find('@') == std::string::npos);
    const std::string lead = parts.hasId ? id + "@" + address : address;
    CHECK(cut.compare(0, lead.size(), lead) == 0);
    CHECK(parts.hasId == (cut.find('@') != std::string::npos));
    if (parts.tls) {
        const std::size_t semicolon = cut.find(';', parts.hasId ? id.size() + 1 : 0);
        CHECK(semicolon != std::string::npos);
        const std::string group = cut.substr(semicolon + 1);
        const std::string item = group.substr(0, group.find_first_of("&;"));
        const std::size_t equals = item.find('=');
        CHECK(equals != std::string::npos && item.substr(equals + 1) == "TLS");
    }
    ZelStringDestruct(&parts.address);
    ZelStringDestruct(&parts.id);

    static const ZelInt kCodes[] = {1007, 1017, 1030, 1032, 1031, 1033, 1034, 1045, 1035, 1036,
                                    1037, 1038, 1039, 1040, 1041, 1042, 1043, 1044, 1008};
    const ZelInt code = ZelPortalSessionGetErrorcodeFromFromFaultString_(text.c_str(), 1012);
    bool known = code == 1012;
    for (ZelInt c : kCodes) known = known || c == code;
    CHECK(known);
    if (text.find("Wrong PIN") != std::string::npos || text.find("WrongPinFault") != std::string::npos) CHECK(code == 1007);
    CHECK(ZelPortalSessionGetErrorcodeFromFromFaultString_(text.c_str(), 1012) == code);

    ZelJson json;
    if (ZelJsonConstruct(&json, text.c_str(), heap) != nullptr) {
        ZelInt joined = 1001;
        ZelJsonObjectForEach(&json, &ZelPortalSessionReadGatewayJoinCode_, &joined);
        CHECK(joined == 200 || joined == 1001 || joined == 1007 || joined == 1009 || joined == 1017 || joined == 1030 ||
              joined == 1043);

        // The connect reader, from an empty identity and address as the log-in starts it.
        ZelPortalSession s = Session();
        ZelMutexLock(&s->stateMutex);
        ZelStringAssignCStr(&s->tmId, "");
        ZelStringAssignCStr(&s->tmAddress, "");
        ZelMutexUnlock(&s->stateMutex);
        ZelJsonObjectForEach(&json, &ZelPortalSessionReadTmConnect_, &s);
        TmConnects seen;
        ZelJsonObjectForEach(&json, &CollectTmConnect, &seen);
        const std::string tmId = Text(ZelPortalSessionGetTmId(&s)), tmAddress = Text(ZelPortalSessionGetTmAddress(&s));
        CHECK(tmId.find('@') == std::string::npos);
        CHECK(tmAddress.find(';') == std::string::npos);
        if (seen.withAt.empty()) {
            CHECK(tmId.empty() && tmAddress.empty());
        } else {
            // Some string set the identity; the address, when set, came from the text after its "@".
            bool matched = false;
            for (const std::string &t : seen.withAt) {
                const std::size_t at = t.find('@');
                if (t.substr(1, at - 1) != tmId) continue;
                const std::string rest = t.substr(at + 1);
                matched = matched || tmAddress.empty() || rest.compare(0, tmAddress.size(), tmAddress) == 0;
            }
            CHECK(matched);
        }
        ZelJsonDestruct(&json);
    }
    return 0;
}
