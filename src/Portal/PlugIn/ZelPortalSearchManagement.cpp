// The portal's search management: user and room searches, and the user's joined or favourite
// rooms, each answered by one portal search whose entities become search records.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Portal/PlugIn/ZelPortalService.h"
#include "Portal/ZelPortalSessionEntryPoints.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelUnorderedImpl.h"

namespace {

constexpr const char *kFile = "Portal/PlugIn/ZelPortalSearchManagement";

struct QueryTraits {
    using Type = ZelSearchQuery;
    static bool Copy(ZelSearchQuery *slot, const ZelSearchQuery *src) { return ZelSearchQueryConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelSearchQuery *x, const ZelSearchQuery *src)
    {
        ZelSearchQuery copy;
        if (ZelSearchQueryConstructCopy(&copy, src) == nullptr) return false;
        ZelSearchQueryDestruct(x);
        *x = copy;
        return true;
    }
    static void Destroy(ZelSearchQuery *x) { ZelSearchQueryDestruct(x); }
};

struct AdvancedQueryTraits {
    using Type = ZelAdvancedSearchQuery;
    static bool Copy(ZelAdvancedSearchQuery *slot, const ZelAdvancedSearchQuery *src)
    {
        return ZelAdvancedSearchQueryConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelAdvancedSearchQuery *x, const ZelAdvancedSearchQuery *src)
    {
        ZelAdvancedSearchQuery copy;
        if (ZelAdvancedSearchQueryConstructCopy(&copy, src) == nullptr) return false;
        ZelAdvancedSearchQueryDestruct(x);
        *x = copy;
        return true;
    }
    static void Destroy(ZelAdvancedSearchQuery *x) { ZelAdvancedSearchQueryDestruct(x); }
};

} // namespace

ZEL_UNORDERED_DEFINE(ZelString, ZelSearchQuery, ::zel::ZelStringTraits, QueryTraits, "Portal/PlugIn/ZelPortalSearchManagement")
ZEL_UNORDERED_DEFINE(ZelString, ZelAdvancedSearchQuery, ::zel::ZelStringTraits, AdvancedQueryTraits,
                     "Portal/PlugIn/ZelPortalSearchManagement")

