/*
 * Keeps the participants of a conference in a table with four indexes and turns incoming
 * participant updates into table changes plus a list of what changed. A received message is walked
 * item by item; add, remove and change items go to their own functions, which edit the table and
 * append a matching entry to a shared result list. That list is then written to the result
 * message. Table functions link and unlink entries without freeing them, except for the clear, so
 * the code that takes an entry out must delete it or put it back. The add, remove and change
 * functions keep table and result list in step by undoing or holding back one side when the other
 * fails.
 */
#include "ConferenceServer/ConfData/ZelCsConfDataParticipantData.h"

#include <cstring>
#include <initializer_list>

#include "ConferenceServer/ConfData/ZelCsConfDataMessageInternal.h"
#include "ConferenceServer/ConfData/ZelCsConfDataTableInternal.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "ConferenceServer/ConfData/ZelCsConfDataParticipantData";

#define PARTICIPANT_LOG(level, ...) ZEL_LOG(level, ZelCsConfDataGetLogCategory(), kFile, __VA_ARGS__)

using namespace zel::confdata;
using Info = ZelCsConfDataParticipantInfo;
using Table = ZelCsConfDataParticipantTable;
using ResultList = ZelVector_ZelCsConfDataParserParticipantType;

// Unlinks everything the entry has in the table.
void Unlink(Table *t, Info *e)
{
    // An entry is linked by focusId or by participantUri, not both, and a half-finished insert has
    // fewer links still, so some of these nodes can be null when they are passed on.
    IndexErase(&t->byFocusId, &e->byFocusIdNode);
    IndexErase(&t->byParticipantUri, &e->byParticipantUriNode);
    IndexErase(&t->byEndpointId, &e->byEndpointIdNode);
    IndexErase(&t->byAltId, &e->byAltIdNode);
    // A null owner marks the entry as free. Insert refuses an entry whose owner is set, so this
    // reset is what allows a replaced participant to be put back later.
    e->owner = nullptr;
}

// Adds the entry at the tail, so the list keeps the order of the calls. The list must already
// carry its allocator. The node points to the entry but does not own it.
bool ListAppend(ZelCsConfDataParticipantInfoList *list, Info *e)
{
    auto *node = static_cast<ZelCsConfDataParticipantInfoListNode *>(
        ZelAllocatorAllocate(list->allocator, sizeof(ZelCsConfDataParticipantInfoListNode)));
    if (node == nullptr) return false;
    *node = {list->last, nullptr, e};
    if (list->last != nullptr) list->last->next = node;
    else list->first = node;
    list->last = node;
    return true;
}

// Builds a result entry of kind 1 (remove). The altId alone identifies the participant, so the
// other fields stay null.
bool AppendRemove(ResultList *list, const ZelString *altId)
{
    return ZelCsConfDataMessageParticipantListAddInfo(list, 1, altId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr);
}

// The Add entry of a participant as it is stored: every field, userId even when empty.
bool AppendAdd(ResultList *list, const Info *e)
{
    // The list function takes pointers to the message types, while the entry stores plain numbers
    // and 0/1 flags, so converted locals are needed. The focusId and originId are not passed on
    // and do not appear in the result entry.
    const auto type = ZelCsConfDataParticipantType(e->clientType);
    const auto role = ZelCsConfDataParticipantRole(e->clearance);
    const auto job = ZelCsConfDataParticipantJob(e->job);
    const ZelBool video = e->videoBlocked != 0, audio = e->audioBlocked != 0, share = e->shareBlocked != 0;
    return ZelCsConfDataMessageParticipantListAddInfo(list, 0, &e->altId, &e->endpointId, &e->userId, &type, &role, &job,
                                                      &video, &audio, &share, &e->participantUri);
}

// The focus checks of Remove and Change: false (logged with the operation's texts) when the
// request may not touch the entry.
bool FocusAllows(const Info *e, const ZelString *focusId, ZelBool directOnly, const char *wrong, const char *indirect,
                 const ZelString *altId)
{
    // A given focusId must equal the stored one. For example, an entry stored under focus "A"
    // refuses a request from "B", and an entry with an empty focusId refuses both.
    if (focusId != nullptr && !ZelStringEqual(focusId, &e->focusId)) {
        PARTICIPANT_LOG(ZEL_LOGLEVEL_WARNING, wrong, S(altId));
        return false;
    }
    // Without a focusId, directOnly limits the request to entries whose own focusId is empty. With
    // directOnly false, a null focusId may touch any entry.
    if (focusId == nullptr && directOnly && !Empty(&e->focusId)) {
        PARTICIPANT_LOG(ZEL_LOGLEVEL_WARNING, indirect, S(altId));
        return false;
    }
    return true;
}

} // namespace

