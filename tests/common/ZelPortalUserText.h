// The portal user-service values seen as text in tests: any generated writer's output as a
// std::string ("!" when the writer reports a failure), written the way the portal's SOAP writers
// call it.
#ifndef ZEL_TESTS_PORTAL_USER_TEXT_H
#define ZEL_TESTS_PORTAL_USER_TEXT_H

#include <string>

#include "Os/ZelMemory.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"
#include "common/ZelTestText.h"

namespace zeltest {

template <class T>
using PortalEncodeFn = ZelBool (*)(const T *, const char *, const char *, const char *, const char *, ZelUint32,
                                   ZelString *);

// The element `name` with `ns` declared on it and `scope` the namespace in effect inside it.
template <class T>
std::string PortalWrite(PortalEncodeFn<T> encode, const T *value, const char *name, const char *ns, const char *scope,
                        ZelAllocator *allocator = ZelAllocatorGetDefault())
{
    ZelString out;
    ZelStringConstructDefault(&out, allocator);
    const bool ok = encode(value, name, "", ns, scope, 0, &out);
    std::string text = ok ? Str(&out) : std::string("!");
    ZelStringDestruct(&out);
    return text;
}

// A message as the SOAP body writes it: its element declares the user-service namespace, which
// is then in scope.
template <class T>
std::string PortalMessage(PortalEncodeFn<T> encode, const T *value, const char *name)
{
    return PortalWrite(encode, value, name, ZELPORTALUSERPROTOCOL_NAMESPACE, ZELPORTALUSERPROTOCOL_NAMESPACE);
}

// How many handles share a value's record.
template <class T>
ZelInt32 PortalUses(const T *x)
{
    return ZelSharedPtrGetUseCount(&x->sp);
}

// A member group reached through its value's record, to change it as the parser's callbacks do
// (the value is held once).
template <class T>
T *PortalMut(const T *p)
{
    return const_cast<T *>(p);
}

// A message element as the SOAP body writes it around `content`.
inline std::string PortalDoc(const std::string &element, const std::string &content)
{
    return "<" + element + " xmlns=\"" ZELPORTALUSERPROTOCOL_NAMESPACE "\">" + content + "</" + element + ">";
}

// The message built by `make`, written as the SOAP body writes it, then released.
template <class T, class Make>
std::string PortalBuilt(const char *element, PortalEncodeFn<T> encode, void (*destruct)(T *), const Make &make)
{
    T value;
    make(&value);
    const std::string text = PortalMessage(encode, &value, element);
    destruct(&value);
    return text;
}

// PortalBuilt for the type ZelPortalUserProtocol<T>; `body` is the block that builds *x.
#define ZEL_PORTAL_BUILT(T, element, body)                                                                             \
    zeltest::PortalBuilt<ZelPortalUserProtocol##T>(element, ZelPortalUserProtocol##T##Encode,                          \
                                                   ZelPortalUserProtocol##T##Destruct, [&](ZelPortalUserProtocol##T * x) body)

// A directory entry with every member present, the room state and one open-content element;
// texts carry the number i. False when a step could not be stored (the entry is then released).
inline bool PortalFullEntity(ZelPortalUserProtocolEntity *e, int i, ZelAllocator *a)
{
    const std::string n = std::to_string(i);
    if (ZelPortalUserProtocolEntityConstruct(e, ("entity-" + n).c_str(), ZEL_PORTALUSERPROTOCOL_ENTITYTYPE_Member,
                                             ("Member <" + n + "> & co").c_str(), ("10" + n).c_str(), a) == nullptr)
        return false;
    ZelPortalUserProtocolRoomMode mode;
    ZelVector_ZelString any;
    ZelString extra;
    ZelVector_ZelStringConstruct(&any, a);
    bool ok = ZelPortalUserProtocolRoomModeConstruct(&mode, 1, 0, a) != nullptr;
    ok = ok && ZelPortalUserProtocolRoomModeSetRoomURL(&mode, ("https://portal.invalid/r/" + n).c_str()) != nullptr &&
         ZelPortalUserProtocolRoomModeSetRoomPIN(&mode, "1234") != nullptr &&
         ZelPortalUserProtocolRoomModeSetHasModeratorPIN(&mode, 1) != nullptr &&
         ZelPortalUserProtocolRoomModeSetModeratorPIN(&mode, "5678") != nullptr;
    ok = ok && ZelPortalUserProtocolEntitySetParticipantID(e, ("p" + n).c_str()) != nullptr &&
         ZelPortalUserProtocolEntitySetOwnerID(e, "owner") != nullptr &&
         ZelPortalUserProtocolEntitySetEmailAddress(e, ("m" + n + "@example.invalid").c_str()) != nullptr &&
         ZelPortalUserProtocolEntitySetTenant(e, "tenant") != nullptr &&
         ZelPortalUserProtocolEntitySetDescription(e, "a \"quoted\" description") != nullptr &&
         ZelPortalUserProtocolEntitySetLanguage(e, ZEL_PORTALUSERPROTOCOL_LANGUAGE_zh_CN) != nullptr &&
         ZelPortalUserProtocolEntitySetMemberStatus(e, ZEL_PORTALUSERPROTOCOL_MEMBERSTATUS_BusyInOwnRoom) != nullptr &&
         ZelPortalUserProtocolEntitySetMemberMode(e, ZEL_PORTALUSERPROTOCOL_MEMBERMODE_Away) != nullptr &&
         ZelPortalUserProtocolEntitySetCanCallDirect(e, 1) != nullptr &&
         ZelPortalUserProtocolEntitySetCanJoinMeeting(e, 0) != nullptr &&
         ZelPortalUserProtocolEntitySetCanRecordMeeting(e, 1) != nullptr &&
         ZelPortalUserProtocolEntitySetIsInMyContacts(e, 0) != nullptr &&
         ZelPortalUserProtocolEntitySetRoomStatus(e, ZEL_PORTALUSERPROTOCOL_ROOMSTATUS_Occupied) != nullptr &&
         ZelPortalUserProtocolEntitySetRoomMode(e, &mode) != nullptr &&
         ZelPortalUserProtocolEntitySetCanControl(e, 1) != nullptr && ZelPortalUserProtocolEntitySetAudio(e, 1) != nullptr &&
         ZelPortalUserProtocolEntitySetVideo(e, 0) != nullptr && ZelPortalUserProtocolEntitySetAppshare(e, 1) != nullptr;
    if (ok && ZelStringConstructCStr(&extra, ("<presenceNote xmlns=\"urn:tesmo:test:open\">n" + n + "</presenceNote>").c_str(), a) != nullptr) {
        ok = ZelVector_ZelStringPushBack(&any, &extra) && ZelPortalUserProtocolEntitySetAny(e, &any) != nullptr;
        ZelStringDestruct(&extra);
    } else {
        ok = false;
    }
    ZelVector_ZelStringDestruct(&any);
    if (mode.sp.ref != nullptr) ZelPortalUserProtocolRoomModeDestruct(&mode);
    if (!ok) ZelPortalUserProtocolEntityDestruct(e);
    return ok;
}

// A SearchResponse of n entries with every member present, as the portal sends it (the text of
// the message as the SOAP body writes it); "" when an entry cannot be built.
inline std::string PortalSearchResponseText(int n, ZelAllocator *a)
{
    ZelPortalUserProtocolSearchResponse response;
    ZelPortalUserProtocolSearchResponseConstruct(&response, n, a);
    ZelVector_ZelPortalUserProtocolEntity list;
    ZelVector_ZelPortalUserProtocolEntityConstruct(&list, a);
    bool ok = true;
    for (int i = 0; ok && i < n; ++i) {
        ZelPortalUserProtocolEntity e;
        ok = PortalFullEntity(&e, i, a);
        if (!ok) break;
        ok = ZelVector_ZelPortalUserProtocolEntityPushBack(&list, &e);
        ZelPortalUserProtocolEntityDestruct(&e);
    }
    ZelPortalUserProtocolSearchResponseSetEntity(&response, &list);
    ZelVector_ZelPortalUserProtocolEntityDestruct(&list);
    const std::string text = ok ? PortalMessage(ZelPortalUserProtocolSearchResponseEncode, &response, "SearchResponse") : "";
    ZelPortalUserProtocolSearchResponseDestruct(&response);
    return text;
}

} // namespace zeltest

#endif