namespace {

ZelInt Cat() { return ZelPortalSessionGetLogCategory(); }

ZelPortalSearchManagement *Of(ZelSearchManagement *s) { return reinterpret_cast<ZelPortalSearchManagement *>(s); }

// Appends the field with one value; a NULL value leaves the field out.
bool AppendField(ZelVector_ZelSearchRecordField *fields, const char *name, const char *value, ZelAllocator *a)
{
    if (value == nullptr) return true;
    ZelVector_ZelString values;
    ZelVector_ZelStringConstruct(&values, a);
    ZelString v;
    bool ok = ZelStringConstructCStr(&v, value, a) != nullptr;
    if (ok) {
        ok = ZelVector_ZelStringPushBack(&values, &v);
        ZelStringDestruct(&v);
    }
    ZelSearchRecordFieldValue fieldValue;
    ok = ok && ZelSearchRecordFieldValueConstructWithValue(&fieldValue, &values, a) != nullptr;
    ZelVector_ZelStringDestruct(&values);
    if (!ok) return false;
    ZelSearchRecordField field;
    ok = ZelSearchRecordFieldConstructCStr(&field, name, a) != nullptr;
    if (ok) {
        ok = ZelSearchRecordFieldSetValue(&field, &fieldValue) && ZelVector_ZelSearchRecordFieldPushBack(fields, &field);
        ZelSearchRecordFieldDestruct(&field);
    }
    ZelSearchRecordFieldS0C0Destruct(&fieldValue);
    return ok;
}

// Every entity as a record, appended in order; false when memory ran out (what was built stays).
bool AppendRecords(ZelVector_ZelSearchRecord *records, const ZelVector_ZelPortalEntity *entities, bool asRoom, ZelAllocator *a)
{
    if (entities == nullptr) return true;
    const ZelTime now = ZelTimeGetCurrentWallTime();
    for (ZelSizeT i = 0; i < ZelVector_ZelPortalEntitySize(entities); ++i) {
        ZelSearchRecord record;
        if (ZelPortalSearchRecordFromEntity_(&record, ZelVector_ZelPortalEntityAt(entities, i), asRoom, now, a) == nullptr) return false;
        const bool ok = ZelVector_ZelSearchRecordPushBack(records, &record);
        ZelSearchRecordDestruct(&record);
        if (!ok) return false;
    }
    return true;
}

ZelBool GetFields(ZelSearchManagement *s, const ZelString *key, ZelSearchManagementFieldsCallback callback, void *data)
{
    ZelPortalSearchManagement *search = Of(s);
    ZelSearchFields fields;
    if (ZelSearchFieldsConstruct(&fields, search->allocator) == nullptr) return false;
    const bool ok = ZelPortalSearchAppendNameHintField_(&fields.searchFields);
    if (ok && callback != nullptr) callback(key, &fields, data);
    ZelSearchFieldsDestruct(&fields);
    return ok;
}

ZelBool GetFieldsAdvanced(ZelSearchManagement *, const ZelString *, ZelUint32, ZelSearchManagementFieldsCallback, void *)
{
    return false;
}

ZelBool SendRequest(ZelSearchManagement *s, const ZelSearchQuery *query, ZelUint32 start, ZelUint32 count)
{
    ZelPortalSearchManagement *search = Of(s);
    if (query == nullptr || ZelVector_ZelPair_ZelString__ZelStringSize(&query->fields) == 0) return false;
    if (query->type == ZEL_SEARCHTYPE_Message) return false;
    const ZelString *text = &ZelVector_ZelPair_ZelString__ZelStringAt(&query->fields, 0)->second;
    ZelPair_ZelString__ZelSearchQuery pair;
    pair.first = *text;
    pair.second = *query;
    ZelMutexLock(&search->mutex);
    const auto stored = ZelUnordered_ZelString__ZelSearchQueryInsert(&search->queries, &pair);
    ZelMutexUnlock(&search->mutex);
    if (!stored.inserted) {
        if (stored.iterator.node != nullptr)
            ZEL_LOG_INFO(Cat(), kFile, "A search for \"%s\" is pending already", ZelStringCStr(text));
        return false;
    }
    const ZelInt selector = query->type == ZEL_SEARCHTYPE_User ? ZEL_PORTALENTITY_TYPE_Member : 3;
    const ZelBool posted = ZelPortalSessionSearch(&search->connection->session, ZelStringCStr(text), selector,
                                                  static_cast<ZelInt>(start), static_cast<ZelInt>(count),
                                                  &ZelPortalSearchUsersResult_);
    if (posted) return true;
    ZelMutexLock(&search->mutex);
    ZelUnordered_ZelString__ZelSearchQueryEraseKey(&search->queries, text);
    ZelMutexUnlock(&search->mutex);
    return false;
}

const ZelXmppAdvancedSearchFieldTypeAttrsImpl *FieldAttrs(const ZelAdvancedSearchField *field)
{
    return ZelXmppAdvancedSearchFieldTypeAttrsGetImpl_(&ZelXmppAdvancedSearchFieldTypeGetImpl_(field)->attrs);
}

ZelBool SendRequestAdvanced(ZelSearchManagement *s, const ZelAdvancedSearchQuery *query, ZelUint32 start, ZelUint32 count)
{
    ZelPortalSearchManagement *search = Of(s);
    if (query == nullptr || query->type != ZEL_SEARCHTYPE_Room) return false;
    const ZelUint32 kind = ZelAdvancedSearchFindGetKind(&query->find);
    const auto *find = ZelXmppAdvancedSearchFindChoiceGetImpl_(&query->find);
    ZelPair_ZelString__ZelAdvancedSearchQuery pair;
    pair.second = *query;
    bool myRooms = false;
    if (kind == ZEL_ADVANCEDSEARCH_KIND_Field) {
        const auto *attrs = FieldAttrs(&find->value.field);
        if (!ZelStringEqualCStr(&attrs->name, "joined") && !ZelStringEqualCStr(&attrs->name, "favorite")) return false;
        ZelPortalEntity mine;
        if (ZelPortalEntityConstructDefault(&mine, search->allocator) == nullptr) return false;
        const ZelInt known = ZelPortalSessionCopyMyEntity_(&search->connection->session, &mine);
        ZelPortalEntityDestruct(&mine);
        if (known != 1) return false;
        myRooms = true;
    } else if (kind == ZEL_ADVANCEDSEARCH_FIND_Or) {
        const ZelVector_ZelAdvancedSearchOrOperand *operands = ZelAdvancedSearchOrGetOperands(&find->value.Or);
        if (ZelVector_ZelXmppAdvancedSearchOrTypeC0Size(operands) == 0) return false;
        const ZelAdvancedSearchOrOperand *first = ZelVector_ZelXmppAdvancedSearchOrTypeC0At(operands, 0);
        if (ZelXmppAdvancedSearchOrTypeC0GetChoice(first) != ZEL_ADVANCEDSEARCH_KIND_Field) return false;
        pair.first = FieldAttrs(&ZelXmppAdvancedSearchOrTypeC0GetImpl_(first)->value.field)->value;
    } else {
        return false;
    }
    ZelString empty;
    ZelStringConstructDefault(&empty, search->allocator);
    if (myRooms) pair.first = empty;
    const ZelString *key = &pair.first;
    ZelMutexLock(&search->mutex);
    const auto stored = ZelUnordered_ZelString__ZelAdvancedSearchQueryInsert(&search->advancedQueries, &pair);
    ZelMutexUnlock(&search->mutex);
    ZelBool posted = false;
    if (stored.inserted) {
        posted = myRooms ? ZelPortalSessionSearchMyContacts(&search->connection->session, "", ZEL_PORTALENTITY_TYPE_Room, 0,
                                                            200, nullptr, nullptr, &ZelPortalSearchMyRoomsResult_)
                         : ZelPortalSessionSearch(&search->connection->session, ZelStringCStr(key),
                                                  ZEL_PORTALENTITY_TYPE_Room, static_cast<ZelInt>(start),
                                                  static_cast<ZelInt>(count), &ZelPortalSearchRoomsResult_);
        if (!posted) {
            ZelMutexLock(&search->mutex);
            ZelUnordered_ZelString__ZelAdvancedSearchQueryEraseKey(&search->advancedQueries, key);
            ZelMutexUnlock(&search->mutex);
        }
    } else if (stored.iterator.node != nullptr) {
        ZEL_LOG_INFO(Cat(), kFile, "A room search for \"%s\" is pending already", ZelStringCStr(key));
    }
    ZelStringDestruct(&empty);
    return posted;
}

const ZelSearchManagementOps kSearchOps = {&GetFields, &SendRequest, &GetFieldsAdvanced, &SendRequestAdvanced};

// The result record of an answer: records, the session's total and its failure mapped.
void FillResult(ZelSearchResult *result, ZelInt total, ZelInt code)
{
    result->count = total > 0 ? static_cast<ZelUint32>(total) : 0u;
    if (code != 200)
        result->result = static_cast<ZelUint32>(code);
    else
        result->result = ZelVector_ZelSearchRecordSize(&result->records) == 0 ? 1u : 0u;
}

// The result of an answer: its entities as records (user records for selector 0), the session's
// total, and 1 for no records or the session's failure code. A conversion that runs out of
// memory reports 1001 without records.
bool BuildResult(ZelSearchResult *result, const ZelVector_ZelPortalEntity *entities, bool asRoom, ZelInt total, ZelInt code,
                 ZelAllocator *a)
{
    if (ZelSearchResultConstruct(result, a) == nullptr) return false;
    if (!AppendRecords(&result->records, entities, asRoom, a)) {
        ZEL_LOG_ERROR(Cat(), kFile, "Search records could not be built");
        ZelVector_ZelSearchRecordClear(&result->records);
        code = 1001;
    }
    FillResult(result, total, code);
    return true;
}

// Take the query stored under the key out of its map (a copy into `out`); false when none.
bool TakeQuery(ZelPortalSearchManagement *search, const ZelString *key, ZelSearchQuery *out)
{
    bool taken = false;
    ZelMutexLock(&search->mutex);
    auto it = ZelUnordered_ZelString__ZelSearchQueryFind(&search->queries, key);
    if (!((it).node == (ZelUnordered_ZelString__ZelSearchQueryEnd(&search->queries)).node)) {
        taken = ZelSearchQueryConstructCopy(out, &ZelUnorderedMapIteratorContentOf(ZelString, ZelSearchQuery)(&it)->second) != nullptr;
        if (!taken) ZEL_LOG_ERROR(Cat(), kFile, "The search for \"%s\" cannot be answered", ZelStringCStr(key));
        ZelUnordered_ZelString__ZelSearchQueryErase(&search->queries, it);
    }
    ZelMutexUnlock(&search->mutex);
    return taken;
}

bool TakeAdvancedQuery(ZelPortalSearchManagement *search, const ZelString *key, ZelAdvancedSearchQuery *out)
{
    bool taken = false;
    ZelMutexLock(&search->mutex);
    auto it = ZelUnordered_ZelString__ZelAdvancedSearchQueryFind(&search->advancedQueries, key);
    if (!((it).node == (ZelUnordered_ZelString__ZelAdvancedSearchQueryEnd(&search->advancedQueries)).node)) {
        taken = ZelAdvancedSearchQueryConstructCopy(
                    out, &ZelUnorderedMapIteratorContentOf(ZelString, ZelAdvancedSearchQuery)(&it)->second) != nullptr;
        if (!taken) ZEL_LOG_ERROR(Cat(), kFile, "The room search for \"%s\" cannot be answered", ZelStringCStr(key));
        ZelUnordered_ZelString__ZelAdvancedSearchQueryErase(&search->advancedQueries, it);
    }
    ZelMutexUnlock(&search->mutex);
    return taken;
}

void ReportAdvanced(ZelPortalSearchManagement *search, const ZelString *key, const ZelSearchResult *result)
{
    ZelAdvancedSearchQuery query;
    if (!TakeAdvancedQuery(search, key, &query)) return;
    if (query.callback != nullptr) query.callback(&query, result, query.userData);
    ZelAdvancedSearchQueryDestruct(&query);
}

} // namespace