extern "C" {

// Allocates an entry and copies the six texts into it. The result belongs to no table yet, and the
// caller owns it. userId, focusId and originId are not required here, unlike the other three
// texts. Returns null when a required argument is missing or an allocation or copy fails.
ZelCsConfDataParticipantInfo *ZelCsConfDataParticipantInfoCreate(
    const ZelString *altId, const ZelString *endpointId, const ZelString *participantUri, const ZelString *userId,
    ZelInt32 clientType, const ZelString *focusId, const ZelString *originId, ZelInt32 clearance, ZelInt32 job,
    ZelBool videoBlocked, ZelBool audioBlocked, ZelBool shareBlocked, ZelAllocator *allocator)
{
    if (altId == nullptr || endpointId == nullptr || participantUri == nullptr || allocator == nullptr) return nullptr;
    auto *e = static_cast<Info *>(ZelAllocatorAllocate(allocator, sizeof(Info)));
    if (e == nullptr) return nullptr;
    // Zeroing leaves the owner and the four index nodes null. Insert depends on the null owner to
    // accept the entry, and Unlink may see nodes that were never set.
    std::memset(static_cast<void *>(e), 0, sizeof(*e));
    e->allocator = allocator;
    // Both arrays must keep the same order, because the loop pairs them by position.
    ZelString *texts[] = {&e->altId, &e->endpointId, &e->participantUri, &e->userId, &e->focusId, &e->originId};
    const ZelString *from[] = {altId, endpointId, participantUri, userId, focusId, originId};
    for (std::size_t i = 0; i < 6; ++i) {
        // On failure, the texts copied so far are released in reverse. If the copy at index 3
        // fails, indexes 2, 1 and 0 are destructed, and index 3 itself is left alone.
        if (!CopyText(texts[i], from[i], allocator)) {
            while (i-- > 0) ZelStringDestruct(texts[i]);
            ZelAllocatorDeallocate(allocator, e, sizeof(*e));
            return nullptr;
        }
    }
    e->clientType = clientType;
    e->clearance = clearance;
    e->job = job;
    // Any true value is stored as exactly 1, so the flags can later be compared with 0 and logged
    // as 0 or 1.
    e->videoBlocked = videoBlocked ? 1 : 0;
    e->audioBlocked = audioBlocked ? 1 : 0;
    e->shareBlocked = shareBlocked ? 1 : 0;
    return e;
}

// Frees the texts and the entry with the allocator it was created with. It does not touch the
// indexes, so the entry must be unlinked first, or the indexes cleared right after as the table
// clear does. Null is accepted, which lets the add path pass its old entry without checking it.
void ZelCsConfDataParticipantInfoDelete(ZelCsConfDataParticipantInfo *e)
{
    if (e == nullptr) return;
    for (ZelString *s : {&e->altId, &e->endpointId, &e->participantUri, &e->userId, &e->focusId, &e->originId})
        ZelStringDestruct(s);
    ZelAllocatorDeallocate(e->allocator, e, sizeof(*e));
}

// Frees the nodes but not the entries they point to; those stay with whoever took them from the
// table.
void ZelCsConfDataParticipantInfoListDestruct(ZelCsConfDataParticipantInfoList *list)
{
    for (ZelCsConfDataParticipantInfoListNode *n = list->first; n != nullptr;) {
        // The next pointer must be read before the node is freed.
        ZelCsConfDataParticipantInfoListNode *next = n->next;
        ZelAllocatorDeallocate(list->allocator, n, sizeof(*n));
        n = next;
    }
    list->first = list->last = nullptr;
}

// Builds the four indexes, or none: if one fails, those already built are destructed and null is
// returned. The allocator kept here is later used for new entries and for the nodes of taken
// lists.
ZelCsConfDataParticipantTable *ZelCsConfDataParticipantTableConstruct(ZelCsConfDataParticipantTable *t,
                                                                      ZelAllocator *allocator)
{
    if (t == nullptr || allocator == nullptr) return nullptr;
    Map *maps[] = {&t->byAltId, &t->byEndpointId, &t->byParticipantUri, &t->byFocusId};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!IndexConstruct(maps[i], allocator)) {
            while (i-- > 0) ZelUnordered_ZelString__ZelVoidPtrDestruct(maps[i]);
            return nullptr;
        }
    }
    t->allocator = allocator;
    return t;
}

