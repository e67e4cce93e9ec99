/*
 * Builds, reads and frees the records behind chat messages and camera control requests. Each
 * message constructor allocates one record, fills it member by member and hands it to a shared
 * pointer together with a deleter; a failure on the way undoes the finished steps and gives NULL.
 * The getters cast the shared pointer back to the record and mostly return pointers into it, so
 * their results last only while some handle keeps that record alive. Camera records (go, stop,
 * nudge, set) are first turned into a tagged command, and a vector of commands is then copied into
 * the message.
 */
#include "Signaling/ZelChatMessage.h"

#include <new>

#include "Signaling/ZelSignalingInternal.h"
#include "Utils/ZelVectorImpl.h"

namespace {

using zel::signaling::OrEmpty;

// Builds the sender part shared by both message kinds. Each failure jumps to the label that
// destroys the strings built so far in reverse order, so after false the caller must only free the
// enclosing record and must not call SenderDestruct.
bool SenderConstruct(ZelMessageSender *s, const char *participantId, const char *userId, ZelBool isLocal, const char *name,
                     const ZelContact *contact, ZelChatMessageSenderType senderType, ZelAllocator *allocator)
{
    // Nothing has been built yet at this point, so a plain return is enough.
    if (ZelStringConstructCStr(&s->participantId, OrEmpty(participantId), allocator) == nullptr) return false;
    if (ZelStringConstructCStr(&s->userId, OrEmpty(userId), allocator) == nullptr) goto participant;
    if (ZelStringConstructCStr(&s->name, OrEmpty(name), allocator) == nullptr) goto user;
    // Recorded because the contact member stays raw storage when no contact is given;
    // SenderDestruct and SenderDisplayName test this flag before touching it.
    s->hasContact = contact != nullptr;
    if (contact != nullptr && ZelContactConstructCopy(&s->contact, contact) == nullptr) goto name;
    s->isLocal = isLocal;
    s->senderType = senderType;
    return true;
// The labels fall through on purpose: entering at name releases three strings, at user two, at
// participant one.
name:
    ZelStringDestruct(&s->name);
user:
    ZelStringDestruct(&s->userId);
participant:
    ZelStringDestruct(&s->participantId);
    return false;
}

// Expects a sender for which SenderConstruct returned true. The contact is destroyed only if it
// was constructed.
void SenderDestruct(ZelMessageSender *s)
{
    if (s->hasContact) ZelContactDestruct(&s->contact);
    ZelStringDestruct(&s->name);
    ZelStringDestruct(&s->userId);
    ZelStringDestruct(&s->participantId);
}

// Picks the first source present and returns a pointer into the sender, not a copy. With neither
// name nor contact it returns the participant id even when that is empty, so the caller gets an
// empty string there and not NULL.
const ZelString *SenderDisplayName(const ZelMessageSender *s)
{
    if (ZelStringLength(&s->name) != 0) return &s->name;
    if (s->hasContact) return ZelContactGetDisplayName(&s->contact);
    return &s->participantId;
}

using zel::signaling::NullWhenEmpty;

// Runs as the shared pointer's deleter, and directly when the shared pointer cannot be built. It
// needs a complete record: the members go first, then the block, with the same size it was
// allocated with.
void DeleteChat(void *object, ZelAllocator *allocator)
{
    auto *impl = static_cast<ZelChatMessageImpl *>(object);
    ZelStringDestruct(&impl->body);
    SenderDestruct(&impl->sender);
    ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
}

// Counterpart of DeleteChat for camera requests, releasing members in the reverse order of
// ZelFeccMessageConstruct.
void DeleteFecc(void *object, ZelAllocator *allocator)
{
    auto *impl = static_cast<ZelFeccMessageImpl *>(object);
    ZelVector_ZelFeccCommandDestruct(&impl->commands);
    ZelStringDestruct(&impl->target);
    SenderDestruct(&impl->sender);
    ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
}

// Both handle types are typedefs of ZelSharedPtr, so the compiler does not notice a camera handle
// passed to a chat getter; the cast relies on the caller using the matching family of functions.
const ZelChatMessageImpl *Chat(const ZelChatMessage *m) { return static_cast<const ZelChatMessageImpl *>(ZelSharedPtrGet(m)); }
const ZelFeccMessageImpl *Fecc(const ZelFeccMessage *m) { return static_cast<const ZelFeccMessageImpl *>(ZelSharedPtrGet(m)); }

using zel::signaling::HandleTraits;

// Adapts the command functions, which return a pointer or NULL, to the bool results used by the
// vector code generated below.
struct CommandTraits {
    using Type = ZelFeccCommand;
    static bool Copy(ZelFeccCommand *slot, const ZelFeccCommand *src) { return ZelFeccCommandConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelFeccCommand *x, const ZelFeccCommand *src) { return ZelFeccCommandAssign(x, src) != nullptr; }
    static void Destroy(ZelFeccCommand *x) { ZelFeccCommandDestruct(x); }
};

// Common first half of building a command. The axis copy is the only step that can fail and comes
// first, so on NULL the command owns nothing. The union is left unset for the caller to fill
// according to type.
ZelFeccCommand *CommandWithAxis(ZelFeccCommand *c, ZelFeccCommandType type, const ZelString *axis)
{
    if (ZelStringConstructCopy(&c->axis, axis) == nullptr) return nullptr;
    c->type = type;
    return c;
}

} // namespace

