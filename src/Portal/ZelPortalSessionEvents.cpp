/*
 * Builds and frees the session's event records and translates endpoint client codes and ring texts
 * into the session's own terms. Creation and destruction both let StringsOf say which members of
 * the payload union are strings for the event's type, so the two cannot disagree. The mapping
 * functions keep no state, and the numeric and name mappings answer unknown codes with a default.
 */
#include "Portal/ZelPortalSessionEvents.h"

#include <strings.h>

#include <cstring>

namespace {

// Fills the caller's array, which needs room for a join's five strings, and returns one past the
// last entry; types without strings return `out`, an empty range. A string added to a payload must
// be listed here, or it is neither constructed nor released.
ZelString **StringsOf(ZelPortalSessionEvent *e, ZelString **out)
{
    switch (e->type) {
    case ZEL_PORTALSESSION_EVENTTYPE_Ring: out[0] = &e->payload.ring.source; return out + 1;
    case ZEL_PORTALSESSION_EVENTTYPE_StartAlert: out[0] = &e->payload.startAlert.target; return out + 1;
    case ZEL_PORTALSESSION_EVENTTYPE_Join:
        out[0] = &e->payload.join.conferenceId;
        out[1] = &e->payload.join.displayName;
        out[2] = &e->payload.join.routerId;
        out[3] = &e->payload.join.routerAddress;
        out[4] = &e->payload.join.participantId;
        return out + 5;
    default: return out;
    }
}

} // namespace

extern "C" {

ZelPortalSessionEvent *ZelPortalSessionEventCreate_(ZelPortalSessionEventType type, ZelAllocator *allocator)
{
    auto *e = static_cast<ZelPortalSessionEvent *>(ZelAllocatorAllocate(allocator, sizeof(ZelPortalSessionEvent)));
    if (e == nullptr) return nullptr;
    std::memset(static_cast<void *>(e), 0, sizeof *e);
    // Set before StringsOf, which reads the type to choose the union member.
    e->type = type;
    e->allocator = allocator;
    ZelString *strings[5];
    ZelString **end = StringsOf(e, strings);
    for (ZelString **s = strings; s != end; ++s) ZelStringConstructDefault(*s, allocator); // takes no memory
    if (type == ZEL_PORTALSESSION_EVENTTYPE_NetworkInterfaceChanged) e->payload.networkInterfaceChanged.value = 2;
    return e;
}

void ZelPortalSessionEventDestroy_(ZelPortalSessionEvent *event)
{
    if (event == nullptr) return;
    ZelString *strings[5];
    ZelString **end = StringsOf(event, strings);
    for (ZelString **s = strings; s != end; ++s) ZelStringDestruct(*s);
    ZelAllocatorDeallocate(event->allocator, event, sizeof *event);
}

const char *ZelPortalSessionEpClientRestartReasonGetName(ZelPortalSessionEpClientRestartReason reason)
{
    switch (reason) {
    case ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication: return "ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication";
    case ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NetworkInterfaceChanged:
        return "ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NetworkInterfaceChanged";
    default: return "ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_Undefined";
    }
}

// The offset is not constant: 5 gives 3 (two less), but 10 gives 6 (four less), because 8 and 9
// share the default.
ZelInt ZelPortalSessionLogOutReasonFromEpClientStatus_(ZelInt32 status)
{
    switch (status) {
    case 5: return 3;
    case 6: return 4;
    case 7: return 5;
    case 10: return 6;
    case 11: return 7;
    case 12: return 8;
    case 13: return 9;
    case 14: return 10;
    case 15: return 11;
    default: return 1; // 8, 9 and anything else
    }
}

// Reasons 2 and 3 cross over: 2 becomes 103 and 3 becomes 102.
ZelInt ZelPortalSessionStopAlertReasonFromEpClient_(ZelUint32 reason)
{
    switch (reason) {
    case 1: return 101;
    case 2: return 103;
    case 3: return 102;
    default: return 106;
    }
}

ZelBool ZelPortalSessionParseRingSource_(const char *source, const char **rest, ZelBool *isCall)
{
    // Both prefixes are six characters long, space included. "Conf: " alone passes with an empty
    // rest; a refused source leaves both outputs untouched.
    if (source == nullptr || std::strlen(source) < 6) return false;
    if (strncasecmp(source, "Call: ", 6) == 0) {
        *isCall = true;
    } else if (strncasecmp(source, "Conf: ", 6) == 0) {
        *isCall = false;
    } else {
        return false;
    }
    *rest = source + 6;
    return true;
}

} // extern "C"