// Destructs the indexes without deleting the participants in them. Entries still in the table have
// to be released by a clear beforehand.
void ZelCsConfDataParticipantTableDestruct(ZelCsConfDataParticipantTable *t)
{
    if (t == nullptr) return;
    for (Map *m : {&t->byFocusId, &t->byParticipantUri, &t->byEndpointId, &t->byAltId}) ZelUnordered_ZelString__ZelVoidPtrDestruct(m);
}

void ZelCsConfDataParticipantTableClear(ZelCsConfDataParticipantTable *t)
{
    if (t == nullptr || ZelUnordered_ZelString__ZelVoidPtrEmpty(&t->byAltId)) return;
    // The altId index is the one to walk for deletion, because a successful insert always links an
    // entry there, while the focusId and URI indexes each hold just a part of the entries. The
    // indexes are emptied straight afterwards, since their values now point to freed entries.
    IndexEach(&t->byAltId, [](void *e) { ZelCsConfDataParticipantInfoDelete(static_cast<Info *>(e)); });
    for (Map *m : {&t->byAltId, &t->byEndpointId, &t->byParticipantUri, &t->byFocusId}) ZelUnordered_ZelString__ZelVoidPtrClear(m);
}

// Links a free entry into the altId and endpointId indexes and one of the other two. On failure
// the caller still owns the entry. The existing pointer is filled solely for a taken altId, so a
// false result with existing left null means some other failure.
ZelBool ZelCsConfDataParticipantTableInsert(ZelCsConfDataParticipantTable *t, ZelCsConfDataParticipantInfo *e,
                                            ZelCsConfDataParticipantInfo **existing)
{
    if (existing != nullptr) *existing = nullptr;
    // An entry that already has an owner is refused, so it cannot sit in two tables or be linked
    // twice.
    if (t == nullptr || e == nullptr || e->owner != nullptr) return false;
    void *found = nullptr;
    e->byAltIdNode = IndexInsert(&t->byAltId, &e->altId, e, &found);
    if (e->byAltIdNode == nullptr) {
        if (existing != nullptr) *existing = static_cast<Info *>(found);
        return false;
    }
    // A taken EndpointId or participant URI is no replacement: the insert fails.
    bool ok = (e->byEndpointIdNode = IndexInsert(&t->byEndpointId, &e->endpointId, e, nullptr)) != nullptr;
    // With a focusId, the entry goes into the multi index, where many participants may share one
    // focus, and its URI is not checked for duplicates. Without one, it goes into the URI index,
    // where the URI must be unique.
    if (ok && !Empty(&e->focusId)) ok = (e->byFocusIdNode = IndexInsertMulti(&t->byFocusId, &e->focusId, e)) != nullptr;
    else if (ok) ok = (e->byParticipantUriNode = IndexInsert(&t->byParticipantUri, &e->participantUri, e, nullptr)) != nullptr;
    if (!ok) {
        // Takes back the links made so far, so a failed insert leaves the table as it was and the
        // entry can be deleted or tried again.
        Unlink(t, e);
        return false;
    }
    e->owner = t;
    return true;
}

// Unlinks the entry and hands it back to the caller, who must delete or reinsert it.
ZelBool ZelCsConfDataParticipantTableRemove(ZelCsConfDataParticipantTable *t, ZelCsConfDataParticipantInfo *e)
{
    if (e == nullptr) return false;
    // An entry without an owner counts as removed already and gives true. One that belongs to
    // another table gives false and stays untouched.
    if (e->owner != t) return e->owner == nullptr;
    Unlink(t, e);
    return true;
}