ZEL_VECTOR_DEFINE(ZelChatMessage, HandleTraits, "Signaling/ZelChatMessage")
ZEL_VECTOR_DEFINE(ZelFeccCommand, CommandTraits, "Signaling/ZelChatMessage")

extern "C" {

// Builds in the order sender, body, plain fields, shared pointer. Until the body exists the undo
// is done by hand, because DeleteChat would destroy a string that was never constructed.
ZelChatMessage *ZelChatMessageConstruct(ZelChatMessage *message, const char *participantId, const char *userId,
                                        ZelBool isLocal, const char *name, const ZelContact *contact,
                                        ZelChatMessageSenderType senderType, const char *body, ZelChatMessageType type,
                                        const ZelTime *time, ZelAllocator *allocator)
{
    auto *impl = static_cast<ZelChatMessageImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelChatMessageImpl)));
    if (impl == nullptr) return nullptr;
    if (!SenderConstruct(&impl->sender, participantId, userId, isLocal, name, contact, senderType, allocator)) {
        ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    if (ZelStringConstructCStr(&impl->body, OrEmpty(body), allocator) == nullptr) {
        SenderDestruct(&impl->sender);
        ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    impl->type = type;
    impl->id = 0;
    // The caller's time is copied, so the pointer need not outlive the call.
    impl->time = time != nullptr ? *time : ZelTimeGetCurrentWallTime();
    // The record is complete from here on, so DeleteChat can undo all of it if the shared pointer
    // cannot be made.
    if (ZelSharedPtrConstruct(message, impl, allocator, DeleteChat) == nullptr) {
        DeleteChat(impl, allocator);
        return nullptr;
    }
    return message;
}

// With no ids, name or contact, the participant and user id getters give NULL, while
// ZelChatMessageGetDisplayName gives an empty string.
ZelChatMessage *ZelChatMessageConstructWithoutSender(ZelChatMessage *message, ZelChatMessageSenderType senderType,
                                                     const char *body, ZelChatMessageType type, const ZelTime *time,
                                                     ZelAllocator *allocator)
{
    return ZelChatMessageConstruct(message, nullptr, nullptr, false, nullptr, nullptr, senderType, body, type, time, allocator);
}

const ZelString *ZelChatMessageGetParticipantId(const ZelChatMessage *m) { return NullWhenEmpty(&Chat(m)->sender.participantId); }
const ZelString *ZelChatMessageGetUserId(const ZelChatMessage *m) { return NullWhenEmpty(&Chat(m)->sender.userId); }
ZelBool ZelChatMessageIsLocal(const ZelChatMessage *m) { return Chat(m)->sender.isLocal; }
ZelChatMessageSenderType ZelChatMessageGetSenderType(const ZelChatMessage *m) { return Chat(m)->sender.senderType; }
ZelChatMessageType ZelChatMessageGetType(const ZelChatMessage *m) { return Chat(m)->type; }
const ZelString *ZelChatMessageGetBody(const ZelChatMessage *m) { return &Chat(m)->body; }
const ZelTime *ZelChatMessageGetTime(const ZelChatMessage *m) { return &Chat(m)->time; }
ZelUint64 ZelChatMessageGetId(const ZelChatMessage *m) { return Chat(m)->id; }
// Writes into the shared record, so the new id is seen through every handle to the same message.
void ZelChatMessageSetId(ZelChatMessage *m, ZelUint64 id) { static_cast<ZelChatMessageImpl *>(ZelSharedPtrGet(m))->id = id; }
const ZelString *ZelChatMessageGetDisplayName(const ZelChatMessage *m) { return SenderDisplayName(&Chat(m)->sender); }

// A NULL axis becomes an empty one. On failure nothing needs destroying; on success the record
// owns its axis until ZelFeccGoDestruct.
ZelFeccGo *ZelFeccGoConstruct(ZelFeccGo *go, const char *axis, ZelFloat64 velocity, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&go->axis, OrEmpty(axis), allocator) == nullptr) return nullptr;
    go->velocity = velocity;
    return go;
}

