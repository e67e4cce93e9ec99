#include "Signaling/ZelOccupant.h"

#include <cstring>

#include "Signaling/ZelSignalingInternal.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelVectorImpl.h"

namespace {

using zel::signaling::RecordTraits;

using OccupantTraits = RecordTraits<ZelOccupant, ZelOccupantConstructCopy, ZelOccupantAssign, ZelOccupantDestruct>;
using MemberInfoTraits = RecordTraits<ZelMemberInfo, ZelMemberInfoConstructCopy, ZelMemberInfoAssign, ZelMemberInfoDestruct>;
using AddressTraits = RecordTraits<ZelParticipantAddress, ZelParticipantAddressConstructCopy, ZelParticipantAddressAssign,
                                   ZelParticipantAddressDestruct>;
using EntryTraits = RecordTraits<ZelParticipantEntry, ZelParticipantEntryConstructCopy, ZelParticipantEntryAssign,
                                 ZelParticipantEntryDestruct>;

} // namespace

ZEL_VECTOR_DEFINE(ZelOccupant, OccupantTraits, "Signaling/ZelOccupant")
ZEL_VECTOR_DEFINE(ZelMemberInfo, MemberInfoTraits, "Signaling/ZelOccupant")
ZEL_VECTOR_DEFINE(ZelParticipantAddress, AddressTraits, "Signaling/ZelOccupant")
ZEL_VECTOR_DEFINE(ZelParticipantEntry, EntryTraits, "Signaling/ZelOccupant")
ZEL_VECTOR_DEFINE(ZelSourceShowRequest, zel::PlainTraits<ZelSourceShowRequest>, "Signaling/ZelOccupant")

extern "C" {

ZelOccupant *ZelOccupantConstruct(ZelOccupant *o, const char *name, ZelAllocator *allocator)
{
    if (name == nullptr || *name == '\0') return nullptr;
    if (ZelStringConstructCStr(&o->name, name, allocator) == nullptr) return nullptr;
    ZelStringConstructDefault(&o->displayName, allocator);
    o->isLocal = o->hasUserId = o->hasContact = false;
    return o;
}

ZelOccupant *ZelOccupantConstructCopy(ZelOccupant *o, const ZelOccupant *other)
{
    if (ZelStringConstructCopy(&o->name, &other->name) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&o->displayName, &other->displayName) == nullptr) {
        ZelStringDestruct(&o->name);
        return nullptr;
    }
    o->hasUserId = o->hasContact = false;
    if ((other->hasUserId && ZelStringConstructCopy(&o->userId, &other->userId) == nullptr)) {
        ZelOccupantDestruct(o);
        return nullptr;
    }
    o->hasUserId = other->hasUserId;
    if (other->hasContact && ZelContactConstructCopy(&o->contact, &other->contact) == nullptr) {
        ZelOccupantDestruct(o);
        return nullptr;
    }
    o->hasContact = other->hasContact;
    o->isLocal = other->isLocal;
    return o;
}

ZelOccupant *ZelOccupantAssign(ZelOccupant *o, const ZelOccupant *other)
{
    if (o == other) return o;
    if (ZelStringAssign(&o->name, &other->name) == nullptr) return nullptr;
    if (ZelStringAssign(&o->displayName, &other->displayName) == nullptr) return nullptr;
    if (other->hasUserId) {
        if (o->hasUserId) {
            if (ZelStringAssign(&o->userId, &other->userId) == nullptr) return nullptr;
        } else {
            if (ZelStringConstructCopy(&o->userId, &other->userId) == nullptr) return nullptr;
            o->hasUserId = true;
        }
    } else if (o->hasUserId) {
        ZelStringDestruct(&o->userId);
        o->hasUserId = false;
    }
    if (other->hasContact) {
        if (o->hasContact) {
            if (ZelContactAssign(&o->contact, &other->contact) == nullptr) return nullptr;
        } else {
            if (ZelContactConstructCopy(&o->contact, &other->contact) == nullptr) return nullptr;
            o->hasContact = true;
        }
    } else if (o->hasContact) {
        ZelContactDestruct(&o->contact);
        o->hasContact = false;
    }
    o->isLocal = other->isLocal;
    return o;
}

void ZelOccupantDestruct(ZelOccupant *o)
{
    if (o->hasContact) ZelContactDestruct(&o->contact);
    if (o->hasUserId) ZelStringDestruct(&o->userId);
    o->hasContact = o->hasUserId = false;
    ZelStringDestruct(&o->displayName);
    ZelStringDestruct(&o->name);
}