// Moves the participants of one focus out of the table into the list and returns how many were
// taken. The caller then owns the entries and must also destruct the list.
ZelUint ZelCsConfDataParticipantTableTakeByFocusId(ZelCsConfDataParticipantTable *t, const ZelString *focusId,
                                                   ZelCsConfDataParticipantInfoList *list)
{
    // The list is reset before the argument checks, so it is empty and can be destructed even when
    // the call returns 0 early.
    if (list != nullptr) *list = {nullptr, nullptr, t != nullptr ? t->allocator : nullptr};
    if (t == nullptr || focusId == nullptr || list == nullptr) return 0;
    ZelUint count = 0;
    IndexEachOf(&t->byFocusId, focusId, [&](void *e) { count += ListAppend(list, static_cast<Info *>(e)); });
    // Unlinking waits until the walk over the index is over, because it erases from the very index
    // being walked. Entries that made it into the list are the ones unlinked.
    for (ZelCsConfDataParticipantInfoListNode *n = list->first; n != nullptr; n = n->next) Unlink(t, n->entry);
    return count;
}

// Unlinks and returns the participant with this URI, now owned by the caller, or null.
// Participants with a focusId are not found here, because Insert does not put them in the URI
// index.
ZelCsConfDataParticipantInfo *ZelCsConfDataParticipantTableTakeByParticipantUri(ZelCsConfDataParticipantTable *t,
                                                                                const ZelString *participantUri)
{
    if (t == nullptr || participantUri == nullptr) return nullptr;
    auto *e = static_cast<Info *>(IndexFind(&t->byParticipantUri, participantUri));
    if (e != nullptr) Unlink(t, e);
    return e;
}

// Looks a participant up by altId. The entry stays owned by the table, so the pointer is good
// until the entry is removed, replaced or cleared.
ZelCsConfDataParticipantInfo *ZelCsConfDataParticipantTableFind(const ZelCsConfDataParticipantTable *t,
                                                                 const ZelString *altId)
{
    if (t == nullptr || altId == nullptr) return nullptr;
    return static_cast<Info *>(IndexFind(&t->byAltId, altId));
}

ZelCsConfDataParticipantData *ZelCsConfDataParticipantDataConstruct(ZelCsConfDataParticipantData *data,
                                                                    ZelAllocator *allocator)
{
    if (data == nullptr) return nullptr;
    return ZelCsConfDataParticipantTableConstruct(&data->table, allocator) != nullptr ? data : nullptr;
}

void ZelCsConfDataParticipantDataDestruct(ZelCsConfDataParticipantData *data)
{
    if (data != nullptr) ZelCsConfDataParticipantTableDestruct(&data->table);
}

void ZelCsConfDataParticipantDataClear(ZelCsConfDataParticipantData *data)
{
    if (data != nullptr) ZelCsConfDataParticipantTableClear(&data->table);
}