ZelFeccStop *ZelFeccStopConstruct(ZelFeccStop *stop, const char *axis, ZelAllocator *allocator)
{
    return ZelStringConstructCStr(&stop->axis, OrEmpty(axis), allocator) != nullptr ? stop : nullptr;
}

ZelFeccNudge *ZelFeccNudgeConstruct(ZelFeccNudge *nudge, const char *axis, ZelInt32 nudges, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&nudge->axis, OrEmpty(axis), allocator) == nullptr) return nullptr;
    nudge->nudges = nudges;
    return nudge;
}

ZelFeccSet *ZelFeccSetConstruct(ZelFeccSet *set, const char *axis, ZelFloat64 value, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&set->axis, OrEmpty(axis), allocator) == nullptr) return nullptr;
    set->value = value;
    return set;
}

// Takes no allocator, unlike ZelFeccGoConstruct, because the copy follows the source axis.
ZelFeccGo *ZelFeccGoConstructWithAxis(ZelFeccGo *go, const ZelString *axis, ZelFloat64 velocity)
{
    if (ZelStringConstructCopy(&go->axis, axis) == nullptr) return nullptr;
    go->velocity = velocity;
    return go;
}

ZelFeccStop *ZelFeccStopConstructWithAxis(ZelFeccStop *stop, const ZelString *axis)
{
    return ZelStringConstructCopy(&stop->axis, axis) != nullptr ? stop : nullptr;
}

ZelFeccNudge *ZelFeccNudgeConstructWithAxis(ZelFeccNudge *nudge, const ZelString *axis, ZelInt32 nudges)
{
    if (ZelStringConstructCopy(&nudge->axis, axis) == nullptr) return nullptr;
    nudge->nudges = nudges;
    return nudge;
}

ZelFeccSet *ZelFeccSetConstructWithAxis(ZelFeccSet *set, const ZelString *axis, ZelFloat64 value)
{
    if (ZelStringConstructCopy(&set->axis, axis) == nullptr) return nullptr;
    set->value = value;
    return set;
}

// The axis is the only member of these four records that owns anything; the numbers need no
// cleanup.
void ZelFeccGoDestruct(ZelFeccGo *go) { ZelStringDestruct(&go->axis); }
void ZelFeccStopDestruct(ZelFeccStop *stop) { ZelStringDestruct(&stop->axis); }
void ZelFeccNudgeDestruct(ZelFeccNudge *nudge) { ZelStringDestruct(&nudge->axis); }
void ZelFeccSetDestruct(ZelFeccSet *set) { ZelStringDestruct(&set->axis); }

// Copies out of the record, which stays the caller's to destroy. The type tag tells readers which
// union member is valid, here velocity.
ZelFeccCommand *ZelFeccCommandConstructGo(ZelFeccCommand *c, const ZelFeccGo *go)
{
    if (CommandWithAxis(c, ZEL_FECCCOMMANDTYPE_Go, &go->axis) == nullptr) return nullptr;
    c->u.velocity = go->velocity;
    return c;
}

ZelFeccCommand *ZelFeccCommandConstructStop(ZelFeccCommand *c, const ZelFeccStop *stop)
{
    if (CommandWithAxis(c, ZEL_FECCCOMMANDTYPE_Stop, &stop->axis) == nullptr) return nullptr;
    // Stop has no argument, but the copy and assign functions copy the union whatever the type, so
    // it is given a defined value.
    c->u.value = 0;
    return c;
}