ZelBool ZelOccupantSetUserId(ZelOccupant *o, const char *userId)
{
    if (o->hasUserId) return ZelStringAssignCStr(&o->userId, userId != nullptr ? userId : "") != nullptr;
    if (ZelStringConstructCStr(&o->userId, userId != nullptr ? userId : "", o->name.allocator) == nullptr) return false;
    o->hasUserId = true;
    return true;
}

ZelBool ZelOccupantSetContact(ZelOccupant *o, const ZelContact *contact)
{
    if (o->hasContact) return ZelContactAssign(&o->contact, contact) != nullptr;
    if (ZelContactConstructCopy(&o->contact, contact) == nullptr) return false;
    o->hasContact = true;
    return true;
}

const ZelString *ZelOccupantGetShownName(const ZelOccupant *o)
{
    return ZelStringLength(&o->displayName) != 0 ? &o->displayName : &o->name;
}

ZelMemberInfo *ZelMemberInfoConstruct(ZelMemberInfo *m, const char *id, ZelAllocator *allocator)
{
    if (id == nullptr || *id == '\0') return nullptr;
    if (ZelStringConstructCStr(&m->id, id, allocator) == nullptr) return nullptr;
    ZelStringConstructDefault(&m->uri, allocator);
    ZelStringConstructDefault(&m->displayText, allocator);
    ZelVector_ZelSourceConstruct(&m->sources, allocator);
    m->isLocal = m->isRecording = m->isHidden = false;
    m->isSelectable = true;
    return m;
}

ZelMemberInfo *ZelMemberInfoConstructCopy(ZelMemberInfo *m, const ZelMemberInfo *other)
{
    if (ZelStringConstructCopy(&m->id, &other->id) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&m->uri, &other->uri) == nullptr) goto id;
    if (ZelStringConstructCopy(&m->displayText, &other->displayText) == nullptr) goto uri;
    if (ZelVector_ZelSourceConstructCopy(&m->sources, &other->sources) == nullptr) goto text;
    m->isLocal = other->isLocal;
    m->isRecording = other->isRecording;
    m->isHidden = other->isHidden;
    m->isSelectable = other->isSelectable;
    return m;
text:
    ZelStringDestruct(&m->displayText);
uri:
    ZelStringDestruct(&m->uri);
id:
    ZelStringDestruct(&m->id);
    return nullptr;
}

ZelMemberInfo *ZelMemberInfoAssign(ZelMemberInfo *m, const ZelMemberInfo *other)
{
    if (m == other) return m;
    if (ZelStringAssign(&m->id, &other->id) == nullptr || ZelStringAssign(&m->uri, &other->uri) == nullptr ||
        ZelStringAssign(&m->displayText, &other->displayText) == nullptr ||
        ZelVector_ZelSourceAssign(&m->sources, &other->sources) == nullptr)
        return nullptr;
    m->isLocal = other->isLocal;
    m->isRecording = other->isRecording;
    m->isHidden = other->isHidden;
    m->isSelectable = other->isSelectable;
    return m;
}

void ZelMemberInfoDestruct(ZelMemberInfo *m)
{
    ZelVector_ZelSourceDestruct(&m->sources);
    ZelStringDestruct(&m->displayText);
    ZelStringDestruct(&m->uri);
    ZelStringDestruct(&m->id);
}

ZelUint32 ZelMemberInfoParseFlags(const char *text)
{
    if (text == nullptr || *text == '\0') return 0;
    ZelUint32 value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10u + static_cast<ZelUint32>(*p - '0');
    }
    return value;
}

void ZelMemberInfoApplyFlags(ZelMemberInfo *m, ZelUint32 flags)
{
    m->isRecording = (flags & ZEL_MEMBERFLAG_Recording) != 0;
    m->isHidden = (flags & ZEL_MEMBERFLAG_Hidden) != 0;
    m->isSelectable = (flags & ZEL_MEMBERFLAG_NotSelectable) == 0;
}

ZelMemberUpdate *ZelMemberUpdateConstruct(ZelMemberUpdate *u)
{
    std::memset(u, 0, sizeof *u);
    return u;
}

ZelMemberUpdate *ZelMemberUpdateCopy(ZelMemberUpdate *u, const ZelMemberUpdate *other)
{
    *u = *other;
    return u;
}

ZelMemberUpdate *ZelMemberUpdateMerge(ZelMemberUpdate *u, const ZelMemberUpdate *other)
{
    if (other->hasRecording) {
        u->recording = other->recording;
        u->hasRecording = true;
    }
    if (other->hasHidden) {
        u->hidden = other->hidden;
        u->hasHidden = true;
    }
    if (other->hasSelectable) {
        u->selectable = other->selectable;
        u->hasSelectable = true;
    }
    return u;
}

void ZelMemberUpdateClear(ZelMemberUpdate *u) { u->hasRecording = u->hasHidden = u->hasSelectable = false; }