// Adds a participant, or replaces the one with the same altId, and appends the add entry to the
// result list. The old entry is kept until the list has accepted the new one, so a failure at any
// step can try to put it back. Null is allowed for userId, focusId and originId; another null
// argument gives false.
ZelBool ZelCsConfDataParticipantDataAddWithResultList(
    const ZelString *altId, ZelCsConfDataParticipantData *data, const ZelString *participantUri,
    const ZelString *focusId, const ZelString *originId, const ZelString *endpointId, const ZelString *userId,
    const ZelCsConfDataParticipantType *clientType, const ZelCsConfDataParticipantRole *clearance,
    const ZelCsConfDataParticipantJob *job, const ZelBool *videoBlocked, const ZelBool *audioBlocked,
    const ZelBool *shareBlocked, ZelVector_ZelCsConfDataParserParticipantType *resultList)
{
    if (altId == nullptr || data == nullptr || participantUri == nullptr || endpointId == nullptr || clientType == nullptr ||
        clearance == nullptr || job == nullptr || videoBlocked == nullptr || audioBlocked == nullptr ||
        shareBlocked == nullptr || resultList == nullptr)
        return false;
    Table *t = &data->table;
    Info *e = ZelCsConfDataParticipantInfoCreate(altId, endpointId, participantUri, userId, *clientType, focusId, originId,
                                                 *clearance, *job, *videoBlocked, *audioBlocked, *shareBlocked, t->allocator);
    if (e == nullptr) {
        PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR, "ZelCsConfDataParticipantDataAddWithResultList: Error creating participant object for: %s.",
                        S(altId));
        return false;
    }
    Info *old = nullptr;
    if (!ZelCsConfDataParticipantTableInsert(t, e, &old)) {
        // No old entry was reported, so the altId is not the conflict. The endpointId or URI may
        // be taken by another participant, or an index insert failed, and replacing would not
        // help.
        if (old == nullptr) {
            PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR, "ZelCsConfDataParticipantDataAddWithResultList: Error adding participant: %s.", S(altId));
            ZelCsConfDataParticipantInfoDelete(e);
            return false;
        }
        PARTICIPANT_LOG(ZEL_LOGLEVEL_INFO, "ZelCsConfDataParticipantDataAddWithResultList: Participant already exists, replacing: %s.",
                        S(altId));
        if (!ZelCsConfDataParticipantTableRemove(t, old)) {
            PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR,
                            "ZelCsConfDataParticipantDataAddWithResultList: Error removing conflicting participant from table: %s", S(altId));
            ZelCsConfDataParticipantInfoDelete(e);
            return false;
        }
        // This can still fail with the altId free. If participant "7" is replaced by one whose
        // endpointId belongs to participant "9", the first insert stops at the altId, and this one
        // stops at the endpointId.
        if (!ZelCsConfDataParticipantTableInsert(t, e, nullptr)) {
            PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR,
                            "ZelCsConfDataParticipantDataAddWithResultList: Error replacing participant: %s,, restoring old info", S(altId));
            // The failed insert has released its links again, so the keys of the old entry are
            // free. If it still cannot be linked, nothing owns it any more and it has to be
            // deleted.
            if (!ZelCsConfDataParticipantTableInsert(t, old, nullptr)) {
                PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR,
                                "ZelCsConfDataParticipantDataAddWithResultList: Error undoing replaced participant: %s, old participant lost.",
                                S(altId));
                ZelCsConfDataParticipantInfoDelete(old);
            }
            ZelCsConfDataParticipantInfoDelete(e);
            return false;
        }
    }
    if (AppendAdd(resultList, e)) {
        PARTICIPANT_LOG(ZEL_LOGLEVEL_DEBUG,
                        "ZelCsConfDataParticipantDataAddWithResultList: Participant added: %s, %s, %s, %s, %s, %s, %d, %d, %d, %s",
                        S(&e->altId), S(&e->endpointId), S(&e->userId), ZelCsConfDataParticipantTypeGetName(ZelUint(e->clientType)),
                        ZelCsConfDataParticipantRoleGetName(ZelUint(e->clearance)), ZelCsConfDataParticipantJobGetName(e->job),
                        int(e->videoBlocked), int(e->audioBlocked), int(e->shareBlocked), S(&e->participantUri));
        // The replacement is final from here on, so the old entry can go. It is null when nothing
        // was replaced.
        ZelCsConfDataParticipantInfoDelete(old);
        return true;
    }
    PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR, "ZelCsConfDataParticipantDataAddWithResultList: Error adding participant to result list: %s",
                    S(altId));
    // The new entry must leave the table before the old one returns, because both have the same
    // altId. It is deleted only if it could be unlinked, as the table would otherwise keep a
    // dangling pointer.
    if (ZelCsConfDataParticipantTableRemove(t, e)) ZelCsConfDataParticipantInfoDelete(e);
    else PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR, "ZelCsConfDataParticipantDataAddWithResultList: Error undoing participant add: %s", S(altId));
    if (old != nullptr && !ZelCsConfDataParticipantTableInsert(t, old, nullptr)) {
        PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR,
                        "ZelCsConfDataParticipantDataAddWithResultList: Error undoing replaced participant: %s, old participant lost.",
                        S(altId));
        ZelCsConfDataParticipantInfoDelete(old);
    }
    return false;
}

