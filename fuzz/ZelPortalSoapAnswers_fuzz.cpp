// link: zel_portal zel_base
// What the portal answers to the session's requests, read into entities, participants, search
// results, tokens and result codes. The first byte picks the reader (the answer to a room
// creation, to a room-key lookup, to an auth-token request, to an operation the reader does not
// know, a fault, a search, a participant list, a ring's source) and whether the rest is wrapped in
// the portal's SOAP envelope and Body or stands as the whole text. Nothing may crash, leak or read
// out of bounds, and:
// - a generic answer is always taken (true), and an entity it reads is complete or left as it was;
// - the fault reader leaves the code, or gives one of its fault codes or the unknown fault's;
// - a search or participant list only grows, and a search's total is only set from an answer;
// - a ring source is taken only with its "call:" or "conf:" prefix, the rest inside the text.
#include <cstdint>
#include <cstring>
#include <string>

#include <strings.h>

#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Portal/ZelPortalSession.h"
#include "Portal/ZelPortalSessionCommand.h"
#include "Portal/ZelPortalSessionEvents.h"
#include "Portal/ZelPortalSessionImpl.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Portal/ZelPortalSessionRequests.h"
#include "Portal/ZelPortalSoapRequest.h"
#include "ZelFuzz.h"

namespace {

ZelPortalSession Session()
{
    static ZelPortalSession session = [] {
        ZelPortalSession s = nullptr;
        CHECK(ZelOsInitialize());
        CHECK(ZelPortalSessionInitialize());
        CHECK(ZelPortalSessionConstruct(&s, nullptr, nullptr, 1, nullptr, "endpointId:ep1", nullptr, ZelAllocatorGetDefault()) !=
              nullptr);
        return s;
    }();
    return session;
}

std::string Envelope(const std::string &body)
{
    return "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:u=\"http://portal.tesmo.invalid/user/v1_1\"><soapenv:Body>" +
           body + "</soapenv:Body></soapenv:Envelope>";
}

bool IsFaultCode(ZelInt code)
{
    return code == 4242 || code == ZEL_PORTAL_RESULT_UnknownFault || code == 1007 || code == 1008 || (code >= 1016 && code <= 1045);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const ZelPortalSession session = Session();
    if (size < 1 || size > 1 << 16) return 0;
    ZelAllocator *heap = ZelAllocatorGetDefault();
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    if (rest.find('\0') != std::string::npos) return 0; // the readers take zero-terminated texts
    const std::string text = (data[0] & 0x80) ? rest : Envelope(rest);
    switch (data[0] % 8) {
    case 0: {
        ZelPortalSessionCreateRoomPayload p{};
        CHECK(ZelPortalEntityConstructDefault(&p.room, heap) != nullptr);
        CHECK(ZelPortalSessionParseResponse(&p, "createRoom", text.c_str(), heap));
        ZelPortalEntityDestruct(&p.room);
        break;
    }
    case 1: {
        ZelPortalSessionRoomKeyPayload p{};
        CHECK(ZelPortalEntityConstructDefault(&p.entity, heap) != nullptr);
        CHECK(ZelPortalSessionParseResponse(&p, "getEntityByRoomKey", text.c_str(), heap));
        ZelPortalEntityDestruct(&p.entity);
        break;
    }
    case 2: {
        ZelPortalSessionAuthTokenPayload p{};
        ZelStringConstructDefault(&p.token, heap);
        CHECK(ZelPortalSessionParseResponse(&p, "generateAuthToken", text.c_str(), heap));
        ZelStringDestruct(&p.token);
        break;
    }
    case 3: CHECK(ZelPortalSessionParseResponse(nullptr, "deleteRoom", text.c_str(), heap)); break;
    case 4: {
        ZelInt code = 4242;
        ZelPortalSessionParseFaultResponse_(text.c_str(), heap, &code);
        CHECK(IsFaultCode(code));
        break;
    }
    case 5:
    case 6: {
        ZelVector_ZelPortalEntity list;
        ZelVector_ZelPortalEntityConstruct(&list, heap);
        ZelPortalEntity first;
        CHECK(ZelPortalEntityConstructDefault(&first, heap) != nullptr);
        CHECK(ZelVector_ZelPortalEntityPushBack(&list, &first));
        ZelPortalEntityDestruct(&first);
        if (data[0] % 8 == 5) {
            ZelInt total = -7;
            ZelPortalSession s = session;
            const bool found = ParseSearchResponse_(text.c_str(), &s, &list, &total);
            if (!found) CHECK(total == -7);
        } else {
            (void)ZelPortalSessionReadParticipants_(text.c_str(), heap, &list);
        }
        CHECK(ZelVector_ZelPortalEntitySize(&list) >= 1);
        ZelVector_ZelPortalEntityDestruct(&list);
        break;
    }
    default: {
        const char *after = nullptr;
        ZelBool isCall = false;
        if (ZelPortalSessionParseRingSource_(rest.c_str(), &after, &isCall)) {
            CHECK(after != nullptr && after >= rest.c_str() + 5 && after <= rest.c_str() + rest.size());
            CHECK(strncasecmp(rest.c_str(), isCall ? "call:" : "conf:", 5) == 0);
        }
        break;
    }
    }
    return 0;
}