ZelFeccCommand *ZelFeccCommandConstructNudge(ZelFeccCommand *c, const ZelFeccNudge *nudge)
{
    if (CommandWithAxis(c, ZEL_FECCCOMMANDTYPE_Nudge, &nudge->axis) == nullptr) return nullptr;
    c->u.nudges = nudge->nudges;
    return c;
}

ZelFeccCommand *ZelFeccCommandConstructSet(ZelFeccCommand *c, const ZelFeccSet *set)
{
    if (CommandWithAxis(c, ZEL_FECCCOMMANDTYPE_Set, &set->axis) == nullptr) return nullptr;
    c->u.value = set->value;
    return c;
}

ZelFeccCommand *ZelFeccCommandConstructCopy(ZelFeccCommand *c, const ZelFeccCommand *other)
{
    // The cast to unsigned lets one comparison reject both ends: 4 is above Set (3), and a
    // negative value turns into a very large one. The check comes before the axis is read.
    if (static_cast<unsigned>(other->type) > ZEL_FECCCOMMANDTYPE_Set) return nullptr;
    if (CommandWithAxis(c, other->type, &other->axis) == nullptr) return nullptr;
    c->u = other->u;
    return c;
}

// The target must already be a constructed command, since its axis is assigned to and not built
// anew.
ZelFeccCommand *ZelFeccCommandAssign(ZelFeccCommand *c, const ZelFeccCommand *other)
{
    if (c == other) return c;
    if (static_cast<unsigned>(other->type) > ZEL_FECCCOMMANDTYPE_Set) return nullptr;
    // The one step that can fail runs before type and union change, so a failed assignment never
    // pairs a new type with the old argument.
    if (ZelStringAssign(&c->axis, &other->axis) == nullptr) return nullptr;
    c->type = other->type;
    c->u = other->u;
    return c;
}

void ZelFeccCommandDestruct(ZelFeccCommand *c)
{
    // An axis is released only under a known type, so type must stay within Go to Set for as long
    // as the command lives.
    if (static_cast<unsigned>(c->type) <= ZEL_FECCCOMMANDTYPE_Set) ZelStringDestruct(&c->axis);
}

// The sender gets no name and is always of type User. The commands pointer must not be NULL, as
// its range is read directly; an empty vector is a valid argument to form that range from.
ZelFeccMessage *ZelFeccMessageConstruct(ZelFeccMessage *message, const char *participantId, const char *userId,
                                        ZelBool isLocal, const ZelContact *contact, const ZelString *target,
                                        const ZelVector_ZelFeccCommand *commands, ZelAllocator *allocator)
{
    auto *impl = static_cast<ZelFeccMessageImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelFeccMessageImpl)));
    if (impl == nullptr) return nullptr;
    if (!SenderConstruct(&impl->sender, participantId, userId, isLocal, nullptr, contact, ZEL_CHATMESSAGESENDERTYPE_User, allocator)) {
        ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    // Copied by pointer and length so that the message's own allocator can be named;
    // ZelStringConstructCopy has no parameter for it.
    if (ZelStringConstructCStrLen(&impl->target, ZelStringCStr(target), ZelStringLength(target), allocator) == nullptr) {
        SenderDestruct(&impl->sender);
        ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    // Last member to be built, so its failure path releases target, sender and block by hand.
    // Elements go through CommandTraits, whose Copy refuses a type above Set.
    if (ZelVector_ZelFeccCommandConstructRange(&impl->commands, commands->begin, commands->end, allocator) == nullptr) {
        ZelStringDestruct(&impl->target);
        SenderDestruct(&impl->sender);
        ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    if (ZelSharedPtrConstruct(message, impl, allocator, DeleteFecc) == nullptr) {
        DeleteFecc(impl, allocator);
        return nullptr;
    }
    return message;
}

const ZelString *ZelFeccMessageGetUserId(const ZelFeccMessage *m) { return NullWhenEmpty(&Fecc(m)->sender.userId); }
// Since the name is always empty here, the result is the contact's display name or, without a
// contact, the participant id.
const ZelString *ZelFeccMessageGetDisplayName(const ZelFeccMessage *m) { return SenderDisplayName(&Fecc(m)->sender); }
const ZelString *ZelFeccMessageGetTarget(const ZelFeccMessage *m) { return &Fecc(m)->target; }
const ZelVector_ZelFeccCommand *ZelFeccMessageGetCommands(const ZelFeccMessage *m) { return &Fecc(m)->commands; }

} // extern "C"