// Removes a participant and appends a remove entry. An unknown altId counts as success but adds
// nothing to the list. The altId is still read after the entry is deleted, so it must not be the
// entry's own string.
ZelBool ZelCsConfDataParticipantDataRemoveWithResultList(const ZelString *altId, ZelCsConfDataParticipantData *data,
                                                         const ZelString *focusId, ZelBool directOnly,
                                                         ZelVector_ZelCsConfDataParserParticipantType *resultList)
{
    if (altId == nullptr || data == nullptr || resultList == nullptr) {
        PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR,
                        "ConfDataParticipantDataRemoveWithResultList: Participant can not be removed due to invalid information.");
        return false;
    }
    Table *t = &data->table;
    Info *e = ZelCsConfDataParticipantTableFind(t, altId);
    if (e == nullptr) {
        PARTICIPANT_LOG(ZEL_LOGLEVEL_DEBUG, "ConfDataParticipantDataRemoveWithResultList: Participant already doesn't exist: %s.",
                        S(altId));
        return true;
    }
    if (!FocusAllows(e, focusId, directOnly,
                     "ConfDataParticipantDataRemoveWithResultList: Participant remove request from wrong focusId: %s.",
                     "ConfDataParticipantDataRemoveWithResultList: Participant remove request for indrect participant: %s.", altId))
        return false;
    // The list entry comes first because it is easy to take back. If it cannot be added, the table
    // has not been touched.
    if (!AppendRemove(resultList, altId)) {
        PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR,
                        "ConfDataParticipantDataRemoveWithResultList: Error adding participant remove to result list: %s", S(altId));
        return false;
    }
    if (!ZelCsConfDataParticipantTableRemove(t, e)) {
        PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR, "ConfDataParticipantDataRemoveWithResultList: Error removing participant: %s", S(altId));
        // The entry just appended is the last one, so dropping that index restores the list.
        ZelCsConfDataMessageParticipantListRemoveAt(resultList, ZelCsConfDataMessageParticipantListGetSize(resultList) - 1);
        return false;
    }
    ZelCsConfDataParticipantInfoDelete(e);
    PARTICIPANT_LOG(ZEL_LOGLEVEL_DEBUG, "ConfDataParticipantDataRemoveWithResultList: Participant removed: %s", S(altId));
    return true;
}

// Updates role, job and block flags of an existing participant; a null pointer leaves that field
// as it is. Unlike a remove, an unknown altId is a failure.
ZelBool ZelCsConfDataParticipantDataChangeWithResultList(
    const ZelString *altId, ZelCsConfDataParticipantData *data, const ZelCsConfDataParticipantRole *clearance,
    const ZelCsConfDataParticipantJob *job, const ZelBool *videoBlocked, const ZelBool *audioBlocked,
    const ZelBool *shareBlocked, const ZelString *focusId, ZelBool directOnly,
    ZelVector_ZelCsConfDataParserParticipantType *resultList)
{
    if (altId == nullptr || data == nullptr || resultList == nullptr) {
        PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR,
                        "ConfDataParticipantDataChangeWithResultList: Participant info can not be changed due to invalid information.");
        return false;
    }
    Info *e = ZelCsConfDataParticipantTableFind(&data->table, altId);
    if (e == nullptr) {
        PARTICIPANT_LOG(ZEL_LOGLEVEL_DEBUG,
                        "ConfDataParticipantDataChangeWithResultList: Participant info can not be changed because it doesn't exist: %s.",
                        S(altId));
        return false;
    }
    if (!FocusAllows(e, focusId, directOnly,
                     "ConfDataParticipantDataChangeWithResultList: Participant change request from wrong focusId: %s.",
                     "ConfDataParticipantDataChangeWithResultList: Participant change request for indrect participant: %s.", altId))
        return false;
    // Kind 2 carries just the fields that were given. It is appended before the entry is edited,
    // so a failed append leaves the participant unchanged and no old values need saving.
    if (!ZelCsConfDataMessageParticipantListAddInfo(resultList, 2, altId, nullptr, nullptr, nullptr, clearance, job,
                                                    videoBlocked, audioBlocked, shareBlocked, nullptr)) {
        PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR, "ConfDataParticipantDataChangeWithResultList: Error adding participant to result list: %s",
                        S(altId));
        return false;
    }
    if (clearance != nullptr) {
        e->clearance = *clearance;
        PARTICIPANT_LOG(ZEL_LOGLEVEL_DEBUG, "ConfDataParticipantDataChangeWithResultList: Clearance updated: %s - %s", S(altId),
                        ZelCsConfDataParticipantRoleGetName(ZelUint(*clearance)));
    }
    if (job != nullptr) {
        e->job = *job;
        PARTICIPANT_LOG(ZEL_LOGLEVEL_DEBUG, "ConfDataParticipantDataChangeWithResultList: Job updated: %s - %s", S(altId),
                        ZelCsConfDataParticipantJobGetName(*job));
    }
    if (videoBlocked != nullptr) {
        e->videoBlocked = *videoBlocked ? 1 : 0;
        PARTICIPANT_LOG(ZEL_LOGLEVEL_DEBUG, "ConfDataParticipantDataChangeWithResultList: Participant videoBlocked updated: %s - %d",
                        S(altId), int(e->videoBlocked));
    }
    if (audioBlocked != nullptr) {
        e->audioBlocked = *audioBlocked ? 1 : 0;
        PARTICIPANT_LOG(ZEL_LOGLEVEL_DEBUG, "ConfDataParticipantDataChangeWithResultList: Participant audioBlocked updated: %s - %d",
                        S(altId), int(e->audioBlocked));
    }
    if (shareBlocked != nullptr) {
        e->shareBlocked = *shareBlocked ? 1 : 0;
        PARTICIPANT_LOG(ZEL_LOGLEVEL_DEBUG, "ConfDataParticipantDataChangeWithResultList: Participant shareBlocked updated: %s - %d",
                        S(altId), int(e->shareBlocked));
    }
    return true;
}