ZelBool ZelMemberUpdateIsEmpty(const ZelMemberUpdate *u) { return !u->hasRecording && !u->hasHidden && !u->hasSelectable; }

ZelParticipantAddress *ZelParticipantAddressConstruct(ZelParticipantAddress *a, const ZelString *id, const ZelString *text,
                                                      const ZelString *context, ZelAllocator *allocator)
{
    if (ZelStringConstructCStrLen(&a->id, ZelStringCStr(id), ZelStringLength(id), allocator) == nullptr) return nullptr;
    const char *t = text != nullptr ? ZelStringCStr(text) : "";
    if (ZelStringConstructCStrLen(&a->text, t, text != nullptr ? ZelStringLength(text) : 0, allocator) == nullptr) goto id;
    if (ZelStringConstructCStrLen(&a->context, ZelStringCStr(context), ZelStringLength(context), allocator) == nullptr) goto text;
    if (ZelUriConstructDefault(&a->uri, allocator) == nullptr) goto context;
    return a;
context:
    ZelStringDestruct(&a->context);
text:
    ZelStringDestruct(&a->text);
id:
    ZelStringDestruct(&a->id);
    return nullptr;
}

ZelParticipantAddress *ZelParticipantAddressConstructCopy(ZelParticipantAddress *a, const ZelParticipantAddress *other)
{
    if (ZelStringConstructCopy(&a->id, &other->id) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&a->text, &other->text) == nullptr) goto id;
    if (ZelStringConstructCopy(&a->context, &other->context) == nullptr) goto text;
    if (ZelUriConstructCopy(&a->uri, &other->uri) == nullptr) goto context;
    return a;
context:
    ZelStringDestruct(&a->context);
text:
    ZelStringDestruct(&a->text);
id:
    ZelStringDestruct(&a->id);
    return nullptr;
}

ZelParticipantAddress *ZelParticipantAddressAssign(ZelParticipantAddress *a, const ZelParticipantAddress *other)
{
    if (a == other) return a;
    if (ZelStringAssign(&a->id, &other->id) == nullptr || ZelStringAssign(&a->text, &other->text) == nullptr ||
        ZelStringAssign(&a->context, &other->context) == nullptr || ZelUriAssign(&a->uri, &other->uri) == nullptr)
        return nullptr;
    return a;
}

void ZelParticipantAddressDestruct(ZelParticipantAddress *a)
{
    ZelUriDestruct(&a->uri);
    ZelStringDestruct(&a->context);
    ZelStringDestruct(&a->text);
    ZelStringDestruct(&a->id);
}

ZelParticipantEntry *ZelParticipantEntryConstruct(ZelParticipantEntry *e, const ZelString *id, ZelAllocator *allocator)
{
    if (ZelStringConstructCStrLen(&e->id, ZelStringCStr(id), ZelStringLength(id), allocator) == nullptr) return nullptr;
    ZelStringConstructDefault(&e->displayText, allocator);
    ZelVector_ZelParticipantAddressConstruct(&e->addresses, allocator);
    ZelVector_ZelStringConstruct(&e->ids, allocator);
    e->hasDisplayText = e->hasIds = false;
    e->hasAddresses = 0;
    e->value = 0;
    e->allocator = allocator;
    return e;
}

ZelParticipantEntry *ZelParticipantEntryConstructCopy(ZelParticipantEntry *e, const ZelParticipantEntry *other)
{
    if (ZelParticipantEntryConstruct(e, &other->id, other->allocator) == nullptr) return nullptr;
    if (ZelParticipantEntryAssign(e, other) == nullptr) {
        ZelParticipantEntryDestruct(e);
        return nullptr;
    }
    return e;
}

ZelParticipantEntry *ZelParticipantEntryAssign(ZelParticipantEntry *e, const ZelParticipantEntry *other)
{
    if (e == other) return e;
    if (ZelStringAssign(&e->id, &other->id) == nullptr || ZelStringAssign(&e->displayText, &other->displayText) == nullptr ||
        ZelVector_ZelParticipantAddressAssign(&e->addresses, &other->addresses) == nullptr ||
        ZelVector_ZelStringAssign(&e->ids, &other->ids) == nullptr)
        return nullptr;
    e->hasDisplayText = other->hasDisplayText;
    e->hasAddresses = other->hasAddresses;
    e->hasIds = other->hasIds;
    e->value = other->value;
    return e;
}

void ZelParticipantEntryDestruct(ZelParticipantEntry *e)
{
    ZelVector_ZelStringDestruct(&e->ids);
    ZelVector_ZelParticipantAddressDestruct(&e->addresses);
    ZelStringDestruct(&e->displayText);
    ZelStringDestruct(&e->id);
    e->allocator = nullptr;
}

} // extern "C"