extern "C" {

ZelBool ZelPortalSearchAppendNameHintField_(ZelVector_ZelSearchField *fields)
{
    ZelSearchField field;
    if (ZelSearchFieldConstruct(&field, "nameHint", "Name Hint", fields->allocator) == nullptr) return false;
    field.type = 0;
    const bool ok = ZelVector_ZelSearchFieldPushBack(fields, &field);
    ZelSearchFieldDestruct(&field);
    return ok;
}

ZelInt ZelPortalSearchPresenceCode_(const ZelPortalEntity *entity)
{
    const ZelInt status = ZelPortalEntityGetMemberStatus(entity);
    if (status == 0) return 0;          // Offline
    if (status == 2 || status == 3) return 1; // Busy, BusyInOwnRoom
    switch (ZelPortalEntityGetMemberMode(entity)) {
    case 1: return 3; // Away
    case 2: return 1; // DoNotDisturb
    default: return 4;
    }
}

const char *ZelPortalSearchLanguageText_(ZelInt language)
{
    static const char *const kTexts[] = {"en", "de", "es", "fr", "it", "ja", "ko", "pt", "zh_CN"};
    return language >= 1 && language <= 8 ? kTexts[language] : "en";
}

ZelSearchRecord *ZelPortalSearchRecordFromEntity_(ZelSearchRecord *record, const ZelPortalEntity *entity, ZelBool asRoom,
                                                  ZelTime now, ZelAllocator *a)
{
    ZelVector_ZelSearchRecordField fields;
    ZelVector_ZelSearchRecordFieldConstruct(&fields, a);
    auto field = [&](const char *name, const char *value) { return AppendField(&fields, name, value, a); };
    bool ok;
    if (!asRoom) {
        const std::string jid = std::string("User_") + ZelStringCStr(&entity->id);
        const char *name = ZelStringCStr(&entity->displayName);
        const char *email = ZelStringLength(&entity->emailAddress) != 0 ? ZelStringCStr(&entity->emailAddress) : nullptr;
        char presence[16];
        const bool member = entity->peType == ZEL_PORTALENTITY_TYPE_Member;
        if (member) std::snprintf(presence, sizeof presence, "%d", static_cast<int>(ZelPortalSearchPresenceCode_(entity)));
        char stamp[24];
        std::snprintf(stamp, sizeof stamp, "%lld", static_cast<long long>(now));
        ok = field("jid", jid.c_str()) && field("FN", name) && field("NICKNAME", name) && field("EMAIL", email) &&
             field("TEL", ZelStringCStr(&entity->extension)) && field("PRESENCE", member ? presence : nullptr) &&
             field("TIMESTAMP", stamp);
    } else {
        const std::string owner = std::string("User_") + ZelStringCStr(&entity->ownerId);
        ok = field("id", ZelStringCStr(&entity->id)) && field("name", ZelStringCStr(&entity->displayName)) &&
             field("language", ZelPortalSearchLanguageText_(entity->language)) &&
             field("subject", ZelStringCStr(&entity->description)) && field("public", "1") &&
             field("favorite", entity->isInMyContacts ? "1" : "0") && field("type", "SCHEDULED") &&
             field("owner", owner.c_str());
    }
    ZelSearchRecord *made = ok ? ZelSearchRecordConstruct(record, &fields, a) : nullptr;
    ZelVector_ZelSearchRecordFieldDestruct(&fields);
    return made;
}

void ZelPortalSearchUsersResult_(ZelPortalSession *, ZelString *text, ZelInt selector, ZelInt, ZelInt,
                                 ZelVector_ZelPortalEntity *entities, ZelInt total, ZelInt code, void *service)
{
    ZelPortalSearchManagement *search = &static_cast<ZelPortalService *>(service)->search;
    ZelSearchResult result;
    if (!BuildResult(&result, entities, selector != ZEL_PORTALENTITY_TYPE_Member, total, code, search->allocator)) return;
    ZelSearchQuery query;
    if (TakeQuery(search, text, &query)) {
        if (query.callback != nullptr) query.callback(&query, &result, query.userData);
        ZelSearchQueryDestruct(&query);
    }
    ZelSearchResultDestruct(&result);
}

void ZelPortalSearchRoomsResult_(ZelPortalSession *, ZelString *text, ZelInt, ZelInt, ZelInt, ZelVector_ZelPortalEntity *entities,
                                 ZelInt total, ZelInt code, void *service)
{
    ZelPortalSearchManagement *search = &static_cast<ZelPortalService *>(service)->search;
    ZelSearchResult result;
    if (!BuildResult(&result, entities, true, total, code, search->allocator)) return;
    ReportAdvanced(search, text, &result);
    ZelSearchResultDestruct(&result);
}

void ZelPortalSearchMyRoomsResult_(ZelPortalSession *, ZelString *, ZelInt, ZelInt, ZelInt, ZelVector_ZelPortalEntity *entities,
                                   ZelInt total, ZelInt code, void *service)
{
    ZelPortalSearchManagement *search = &static_cast<ZelPortalService *>(service)->search;
    ZelSearchResult result;
    if (ZelSearchResultConstruct(&result, search->allocator) == nullptr) return;
    ZelMutexLock(&search->mutex);
    ZelVector_ZelSearchRecordClear(&search->roomRecords);
    bool ok = AppendRecords(&search->roomRecords, entities, true, search->allocator);
    ok = ok && ZelVector_ZelSearchRecordAssign(&result.records, &search->roomRecords) != nullptr;
    ZelMutexUnlock(&search->mutex);
    if (!ok) {
        ZEL_LOG_ERROR(Cat(), kFile, "Room records could not be built");
        ZelVector_ZelSearchRecordClear(&result.records);
        code = 1001;
    }
    FillResult(&result, total, code);
    ZelString key;
    ZelStringConstructDefault(&key, search->allocator);
    ReportAdvanced(search, &key, &result);
    ZelStringDestruct(&key);
    ZelSearchResultDestruct(&result);
}

ZelPortalSearchManagement *ZelPortalSearchManagementConstruct(ZelPortalSearchManagement *search, ZelRefCounted *owner,
                                                              ZelPortalService *service,
                                                              ZelPortalSignalingConnection *connection, ZelAllocator *allocator)
{
    search->iface.ops = &kSearchOps;
    search->iface.owner = owner;
    search->connection = connection;
    search->service = service;
    search->allocator = allocator;
    if (ZelMutexConstruct(&search->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelUnordered_ZelString__ZelSearchQueryConstruct(&search->queries, &ZelStringHash, 0, allocator, allocator) == nullptr) {
        ZelMutexDestruct(&search->mutex);
        return nullptr;
    }
    if (ZelUnordered_ZelString__ZelAdvancedSearchQueryConstruct(&search->advancedQueries, &ZelStringHash, 0, allocator,
                                                                allocator) == nullptr) {
        ZelUnordered_ZelString__ZelSearchQueryDestruct(&search->queries);
        ZelMutexDestruct(&search->mutex);
        return nullptr;
    }
    ZelVector_ZelSearchRecordConstruct(&search->roomRecords, allocator);
    return search;
}

void ZelPortalSearchManagementDestruct(ZelPortalSearchManagement *search)
{
    ZelVector_ZelSearchRecordDestruct(&search->roomRecords);
    ZelUnordered_ZelString__ZelAdvancedSearchQueryDestruct(&search->advancedQueries);
    ZelUnordered_ZelString__ZelSearchQueryDestruct(&search->queries);
    ZelMutexDestruct(&search->mutex);
}

} // extern "C"