// Removes the direct participant with the given URI, the participants of the given focus, or both,
// and appends a remove entry for them. Either key may be null, and finding no match is still
// success.
ZelBool ZelCsConfDataParticipantDataClearWithResultList(const ZelString *participantUri,
                                                        ZelCsConfDataParticipantData *data, const ZelString *focusId,
                                                        ZelVector_ZelCsConfDataParserParticipantType *resultList)
{
    if (data == nullptr || resultList == nullptr) return false;
    Table *t = &data->table;
    // Gets entries that are already out of the table, so it deletes them even if the list append
    // fails. The delete comes last because the list call and both logs read the altId from the
    // entry.
    auto removed = [&](Info *e) {
        if (!AppendRemove(resultList, &e->altId))
            PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR,
                            "ConfDataParticipantDataClearWithResultList: Error adding participant remove to result list: %s", S(&e->altId));
        PARTICIPANT_LOG(ZEL_LOGLEVEL_DEBUG, "ConfDataParticipantDataClearWithResultList: Participant removed: %s", S(&e->altId));
        ZelCsConfDataParticipantInfoDelete(e);
    };
    if (participantUri != nullptr) {
        Info *e = ZelCsConfDataParticipantTableTakeByParticipantUri(t, participantUri);
        if (e != nullptr) removed(e);
    }
    if (focusId != nullptr) {
        ZelCsConfDataParticipantInfoList taken;
        ZelCsConfDataParticipantTableTakeByFocusId(t, focusId, &taken);
        // The callback deletes the entry but not the node, so reading n->next afterwards is fine.
        // The nodes are freed together after the loop.
        for (ZelCsConfDataParticipantInfoListNode *n = taken.first; n != nullptr; n = n->next) removed(n->entry);
        ZelCsConfDataParticipantInfoListDestruct(&taken);
    }
    return true;
}

