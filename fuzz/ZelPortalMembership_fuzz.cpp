// link: zel_portal_plugin zel_portal zel_csconfdata zel_csconfmsg zel_signaling zel_base
// A portal room's readers of what its conference sends: the participant key of a conference-data
// user id, the private form of chat texts, and the member's generic data (any text as
// conference data and as a conference message). Nothing may crash, leak or read out of bounds,
// and:
// - a key is "Guest_" + the name part when the user part is "0", else "User_" + the user part
//   (the text after the last ':', or the participant URI when there is none);
// - a private text is the private prefix, its key (no ':') and either the body or
//   ":messageBody:" and the body; any other text is public with itself as the body;
// - every member that conference data enters has a key of either form.
#include <cstdint>
#include <cstring>
#include <string>

#include "ConferenceServer/ConfData/ZelCsConfDataMessage.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Portal/PlugIn/ZelPortalMembership.h"
#include "Portal/ZelPortalSessionModule.h"
#include "ZelFuzz.h"

namespace {

std::string Text(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

// A room without a service: it reads what its conference sends and tells no listener.
ZelPortalMembership *Room()
{
    static ZelPortalMembership *room = [] {
        CHECK(ZelOsInitialize());
        CHECK(ZelPortalSessionInitialize());
        CHECK(ZelCsConfDataInitialize());
        CHECK(ZelCsConfMsgInitialize());
        ZelPortalMembership *pm = ZelPortalMembershipCreate(nullptr, nullptr, ZelAllocatorGetDefault());
        CHECK(pm != nullptr);
        return pm;
    }();
    return room;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelPortalMembership *pm = Room();

    ZelString key, name;
    ZelStringConstructDefault(&key, heap);
    ZelStringConstructDefault(&name, heap);
    CHECK(ZelPortalMembershipParticipantKey_(text.c_str(), "mrsp:p@r", &key, &name));
    const std::size_t last = text.rfind(':');
    const std::string userPart = last != std::string::npos ? text.substr(last + 1) : "mrsp:p@r";
    CHECK(Text(&key) == (userPart == "0" ? "Guest_" + Text(&name) : "User_" + userPart));

    ZelString body;
    ZelStringConstructDefault(&body, heap);
    const bool isPrivate = ZelPortalMembershipSplitPrivate_(text.c_str(), &key, &body) != 0;
    const std::string prefix = kZelPortalPrivatePrefix;
    if (isPrivate) {
        const std::string k = Text(&key), b = Text(&body);
        CHECK(k.find(':') == std::string::npos);
        CHECK(text == prefix + k + b || text == prefix + k + ":messageBody:" + b);
    } else {
        CHECK(Text(&body) == text);
        CHECK(text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0);
    }
    ZelStringDestruct(&body);
    ZelStringDestruct(&name);
    ZelStringDestruct(&key);

    ZelPortalMembershipGenericData_(pm, nullptr, "ConfData", text.c_str());
    ZelPortalMembershipGenericData_(pm, "mrsp:p@r", "ConfMsg", text.c_str());
    ZelMutexLock(&pm->mutex);
    for (auto it = ZelUnordered_ZelString__ZelPortalRoomMemberBegin(&pm->members);
         it.node != ZelUnordered_ZelString__ZelPortalRoomMemberEnd(&pm->members).node;
         it = ZelUnorderedMapIteratorNext(ZelString, ZelPortalRoomMember)(&it)) {
        const std::string id = Text(&ZelUnorderedMapIteratorContentOf(ZelString, ZelPortalRoomMember)(&it)->first);
        CHECK(id.rfind("User_", 0) == 0 || id.rfind("Guest_", 0) == 0);
    }
    // Each input starts from an empty room.
    ZelUnordered_ZelString__ZelPortalRoomMemberClear(&pm->members);
    ZelMutexUnlock(&pm->mutex);
    return 0;
}