// Applies the participant part of a received message and writes the outcome to the result message.
// Single items that fail are logged and skipped without making the call fail. The changed flag is
// set to true on a change but never reset, so the caller must initialise it.
ZelBool ZelCsConfDataParticipantDataRecvdNotify(ZelCsConfDataParticipantData *data,
                                                const ZelCsConfDataParserMessage *message, const ZelString *focusId,
                                                const ZelString *originId, ZelCsConfDataParserMessage *resultMessage,
                                                ZelBool *changed)
{
    if (data == nullptr || message == nullptr || resultMessage == nullptr || changed == nullptr) return false;
    ZelBool full = false;
    // A message from which the full flag cannot be read is treated as having no participant part,
    // which is success without a change.
    if (!ZelCsConfDataMessageGetParticipantTableFull(message, &full)) return true;
    const ResultList *updates = nullptr;
    if (!ZelCsConfDataMessageGetParticipantTable(message, &updates)) {
        PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR, "ConfDataParticipantDataRecvdNotify: Error getting participant information from message.");
        return false;
    }
    ResultList result;
    // From here on, each way out must destruct this list.
    ZelVector_ZelCsConfDataParserParticipantTypeConstruct(&result, ZelCsConfDataGetAllocator_());
    ZelBool resultFull = false;
    if (full) {
        // A full update from a focus replaces just that focus's participants, and the result stays
        // a partial one. If the table has A and B for the focus and the message adds B and C, the
        // result gets removes for A and B, then adds for B and C.
        if (focusId != nullptr) {
            if (!ZelCsConfDataParticipantDataClearWithResultList(nullptr, data, focusId, &result)) {
                PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR,
                                "ConfDataParticipantDataRecvdNotify: Error removing exsting participants with specified focusId, aborting update.");
                ZelVector_ZelCsConfDataParserParticipantTypeDestruct(&result);
                return false;
            }
        } else {
            // Without a focusId the whole table is replaced. No remove entries are needed, because
            // the result is marked as full as well.
            ZelCsConfDataParticipantTableClear(&data->table);
            resultFull = true;
        }
    }
    const ZelSizeT size = ZelCsConfDataMessageParticipantListGetSize(updates);
    PARTICIPANT_LOG(ZEL_LOGLEVEL_INFO, "ConfDataParticipantDataRecvdNotify: Updating %lu participants in table (fullUpdate = %d).",
                    static_cast<unsigned long>(size), full ? 1 : 0);
    for (ZelSizeT i = 0; i < size; ++i) {
        // Starts with a value that none of the cases handles, so an item whose kind is not filled
        // in ends up in the default branch.
        ZelCsConfDataParserItemType kind = 3;
        const ZelString *altId = nullptr, *endpointId = nullptr, *userId = nullptr, *uri = nullptr;
        const ZelCsConfDataParticipantType *type = nullptr;
        const ZelCsConfDataParticipantRole *role = nullptr;
        const ZelCsConfDataParticipantJob *job = nullptr;
        const ZelBool *video = nullptr, *audio = nullptr, *share = nullptr;
        if (!ZelCsConfDataMessageParticipantListGetInfo(updates, i, &kind, &altId, &endpointId, &userId, &type, &role, &job,
                                                        &video, &audio, &share, &uri)) {
            PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR,
                            "ConfDataParticipantDataRecvdNotify: Error getting participant %lu information from added list, skipping.",
                            static_cast<unsigned long>(i));
            continue;
        }
        switch (kind) {
        case 0:
            // The sender's focusId is stored with the participant. Later removes and changes that
            // carry a focusId must match it, and a full update from that focus finds the entry
            // through it.
            if (!ZelCsConfDataParticipantDataAddWithResultList(altId, data, uri, focusId, originId, endpointId, userId, type,
                                                               role, job, video, audio, share, &result))
                PARTICIPANT_LOG(ZEL_LOGLEVEL_WARNING, "ConfDataParticipantDataRecvdNotify: Could not add participant %lu to table, skipping.",
                                static_cast<unsigned long>(i));
            break;
        case 1:
            // directOnly is false here, so a message without a focusId may also remove
            // participants that belong to a focus. The change case works the same way.
            if (!ZelCsConfDataParticipantDataRemoveWithResultList(altId, data, focusId, false, &result))
                PARTICIPANT_LOG(ZEL_LOGLEVEL_WARNING,
                                "ConfDataParticipantDataRecvdNotify: Could not remove participant %lu from table, skipping.",
                                static_cast<unsigned long>(i));
            break;
        case 2:
            if (!ZelCsConfDataParticipantDataChangeWithResultList(altId, data, role, job, video, audio, share, focusId, false,
                                                                  &result))
                PARTICIPANT_LOG(ZEL_LOGLEVEL_WARNING,
                                "ConfDataParticipantDataRecvdNotify: Could not change participant %lu information in table, skipping.",
                                static_cast<unsigned long>(i));
            break;
        default:
            PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR,
                            "ConfDataParticipantDataRecvdNotify: Unknown item type in participant %lu information, skipping.",
                            static_cast<unsigned long>(i));
        }
    }
    ZelBool ok = true;
    // A full result is written even when it is empty, because the emptied table is itself a
    // change. An empty partial result means nothing happened, so the result message and the
    // changed flag are left alone.
    if (resultFull || ZelCsConfDataMessageParticipantListGetSize(&result) != 0) {
        if (ZelCsConfDataMessageAddParticipantTable(resultMessage, resultFull, &result)) {
            *changed = true;
        } else {
            PARTICIPANT_LOG(ZEL_LOGLEVEL_ERROR, "ConfDataParticipantDataRecvdNotify: Error adding participant info to resultMessage.");
            ok = false;
        }
    }
    ZelVector_ZelCsConfDataParserParticipantTypeDestruct(&result);
    return ok;
}

} // extern "C"
