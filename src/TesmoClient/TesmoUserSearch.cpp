// The user's searches: users of the directory (by text or by fields), rooms (by text, kind or
// fields), recent and favourite rooms. Each request builds the query for the first search
// service of its kind, keeps what the answer needs in a context the query carries, and hands it
// to the client user; the answer turns into public records for the latest callback of its kind.
#include <cinttypes>
#include <climits>
#include <cstring>

#include "Os/ZelLog.h"
#include "Signaling/ZelSearchQuery.h"
#include "TesmoClient/Internal/TesmoSearchRecord.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/Internal/TesmoUserSearchInternal.h"
#include "Utils/ZelVectorImpl.h"

// AdvancedFind copies a relation's bytes into a ZelInt32, so a relation of another size would make
// that copy read too much or too little.
static_assert(sizeof(TesmoRoomSearchFieldRelation) == sizeof(ZelInt32), "relations are read as 32-bit integers");

extern "C" {
ZEL_VECTOR_DEFINE_PLAIN(TesmoUserSearchField, "TesmoClient/TesmoUser")
ZEL_VECTOR_DEFINE_PLAIN(TesmoRoomSearchField, "TesmoClient/TesmoUser")
ZEL_VECTOR_DEFINE_PLAIN(TesmoRoomSearchFieldRelation, "TesmoClient/TesmoUser")
}

namespace tesmo_user_search {

constexpr char kFile[] = "TesmoClient/TesmoUser";
// The timestamp a contact keeps when its record has no TIMESTAMP field.
constexpr ZelInt64 kUnknownTime = INT64_MAX;

using tesmo::Locked;

// A NULL handle gives NULL here. The public calls test for that through UsableUser before they use
// the result; the senders below dereference it without a test, so they must be given a usable
// user.
TesmoUserImpl *Impl(const TesmoUser *user) { return user == nullptr ? nullptr : static_cast<TesmoUserImpl *>(ZelSharedPtrGet(user)); }

// Gives the name of a status for the log lines. The value itself is the index, so the table must
// list the names in the order of the enum's values, and a new result needs its name here too.
const char *StatusName(TesmoUserSearchResult r)
{
    constexpr const char *kNames[] = {"TESMO_USERSEARCHRESULT_OK", "TESMO_USERSEARCHRESULT_NoRecords", "TESMO_USERSEARCHRESULT_NoResponse",
                                      "TESMO_USERSEARCHRESULT_MiscLocalError", "TESMO_USERSEARCHRESULT_MiscRemoteError"};
    return kNames[r];
}

// ---- The held service and its search services ----

// A use of the held signalling service, when it has a search management.
class HeldService {
public:
    // The pointer is read and retained under one lock, so the user's service cannot be exchanged
    // under that mutex between the two steps. The lock ends with the constructor; from then on the
    // reference held here keeps the service usable, and the destructor gives it back without the
    // lock.
    explicit HeldService(TesmoUserImpl *u)
    {
        Locked lock(&u->serviceMutex);
        service_ = u->service;
        if (service_ != nullptr) ZelSignalingServiceRetain(service_);
    }
    ~HeldService()
    {
        if (service_ != nullptr) ZelSignalingServiceRelease(service_);
    }
    // A copy would release the same reference a second time.
    HeldService(const HeldService &) = delete;
    HeldService &operator=(const HeldService &) = delete;
    // A copy of the first search service of the type in *out; false when there is none.
    bool FirstSearchService(ZelUint type, ZelSearchServiceInfo *out, ZelAllocator *a) const
    {
        // No service and a service without search management are treated alike: there is nothing
        // to search with, and the request ends in false.
        if (service_ == nullptr || service_->ops->GetSearchManagement(service_) == nullptr) return false;
        ZelVector_ZelSearchServiceInfo services;
        ZelVector_ZelSearchServiceInfoConstruct(&services, a);
        // The copy is the last link of the chain, so true means that *out is constructed and the
        // caller must destruct it; on false it must be left alone. The copy also lets the list go
        // before the caller reads the name and fields.
        const bool found = service_->ops->GetSearchServicesByType(service_, type, &services) &&
                           ZelVector_ZelSearchServiceInfoSize(&services) != 0 &&
                           ZelSearchServiceInfoConstructCopy(out, ZelVector_ZelSearchServiceInfoAt(&services, 0)) != nullptr;
        ZelVector_ZelSearchServiceInfoDestruct(&services);
        return found;
    }

private:
    ZelSignalingService *service_;
};

// ---- User searches ----

struct UserContext {
    // Weak, so that a search still waiting for its answer does not keep the user alive. The answer
    // has to lock it first and drops its results when the user is gone.
    ZelSharedPtr user; /* weak */
    ZelString searchText;
    ZelSearchQuery query;
    ZelAllocator *allocator;
    // The query is built with the context as its callback argument, so the context exists first
    // and may have to be freed without a query. This flag tells FreeUserContext which of the two
    // it has.
    bool queryBuilt;
};

// Makes the context without its query; SendUserSearch adds that. The weak handle is taken after
// the last step that can fail here, so the failure path has nothing but the memory to give back.
UserContext *NewUserContext(const TesmoUser *user, const char *text, ZelAllocator *a)
{
    auto *c = static_cast<UserContext *>(ZelAllocatorAllocate(a, sizeof(UserContext)));
    if (c == nullptr) return nullptr;
    if (ZelStringConstructCStr(&c->searchText, text, a) == nullptr) {
        ZelAllocatorDeallocate(a, c, sizeof *c);
        return nullptr;
    }
    c->allocator = a;
    c->queryBuilt = false;
    ZelWeakPtrConstructFromShared(&c->user, user);
    return c;
}

// Frees the context from either side: the sender when the query was not built or not sent, the
// answer callback when it was. Just one of them may do it for a given context. The allocator is
// read from the context itself, since the user may be gone by then.
void FreeUserContext(UserContext *c)
{
    if (c->queryBuilt) ZelSearchQueryDestruct(&c->query);
    ZelWeakPtrRelease(&c->user, "ZelWeakPtr_TesmoUserImplDecWeakCount_");
    ZelStringDestruct(&c->searchText);
    ZelAllocatorDeallocate(c->allocator, c, sizeof *c);
}

// Adds one name and value pair to the terms. Each step undoes the ones before it when it fails,
// and the local pair is destructed whether or not the push worked, so the caller has nothing to
// clean up but the vector.
bool AddTerm(ZelVector_ZelPair_ZelString__ZelString *terms, const ZelString *name, const char *value, ZelAllocator *a)
{
    ZelPair_ZelString__ZelString pair;
    if (ZelStringConstructCopy(&pair.first, name) == nullptr) return false;
    if (ZelStringConstructCStr(&pair.second, value, a) == nullptr) {
        ZelStringDestruct(&pair.first);
        return false;
    }
    const bool ok = ZelVector_ZelPair_ZelString__ZelStringPushBack(terms, &pair);
    ZelStringDestruct(&pair.second);
    ZelStringDestruct(&pair.first);
    return ok;
}

// The user search's answer field of a form field's type 3 (a switch) is always "1".
constexpr ZelUint32 kSwitchField = 3;

// Builds the terms with value(field) (NULL: no term), sends the query and keeps the callback.
template <class ValueOf>
bool SendUserSearch(TesmoUser *user, const char *text, ZelUint32 start, ZelUint32 max, TesmoUserOnUserSearchResults onResults,
                    ValueOf &&valueOf)
{
    // The steps run in a fixed order: hold the service, copy its first user search service, turn
    // that service's fields into terms, make the context, build the query, store the callback,
    // send. False at any point means that no answer will come for this request and that its
    // context is already freed.
    TesmoUserImpl *u = Impl(user);
    ZelAllocator *a = u->allocator;
    HeldService held(u);
    ZelSearchServiceInfo info;
    if (!held.FirstSearchService(ZEL_SEARCHTYPE_User, &info, a)) return false;
    ZelVector_ZelPair_ZelString__ZelString terms;
    ZelVector_ZelPair_ZelString__ZelStringConstruct(&terms, a);
    bool ok = true;
    // The service's own field list decides what is sent, not the caller's. With a switch field and
    // two text fields of which valueOf knows one, the query gets two terms: "1" for the switch and
    // the value of the known field. The loop ends at the first term that cannot be added.
    for (const ZelSearchField *f = info.fields.begin; f != info.fields.end && ok; ++f) {
        const char *value = f->type == kSwitchField ? "1" : valueOf(f);
        if (value != nullptr) ok = AddTerm(&terms, &f->name, value, a);
    }
    // The context is made after the terms, so a failed term leaves no context to free.
    UserContext *c = ok ? NewUserContext(user, text, a) : nullptr;
    if (c != nullptr) {
        c->queryBuilt = ZelSearchQueryConstruct(&c->query, &info.name, &terms, ZEL_SEARCHTYPE_User, TesmoUserSearchUsersQueryCallback, c) != nullptr;
    }
    ZelVector_ZelPair_ZelString__ZelStringDestruct(&terms);
    ZelSearchServiceInfoDestruct(&info);
    // No context means that a term or an allocation failed. The terms and the service copy are
    // already destructed at this point, so returning leaves nothing behind.
    if (c == nullptr) return false;
    bool sent = false;
    if (c->queryBuilt) {
        // The callback must be in its slot before the send, because the answer reads it from there
        // and may come at once. The user has one slot for user searches: when two searches
        // overlap, the answer to the first also goes to the callback of the second.
        u->onUserSearchResults.store(onResults);
        // Once sent, the context is the answer's: it may come before the send returns.
        sent = u->clientUserPresent && ZelUserSearchUsers(&u->clientUser, &c->query, start, max);
    }
    // Reached with an unbuilt query, with no client user, or with a refused send. This relies on a
    // send that returns false never calling the query's callback, which would free the context
    // again.
    if (!sent) FreeUserContext(c);
    return sent;
}

// ---- Contact records of a user search ----

// Whether the answer describes the field of that name as a boolean one (not a user attribute).
bool DescribedBoolean(const ZelVector_ZelSearchFieldDescription *descriptions, const ZelString *name)
{
    // Descriptions without attributes have no name to compare and are passed over. A matching
    // description whose flag is unset or false does not end the search: a later one of the same
    // name can still make the field boolean.
    for (const ZelSearchFieldDescription *d = descriptions->begin; d != descriptions->end; ++d) {
        const ZelSearchFieldDescriptionImpl *impl = ZelSearchFieldDescriptionGetImpl_(d);
        if (impl == nullptr || ZelSharedPtrIsEmpty(&impl->attributes.sp)) continue;
        if (!ZelStringEqual(&ZelSearchFieldDescriptionAttrsGetImpl_(&impl->attributes)->name, name)) continue;
        const ZelBool *isBool = ZelSearchFieldDescriptionGetIsBool(d);
        if (isBool != nullptr && *isBool) return true;
    }
    return false;
}

// What Read found in one record. The strings are borrowed from that record, not copied, so a
// Person must not outlive the search result it was read from. A NULL pointer means that the record
// had no such field.
struct Person {
    const ZelString *id = nullptr, *nickname = nullptr, *name = nullptr, *photo = nullptr;
    ZelInt64 timestamp = kUnknownTime;
};

// Collects the fields a contact is made of, using the first value of each. When a name occurs
// twice the later field wins, because each match overwrites the pointer. An unreadable record
// gives a Person without an id, which the caller skips.
Person Read(const ZelSearchRecord *record, const ZelVector_ZelSearchFieldDescription *descriptions)
{
    Person p;
    const ZelSearchRecordImpl *impl = ZelSharedPtrIsEmpty(&record->sp) ? nullptr : ZelSearchRecordGetImpl_(record);
    if (impl == nullptr || ZelSharedPtrIsEmpty(&impl->content.sp)) return p;
    const ZelVector_ZelSearchRecordField *fields = ZelSearchRecordGetFields(record);
    for (const ZelSearchRecordField *f = fields->begin; f != fields->end; ++f) {
        const ZelString *name = TesmoSearchRecordFieldName_(f);
        const ZelString *text = TesmoSearchRecordFieldFirst_(f);
        // A boolean field's value is a flag, not a text about the person, so it is passed over
        // even if its name is one of those below.
        if (name == nullptr || text == nullptr || DescribedBoolean(descriptions, name)) continue;
        const char *n = ZelStringCStr(name);
        if (std::strcmp(n, "jid") == 0) p.id = text;
        else if (std::strcmp(n, "NICKNAME") == 0) p.nickname = text;
        else if (std::strcmp(n, "FN") == 0) p.name = text;
        else if (std::strcmp(n, "PHOTO") == 0) p.photo = text;
        else if (std::strcmp(n, "TIMESTAMP") == 0) p.timestamp = TesmoUserSearchTime_(text);
        // "EMAIL", "TEL" and anything else: not part of the record.
    }
    return p;
}

// Builds the public record from a Person. The id must not be NULL, which the caller checks first.
// On false the record is already destructed, so the caller must not do it again; on true the
// caller owns it.
bool ContactOf(const Person &p, TesmoContactInfo *info, ZelAllocator *a)
{
    if (TesmoContactInfoConstruct(info, ZelStringCStr(p.id), a) == nullptr) return false;
    bool ok = (p.nickname == nullptr || ZelStringAssign(&info->nickname, p.nickname) != nullptr) &&
              (p.name == nullptr || ZelStringAssign(&info->name, p.name) != nullptr);
    if (ok && p.photo != nullptr) {
        ZelString uri;
        // The photo field is put behind the prefix as it stands, without decoding or checking it:
        // a value of "AAAA" becomes "data:image/jpeg;base64,AAAA". The type in the prefix is the
        // same for each picture, whatever the bytes are.
        ok = ZelStringConstructFormatted(&uri, a, "data:image/jpeg;base64,%s", ZelStringCStr(p.photo)) != nullptr;
        if (ok) {
            ok = ZelStringAssign(&info->photo, &uri) != nullptr;
            ZelStringDestruct(&uri);
        }
    }
    if (!ok) {
        TesmoContactInfoDestruct(info);
        return false;
    }
    info->timestamp = p.timestamp;
    return true;
}

// ---- Room searches ----

struct RoomContext {
    // Weak for the same reason as in UserContext: a pending room search must not keep its user
    // alive.
    ZelSharedPtr user; /* weak */
    ZelString searchText;
    ZelAdvancedSearchQuery query;
    ZelAllocator *allocator;
    bool queryBuilt;
};

// The room searches' counterpart of FreeUserContext, with the same rule: the sender frees a
// context that was not sent, and AnswerRooms frees one that was.
void FreeRoomContext(RoomContext *c)
{
    if (c->queryBuilt) ZelAdvancedSearchQueryDestruct(&c->query);
    ZelWeakPtrRelease(&c->user, "ZelWeakPtr_TesmoUserImplDecWeakCount_");
    ZelStringDestruct(&c->searchText);
    ZelAllocatorDeallocate(c->allocator, c, sizeof *c);
}

// One condition "name = value"; compare < 0: no comparison attribute.
bool MakeCondition(ZelAdvancedSearchField *field, const char *name, const char *value, int compare, ZelAllocator *a)
{
    if (ZelAdvancedSearchFieldConstruct(field, name, value, a) == nullptr) return false;
    // A compare of 0 is a real comparison value and is set as an attribute; a negative one leaves
    // the attribute out. When setting it fails the field is destructed here, so a false result
    // leaves the caller nothing to clean up.
    if (compare < 0 || ZelAdvancedSearchFieldSetCompare(field, ZelAdvancedSearchFieldAttrsCompare(compare)) != nullptr) return true;
    ZelAdvancedSearchFieldDestruct(field);
    return false;
}

// Wraps one condition as an operand of an OR and appends it. The field stays the caller's, and the
// local operand is destructed whether or not the push worked. PushOrGroup does the same for a
// whole AND group, and PushAnd for an operand of an AND.
bool PushOr(ZelVector_ZelAdvancedSearchOrOperand *v, const ZelAdvancedSearchField *field, ZelAllocator *a)
{
    ZelAdvancedSearchOrOperand operand;
    if (ZelAdvancedSearchOrOperandConstructFromField(&operand, field, a) == nullptr) return false;
    const bool ok = ZelVector_ZelAdvancedSearchOrOperandPushBack(v, &operand);
    ZelAdvancedSearchOrOperandDestruct(&operand);
    return ok;
}

bool PushOrGroup(ZelVector_ZelAdvancedSearchOrOperand *v, const ZelAdvancedSearchAnd *group, ZelAllocator *a)
{
    ZelAdvancedSearchOrOperand operand;
    if (ZelAdvancedSearchOrOperandConstructFromAnd(&operand, group, a) == nullptr) return false;
    const bool ok = ZelVector_ZelAdvancedSearchOrOperandPushBack(v, &operand);
    ZelAdvancedSearchOrOperandDestruct(&operand);
    return ok;
}

bool PushAnd(ZelVector_ZelAdvancedSearchAndOperand *v, const ZelAdvancedSearchField *field, ZelAllocator *a)
{
    ZelAdvancedSearchAndOperand operand;
    if (ZelAdvancedSearchAndOperandConstructFromField(&operand, field, a) == nullptr) return false;
    const bool ok = ZelVector_ZelAdvancedSearchAndOperandPushBack(v, &operand);
    ZelAdvancedSearchAndOperandDestruct(&operand);
    return ok;
}

// The OR of "name", "subject" and "owner", each equal to the text.
bool NameSubjectOwner(ZelAdvancedSearchOr *any, const char *text, ZelAllocator *a)
{
    ZelVector_ZelAdvancedSearchOrOperand operands;
    ZelVector_ZelAdvancedSearchOrOperandConstruct(&operands, a);
    bool ok = true;
    for (const char *name : {"name", "subject", "owner"}) {
        ZelAdvancedSearchField field;
        ok = ok && MakeCondition(&field, name, text, -1, a);
        // Leaving here skips the destruct below, since the field was not built. A failed push, in
        // contrast, still destructs its field and leaves the loop on the next round.
        if (!ok) break;
        ok = PushOr(&operands, &field, a);
        ZelAdvancedSearchFieldDestruct(&field);
    }
    ok = ok && ZelAdvancedSearchOrConstruct(any, &operands, a) != nullptr;
    ZelVector_ZelAdvancedSearchOrOperandDestruct(&operands);
    return ok;
}

// The find clause of a plain text search. For "ops" it matches rooms where name, subject or owner
// is "ops". On false *find was not constructed.
bool TextFind(ZelAdvancedSearchFind *find, const char *text, ZelAllocator *a)
{
    ZelAdvancedSearchOr any;
    if (!NameSubjectOwner(&any, text, a)) return false;
    const bool ok = ZelAdvancedSearchFindConstructFromOr(find, &any, a) != nullptr;
    ZelAdvancedSearchOrDestruct(&any);
    return ok;
}

// AND of the text search and "type" = the kind.
bool KindFind(ZelAdvancedSearchFind *find, const char *text, const char *kind, ZelAllocator *a)
{
    ZelAdvancedSearchOr any;
    if (!NameSubjectOwner(&any, text, a)) return false;
    ZelVector_ZelAdvancedSearchAndOperand operands;
    ZelVector_ZelAdvancedSearchAndOperandConstruct(&operands, a);
    ZelAdvancedSearchAndOperand first;
    // The OR goes into the AND as a single operand, which keeps the three text conditions
    // bracketed. For "ops" and "TOPIC" the clause reads: (name or subject or owner is "ops") and
    // type is "TOPIC".
    bool ok = ZelAdvancedSearchAndOperandConstructFromOr(&first, &any, a) != nullptr;
    if (ok) {
        ok = ZelVector_ZelAdvancedSearchAndOperandPushBack(&operands, &first);
        ZelAdvancedSearchAndOperandDestruct(&first);
    }
    ZelAdvancedSearchField type;
    // The assignment inside the test is deliberate: the block, and the destruct in it, runs just
    // when the field was really built, and ok carries the outcome on. The same pattern guards the
    // AND group below.
    if (ok && (ok = MakeCondition(&type, "type", kind, 0, a))) {
        ok = PushAnd(&operands, &type, a);
        ZelAdvancedSearchFieldDestruct(&type);
    }
    ZelAdvancedSearchAnd both;
    if (ok && (ok = ZelAdvancedSearchAndConstruct(&both, &operands, a) != nullptr)) {
        ok = ZelAdvancedSearchFindConstructFromAnd(find, &both, a) != nullptr;
        ZelAdvancedSearchAndDestruct(&both);
    }
    ZelVector_ZelAdvancedSearchAndOperandDestruct(&operands);
    ZelAdvancedSearchOrDestruct(&any);
    return ok;
}

// A find clause of one condition without a comparison attribute. OwnRoomsSearch uses it for the
// user's own rooms.
bool SingleFind(ZelAdvancedSearchFind *find, const char *name, const char *value, ZelAllocator *a)
{
    ZelAdvancedSearchField field;
    if (!MakeCondition(&field, name, value, -1, a)) return false;
    const bool ok = ZelAdvancedSearchFindConstructFromField(find, &field, a) != nullptr;
    ZelAdvancedSearchFieldDestruct(&field);
    return ok;
}

// The condition of one advanced field; false with *made false when the code names none.
bool AdvancedCondition(ZelAdvancedSearchField *field, ZelInt code, const ZelString *valueText, bool *made, ZelAllocator *a)
{
    *made = false;
    // The text belongs to the caller's vector and is used here before the call returns. Its
    // meaning depends on the code: a plain value, the name of a room type, or "true".
    const char *value = ZelStringCStr(valueText);
    constexpr const char *kPlain[] = {"owner", "admin", "moderator", "member", "joined", "name", "subject"};
    // The code is the index into the table, so the order of the names must not change. Code 0
    // gives "owner", which TesmoUserSearchRoomsWithOwner relies on, and code 4 gives "joined".
    if (code >= 0 && code < ZelInt(std::size(kPlain))) return *made = MakeCondition(field, kPlain[code], value, -1, a);
    switch (code) {
    case TESMO_ROOMSEARCHFIELD_Type: {
        // The caller names the kind by its enumerator, and the server's word is sent. A text that
        // is none of the three, a misspelt one included, searches for "DEFAULT" instead of
        // failing.
        const char *kind = std::strcmp(value, "TESMO_ROOMTYPE_Conversation") == 0 ? "CONVERSATION"
                           : std::strcmp(value, "TESMO_ROOMTYPE_Topic") == 0      ? "TOPIC"
                           : std::strcmp(value, "TESMO_ROOMTYPE_Scheduled") == 0  ? "SCHEDULED"
                                                                                  : "DEFAULT";
        return *made = MakeCondition(field, "type", kind, 0, a);
    }
    case TESMO_ROOMSEARCHFIELD_Public:
        // Just the exact text "true" asks for public rooms. Other texts, "True" and "1" among
        // them, ask for rooms that are not public.
        return *made = MakeCondition(field, "is_public", std::strcmp(value, "true") == 0 ? "1" : "0", 0, a);
    case TESMO_ROOMSEARCHFIELD_NonMembers:
        return *made = MakeCondition(field, "numMembers", value, 0, a);
    default:
        return true; // no condition
    }
}

// The find clause of an advanced room search; *empty when no field gave a condition.
bool AdvancedFind(ZelAdvancedSearchFind *find, bool *empty, const ZelVector_TesmoRoomSearchField *fields,
                  const ZelVector_TesmoRoomSearchFieldRelation *relations, const ZelVector_ZelString *values, ZelAllocator *a)
{
    // Neighbouring fields joined by AND form a run, and the runs are joined by OR. With owner,
    // name, subject and the relations 1, 0, the first run is owner and name, the second is
    // subject, and the clause becomes: subject or (owner and name).
    const ZelSizeT n = ZelVector_TesmoRoomSearchFieldSize(fields);
    const ZelSizeT nRelations = relations != nullptr ? ZelVector_TesmoRoomSearchFieldRelationSize(relations) : 0;
    // The AND value has no name: read as the integer it is.
    auto joinsNext = [&](ZelSizeT i) {
        // Relation i stands between field i and field i + 1, so the last field has none to read. A
        // relations list that is NULL or too short makes the remaining fields stand alone, and
        // relation values other than 1 also end a run.
        if (i + 1 >= n || i >= nRelations) return false;
        ZelInt32 relation;
        std::memcpy(&relation, &relations->begin[i], sizeof relation);
        return relation == 1;
    };
    // Runs of one condition and runs of several are gathered apart, so that the final clause can
    // put the lone ones first.
    ZelVector_ZelAdvancedSearchOrOperand lone, groups;
    ZelVector_ZelAdvancedSearchOrOperandConstruct(&lone, a);
    ZelVector_ZelAdvancedSearchOrOperandConstruct(&groups, a);
    ZelAdvancedSearchField loneField; // the one lone condition, for a find of one field
    bool haveLoneField = false;
    // A copy of the latest group. It is needed when that group turns out to be the whole clause,
    // which is known after the last run.
    ZelAdvancedSearchAnd lastGroup;
    bool haveLastGroup = false;
    ZelSizeT loneCount = 0, groupCount = 0;
    bool ok = true;
    for (ZelSizeT i = 0; i < n && ok;) {
        ZelSizeT end = i + 1;
        while (end - 1 < n && joinsNext(end - 1)) ++end;
        // Fields i .. end-1 form one run.
        ZelVector_ZelAdvancedSearchAndOperand members;
        ZelVector_ZelAdvancedSearchAndOperandConstruct(&members, a);
        // The run's first condition, kept aside in case it stays the run's only one. It is then
        // used as a plain field and not as an AND with a single member.
        ZelAdvancedSearchField only;
        bool haveOnly = false;
        ZelSizeT conditions = 0;
        for (ZelSizeT k = i; k < end && ok; ++k) {
            ZelAdvancedSearchField field;
            bool made = false;
            ok = AdvancedCondition(&field, fields->begin[k], ZelVector_ZelStringAt(values, k), &made, a);
            // A code that gives no condition leaves made false while ok stays true: the field is
            // dropped and the run goes on with its other fields.
            if (!ok || !made) continue;
            ++conditions;
            ok = PushAnd(&members, &field, a);
            if (ok && !haveOnly) haveOnly = ZelAdvancedSearchFieldConstructCopy(&only, &field) != nullptr, ok = haveOnly;
            ZelAdvancedSearchFieldDestruct(&field);
        }
        // The conditions made are counted, not the fields. A run of two fields of which one was
        // dropped is therefore a lone condition, and a run in which no field gave one adds nothing
        // at all.
        if (ok && conditions == 1) {
            ++loneCount;
            ok = PushOr(&lone, &only, a);
            // The first lone condition is enough: the copy is used when there is just one in the
            // whole search.
            if (ok && !haveLoneField) ok = haveLoneField = ZelAdvancedSearchFieldConstructCopy(&loneField, &only) != nullptr;
        } else if (ok && conditions > 1) {
            ++groupCount;
            ZelAdvancedSearchAnd group;
            ok = ZelAdvancedSearchAndConstruct(&group, &members, a) != nullptr;
            if (ok) {
                ok = PushOrGroup(&groups, &group, a);
                // The earlier copy has to go before the new one is built in its place. The flag
                // then follows the new copy, so the cleanup at the end never destructs a group
                // that failed to build.
                if (haveLastGroup) ZelAdvancedSearchAndDestruct(&lastGroup);
                haveLastGroup = ok && ZelAdvancedSearchAndConstructCopy(&lastGroup, &group) != nullptr;
                ok = ok && haveLastGroup;
                ZelAdvancedSearchAndDestruct(&group);
            }
        }
        if (haveOnly) ZelAdvancedSearchFieldDestruct(&only);
        ZelVector_ZelAdvancedSearchAndOperandDestruct(&members);
        i = end;
    }
    *empty = loneCount == 0 && groupCount == 0;
    // The clause takes the simplest shape that fits: one group becomes an AND, one lone condition
    // a plain field, and anything more an OR over all of them. When no field gave a condition
    // *find stays unconstructed, and the caller must look at *empty before destructing it.
    if (ok && !*empty) {
        if (groupCount == 1 && loneCount == 0) {
            ok = ZelAdvancedSearchFindConstructFromAnd(find, &lastGroup, a) != nullptr;
        } else if (loneCount == 1 && groupCount == 0) {
            ok = ZelAdvancedSearchFindConstructFromField(find, &loneField, a) != nullptr;
        } else {
            // The lone fields in order, then the groups in order.
            for (const ZelAdvancedSearchOrOperand *g = groups.begin; g != groups.end && ok; ++g)
                ok = ZelVector_ZelAdvancedSearchOrOperandPushBack(&lone, g);
            ZelAdvancedSearchOr any;
            if (ok && (ok = ZelAdvancedSearchOrConstruct(&any, &lone, a) != nullptr)) {
                ok = ZelAdvancedSearchFindConstructFromOr(find, &any, a) != nullptr;
                ZelAdvancedSearchOrDestruct(&any);
            }
        }
    }
    // These run on success and on failure alike. The two flags say which of the locals were really
    // constructed.
    if (haveLoneField) ZelAdvancedSearchFieldDestruct(&loneField);
    if (haveLastGroup) ZelAdvancedSearchAndDestruct(&lastGroup);
    ZelVector_ZelAdvancedSearchOrOperandDestruct(&groups);
    ZelVector_ZelAdvancedSearchOrOperandDestruct(&lone);
    return ok;
}

// Lists what the service should send back for each room. The lists that can grow long are capped:
// ten entries each for owner, joined and online, three each for the two message fields. On false
// the fields added so far stay in the vector, which the caller destructs anyway.
bool ReturnFields(ZelVector_ZelAdvancedSearchReturnField *out, ZelAllocator *a)
{
    struct Wanted {
        const char *name;
        ZelUint max; /* 0: no count */
    };
    constexpr Wanted kFields[] = {{"id", 0},          {"type", 0},   {"name", 0},           {"subject", 0}, {"public", 0},
                                  {"allow_visitor", 0}, {"num_users", 0}, {"last_activity_time", 0}, {"owner", 10}, {"joined", 10},
                                  {"online", 10},     {"messages", 3}, {"unread_messages", 3}};
    for (const Wanted &w : kFields) {
        ZelAdvancedSearchReturnField field;
        if (ZelAdvancedSearchReturnFieldConstruct(&field, w.name, a) == nullptr) return false;
        const bool ok = (w.max == 0 || ZelAdvancedSearchReturnFieldSetMax(&field, w.max) != nullptr) &&
                        ZelVector_ZelAdvancedSearchReturnFieldPushBack(out, &field);
        ZelAdvancedSearchReturnFieldDestruct(&field);
        if (!ok) return false;
    }
    return true;
}

// Adds the one sort order that room searches use: the latest activity first.
bool LatestFirst(ZelVector_ZelAdvancedSearchOrderby *out, ZelAllocator *a)
{
    ZelAdvancedSearchOrderbyField byField;
    if (ZelAdvancedSearchOrderbyFieldConstruct(&byField, "last_activity_time", a) == nullptr) return false;
    ZelAdvancedSearchOrderby by;
    bool ok = ZelAdvancedSearchOrderbyConstruct(&by, &byField, a) != nullptr;
    if (ok) {
        ok = ZelAdvancedSearchOrderbySetDirection(&by, ZEL_XMPPADVANCEDSEARCHORDERBYTYPEATTRSDIRECTION_Descending) != nullptr &&
             ZelVector_ZelAdvancedSearchOrderbyPushBack(out, &by);
        ZelAdvancedSearchOrderbyDestruct(&by);
    }
    ZelAdvancedSearchOrderbyFieldDestruct(&byField);
    return ok;
}

// The one sender of room searches. find NULL: a query without a find clause. store() keeps the
// request's callback in its slot just before the send.
template <class Store>
bool SendRoomSearch(TesmoUser *user, const ZelAdvancedSearchFind *find, const char *text, ZelUint32 start, ZelUint32 max,
                    ZelAdvancedSearchQueryCallback callback, Store &&store)
{
    TesmoUserImpl *u = Impl(user);
    ZelAllocator *a = u->allocator;
    // The service is held until the function returns, so it also stays alive during the send.
    HeldService held(u);
    ZelSearchServiceInfo info;
    if (!held.FirstSearchService(ZEL_SEARCHTYPE_Room, &info, a)) return false;
    auto *c = static_cast<RoomContext *>(ZelAllocatorAllocate(a, sizeof(RoomContext)));
    bool ok = c != nullptr;
    // The text is not used for the query; it goes into the context so that the answer can hand it
    // back to the callback. The advanced search may pass NULL for it.
    if (ok && ZelStringConstructCStr(&c->searchText, text != nullptr ? text : "", a) == nullptr) {
        ZelAllocatorDeallocate(a, c, sizeof *c);
        // Forgetting the freed pointer keeps the last cleanup below from freeing the context a
        // second time.
        c = nullptr;
        ok = false;
    }
    if (ok) {
        c->allocator = a;
        c->queryBuilt = false;
        ZelWeakPtrConstructFromShared(&c->user, user);
        ZelVector_ZelAdvancedSearchReturnField returns;
        ZelVector_ZelAdvancedSearchReturnFieldConstruct(&returns, a);
        ZelVector_ZelAdvancedSearchOrderby order;
        ZelVector_ZelAdvancedSearchOrderbyConstruct(&order, a);
        // The query is built with a find in either case. When the caller has none, an empty find
        // choice made here takes its place, and it is destructed again once the query has been
        // built.
        ZelAdvancedSearchFind none;
        const bool noFind = find == nullptr;
        if (noFind) ok = ZelXmppAdvancedSearchFindChoiceConstruct(&none, a) != nullptr;
        ok = ok && ReturnFields(&returns, a) && LatestFirst(&order, a);
        // The context goes in as the callback's argument, so it must already be complete apart
        // from the query. The flag is set from the outcome, which makes FreeRoomContext right on
        // both paths.
        c->queryBuilt = ok && ZelAdvancedSearchQueryConstruct(&c->query, &info.name, noFind ? &none : find, &returns, &order,
                                                              ZEL_SEARCHTYPE_Room, callback, c, a) != nullptr;
        ok = c->queryBuilt;
        if (noFind && !ZelSharedPtrIsEmpty(&none.sp)) ZelAdvancedSearchFindDestruct(&none);
        ZelVector_ZelAdvancedSearchOrderbyDestruct(&order);
        ZelVector_ZelAdvancedSearchReturnFieldDestruct(&returns);
    }
    ZelSearchServiceInfoDestruct(&info);
    bool sent = false;
    if (ok) {
        // The callback must be in place before the send, since the answer may arrive while the
        // send is still running. The caller chooses the slot, so searches, recent rooms and
        // favourite rooms do not overwrite each other's callbacks.
        store();
        sent = u->clientUserPresent && ZelUserSendSearchRequest(&u->clientUser, &c->query, start, max);
    }
    // After a successful send the context belongs to AnswerRooms and may already be freed, so it
    // must not be touched here.
    if (!sent && c != nullptr) FreeRoomContext(c);
    return sent;
}

// Sends a find clause and then destructs it, so the caller must not. The callers build the clause
// within the argument list and pass the outcome as built; when that is false there is nothing
// constructed to destruct.
bool SearchRoomsByFind(TesmoUser *user, ZelAdvancedSearchFind *find, bool built, const char *text, ZelUint32 start, ZelUint32 max,
                       TesmoUserOnRoomSearchResults onResults)
{
    if (!built) return false;
    TesmoUserImpl *u = Impl(user);
    const bool sent = SendRoomSearch(user, find, text, start, max, TesmoUserSearchRoomsQueryCallback,
                                     [&] { u->onRoomSearchResults.store(onResults); });
    ZelAdvancedSearchFindDestruct(find);
    return sent;
}

// Runs the answer of a room search: converts it and calls the slot's callback.
template <class Call>
void AnswerRooms(const ZelSearchResult *result, void *context, const char *caller, Call &&call)
{
    auto *c = static_cast<RoomContext *>(context);
    if (c == nullptr) return;
    TesmoUser user;
    // A successful lock gives a full handle, which keeps the user alive through the conversion and
    // the callback even if the application drops its own handle meanwhile.
    const bool alive = ZelWeakPtrLock(&c->user, &user) != nullptr;
    // Without a result the application's callback is not called, and the log is the sole trace.
    // The context is still freed at the end, as it is when the user is gone.
    if (result == nullptr) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "%s %p No Search Results", caller, alive ? ZelSharedPtrGet(&user) : nullptr);
    } else if (alive) {
        TesmoUserImpl *u = Impl(&user);
        ZelVector_TesmoRoomInfo rooms;
        ZelVector_TesmoRoomInfoConstruct(&rooms, u->allocator);
        TesmoUserSearchResult status;
        AppendRoomInfoFromSearchResults(&status, &user, &rooms, result, caller);
        // The rooms vector is destructed right after this call, so a callback that wants to keep
        // the rooms has to copy them.
        call(u, &user, c, status, &rooms, result);
        ZelVector_TesmoRoomInfoDestruct(&rooms);
    }
    if (alive) ZelSharedPtrDestruct(&user);
    FreeRoomContext(c);
}

bool UsableUser(const TesmoUser *user) { return Impl(user) != nullptr; }

} // namespace tesmo_user_search

using namespace tesmo_user_search;

// Turns a user search's answer into contacts, a status and a total. Records that cannot be used
// are left out without failing the rest, so contacts can hold fewer entries than the answer has
// records. The contacts vector must be constructed by the caller, and its allocator serves the new
// records too.
void TesmoUserContactInfosFromSearch_(const ZelSearchResult *search, ZelVector_TesmoContactInfo *contacts, TesmoUserSearchResult *status,
                                      ZelSizeT *total)
{
    // The service's numbers do not follow the public enum's order, hence the explicit mapping.
    // Codes not named here, such as 2, count as a local error.
    const ZelUint32 s = search->result;
    *status = s == 0   ? TESMO_USERSEARCHRESULT_OK
              : s == 1 ? TESMO_USERSEARCHRESULT_NoRecords
              : s == 3 ? TESMO_USERSEARCHRESULT_MiscRemoteError
              : s == 4 ? TESMO_USERSEARCHRESULT_NoResponse
                       : TESMO_USERSEARCHRESULT_MiscLocalError;
    // Counts the contacts really added, to be weighed against the service's own count at the end.
    // An answer with 3 usable records and a count of 0 ends with a total of 3 and the status OK;
    // one with 10 records out of 40 matches keeps the total of 40.
    ZelSizeT converted = 0;
    for (const ZelSearchRecord *record = search->records.begin; record != search->records.end; ++record) {
        if (ZelSharedPtrIsEmpty(&record->sp) || ZelSharedPtrIsEmpty(&ZelSearchRecordGetImpl_(record)->content.sp)) {
            ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoUserSearchUsersQueryCallback record %zu cannot be read",
                            static_cast<std::size_t>(record - search->records.begin));
            continue;
        }
        const Person p = Read(record, &search->descriptions);
        // A contact is identified by its id, so a record without one is left out, without a log
        // line.
        if (p.id == nullptr || ZelStringLength(p.id) == 0) continue;
        TesmoContactInfo info;
        if (!ContactOf(p, &info, contacts->allocator)) {
            ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoUserSearchUsersQueryCallback Unable to add record %s", ZelStringCStr(p.id));
            continue;
        }
        if (ZelVector_TesmoContactInfoPushBack(contacts, &info)) {
            ++converted;
        } else {
            ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoUserSearchUsersQueryCallback Unable to add record %s", ZelStringCStr(p.id));
        }
        // The local record is destructed whether or not it was added. A record that ContactOf
        // failed to build does not get this far.
        TesmoContactInfoDestruct(&info);
    }
    *total = search->count;
    // A service that counts fewer matches than it sent has found them all.
    if (*total < converted) {
        *total = converted;
        *status = TESMO_USERSEARCHRESULT_OK;
    }
}

// Ends what SendUserSearch began. All it needs comes from the context, so the query argument is
// ignored. The path frees the context in each case: with a result, without one, and when the user
// no longer exists.
void TesmoUserSearchUsersQueryCallback(const ZelSearchQuery *, const ZelSearchResult *result, void *context)
{
    auto *c = static_cast<UserContext *>(context);
    if (c == nullptr) return;
    TesmoUser user;
    const bool alive = ZelWeakPtrLock(&c->user, &user) != nullptr;
    if (result == nullptr) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoUserSearchUsersQueryCallback %p No Search Results",
                        alive ? ZelSharedPtrGet(&user) : nullptr);
    } else if (alive) {
        TesmoUserImpl *u = Impl(&user);
        ZelVector_TesmoContactInfo contacts;
        ZelVector_TesmoContactInfoConstruct(&contacts, u->allocator);
        TesmoUserSearchResult status;
        ZelSizeT total = 0;
        TesmoUserContactInfosFromSearch_(result, &contacts, &status, &total);
        if (status == TESMO_USERSEARCHRESULT_OK)
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserSearchUsersQueryCallback %p Status %s Total %zu", static_cast<void *>(u),
                         StatusName(status), static_cast<std::size_t>(total));
        else
            ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoUserSearchUsersQueryCallback %p Status %s", static_cast<void *>(u),
                            StatusName(status));
        // The slot is read once, so the callback that was tested is the one that is called. A
        // search sent without a callback still runs and is logged, but its contacts are dropped
        // here.
        if (TesmoUserOnUserSearchResults cb = u->onUserSearchResults.load()) cb(&user, &c->searchText, status, &contacts, total);
        ZelVector_TesmoContactInfoDestruct(&contacts);
    }
    if (alive) ZelSharedPtrDestruct(&user);
    FreeUserContext(c);
}

void TesmoUserSearchRoomsQueryCallback(const ZelAdvancedSearchQuery *, const ZelSearchResult *result, void *context)
{
    AnswerRooms(result, context, "TesmoUserSearchRoomsQueryCallback",
                [](TesmoUserImpl *u, TesmoUser *user, RoomContext *c, TesmoUserSearchResult status, const ZelVector_TesmoRoomInfo *rooms,
                   const ZelSearchResult *r) {
                    // The total is the service's count as it stands. It covers all the matches and
                    // can be larger than the number of rooms in this page.
                    if (TesmoUserOnRoomSearchResults cb = u->onRoomSearchResults.load()) cb(user, &c->searchText, status, rooms, r->count);
                });
}

void TesmoUserRecentRoomsQueryCallback(const ZelAdvancedSearchQuery *, const ZelSearchResult *result, void *context)
{
    AnswerRooms(result, context, "TesmoUserRecentRoomsQueryCallback",
                [](TesmoUserImpl *u, TesmoUser *user, RoomContext *, TesmoUserSearchResult status, const ZelVector_TesmoRoomInfo *rooms,
                   const ZelSearchResult *) {
                    // This callback gets neither a search text nor a total, so the context and the
                    // result go unused here.
                    if (TesmoUserOnRecentRoomResults cb = u->onRecentRoomResults.load()) cb(user, status, rooms);
                });
}

void TesmoUserFavoriteRoomsQueryCallback(const ZelAdvancedSearchQuery *, const ZelSearchResult *result, void *context)
{
    AnswerRooms(result, context, "TesmoUserFavoriteRoomsQueryCallback",
                [](TesmoUserImpl *u, TesmoUser *user, RoomContext *, TesmoUserSearchResult status, const ZelVector_TesmoRoomInfo *rooms,
                   const ZelSearchResult *) {
                    if (TesmoUserOnFavoriteRoomResults cb = u->onFavoriteRoomResults.load()) cb(user, status, rooms);
                });
}

extern "C" {

ZelBool TesmoUserSearchUsers(TesmoUser *user, const char *searchText, ZelUint32 start, ZelUint32 max, TesmoUserOnUserSearchResults onResults)
{
    if (!UsableUser(user)) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserSearchUsers %p", ZelSharedPtrGet(user));
    if (searchText == nullptr) return false;
    // The same text goes to each field of the service that is not a switch. The lambda borrows the
    // caller's string, which is enough because the terms are built before the call returns.
    return SendUserSearch(user, searchText, start, max, onResults, [&](const ZelSearchField *) { return searchText; });
}

ZelBool TesmoUserAdvancedSearchUsers(TesmoUser *user, const ZelVector_TesmoUserSearchField *fields, const ZelVector_ZelString *values,
                                     ZelUint32 start, ZelUint32 max, TesmoUserOnUserSearchResults onResults)
{
    if (!UsableUser(user)) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserAdvancedSearchUsers %p", ZelSharedPtrGet(user));
    if (fields == nullptr || values == nullptr) return false;
    const ZelSizeT n = ZelVector_TesmoUserSearchFieldSize(fields);
    // Fields and values are pairs by index, so their numbers must agree. An empty request is
    // refused, not sent as a search for everybody.
    if (n == 0 || n != ZelVector_ZelStringSize(values)) return false;
    // The service's directory attributes by the request's codes 0 to 3.
    constexpr const char *kAttributes[] = {"uid", "mail", "displayName", "telephoneNumber"};
    return SendUserSearch(user, "", start, max, onResults, [&](const ZelSearchField *f) -> const char * {
        // Goes from the service's field name to the request's code, and from there to the value.
        // With the fields 1, 2 and the values "x", "Ann", a service field "mail" gets "x",
        // "displayName" gets "Ann", and "uid" gets no term. If a code is given twice, the first
        // value counts.
        for (ZelInt code = 0; code < ZelInt(std::size(kAttributes)); ++code) {
            if (std::strcmp(ZelStringCStr(&f->name), kAttributes[code]) != 0) continue;
            for (ZelSizeT i = 0; i < n; ++i)
                if (ZelInt(fields->begin[i]) == code) return ZelStringCStr(ZelVector_ZelStringAt(values, i));
            return nullptr;
        }
        return nullptr;
    });
}

ZelBool TesmoUserSearchRooms(TesmoUser *user, const char *searchText, ZelUint32 start, ZelUint32 max, TesmoUserOnRoomSearchResults onResults)
{
    if (!UsableUser(user)) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserSearchRooms %p", ZelSharedPtrGet(user));
    if (searchText == nullptr) return false;
    ZelAdvancedSearchFind find;
    // The clause is built as an argument, so it is complete, or known to have failed, before
    // SearchRoomsByFind starts and takes charge of it.
    return SearchRoomsByFind(user, &find, TextFind(&find, searchText, Impl(user)->allocator), searchText, start, max, onResults);
}

ZelBool TesmoUserSearchConversationRooms(TesmoUser *user, const char *searchText, ZelUint32 start, ZelUint32 max,
                                         TesmoUserOnRoomSearchResults onResults)
{
    if (!UsableUser(user)) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserSearchConversationRooms %p", ZelSharedPtrGet(user));
    if (searchText == nullptr) return false;
    ZelAdvancedSearchFind find;
    return SearchRoomsByFind(user, &find, KindFind(&find, searchText, "CONVERSATION", Impl(user)->allocator), searchText, start, max,
                             onResults);
}

ZelBool TesmoUserSearchTopicRooms(TesmoUser *user, const char *searchText, ZelUint32 start, ZelUint32 max,
                                  TesmoUserOnRoomSearchResults onResults)
{
    if (!UsableUser(user)) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserSearchTopicRooms %p", ZelSharedPtrGet(user));
    if (searchText == nullptr) return false;
    ZelAdvancedSearchFind find;
    return SearchRoomsByFind(user, &find, KindFind(&find, searchText, "TOPIC", Impl(user)->allocator), searchText, start, max, onResults);
}

ZelBool TesmoUserAdvancedSearchRooms(TesmoUser *user, const ZelVector_TesmoRoomSearchField *fields,
                                     const ZelVector_TesmoRoomSearchFieldRelation *relations, const ZelVector_ZelString *values,
                                     const char *searchText, ZelUint32 start, ZelUint32 max, TesmoUserOnRoomSearchResults onResults)
{
    if (!UsableUser(user)) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserAdvancedSearchRooms %p", ZelSharedPtrGet(user));
    // More values than fields are accepted and the surplus is ignored; fewer would make the clause
    // builder read past the end. The relations may be NULL, in which case the fields are joined by
    // OR.
    if (fields == nullptr || values == nullptr || ZelVector_ZelStringSize(values) < ZelVector_TesmoRoomSearchFieldSize(fields)) return false;
    TesmoUserImpl *u = Impl(user);
    ZelAdvancedSearchFind find;
    bool empty = true;
    // On false no clause was constructed, so there is nothing to destruct here.
    if (!AdvancedFind(&find, &empty, fields, relations, values, u->allocator)) return false;
    // No condition at all: the query goes without a find clause.
    const bool sent = SendRoomSearch(user, empty ? nullptr : &find, searchText, start, max, TesmoUserSearchRoomsQueryCallback,
                                     [&] { u->onRoomSearchResults.store(onResults); });
    if (!empty) ZelAdvancedSearchFindDestruct(&find);
    return sent;
}

} // extern "C"

namespace tesmo_user_search {

// Searches by one field by calling the public advanced search with vectors of one entry. A single
// field has no neighbour, so no relations are needed, and the clause comes out as one plain
// condition. The text serves both as the value and as the text the callback gets back.
bool OneFieldSearch(TesmoUser *user, TesmoRoomSearchField code, const char *text, ZelUint32 start, ZelUint32 max,
                    TesmoUserOnRoomSearchResults onResults)
{
    if (!UsableUser(user) || text == nullptr) return false;
    ZelAllocator *a = Impl(user)->allocator;
    ZelVector_TesmoRoomSearchField fields;
    ZelVector_TesmoRoomSearchFieldConstruct(&fields, a);
    ZelVector_ZelString values;
    ZelVector_ZelStringConstruct(&values, a);
    ZelString value;
    // The value is constructed last, so ok tells exactly whether it exists and has to be
    // destructed below.
    bool ok = ZelVector_TesmoRoomSearchFieldPushBack(&fields, &code) && ZelStringConstructCStr(&value, text, a) != nullptr;
    if (ok) {
        ok = ZelVector_ZelStringPushBack(&values, &value);
        ZelStringDestruct(&value);
    }
    ok = ok && TesmoUserAdvancedSearchRooms(user, &fields, nullptr, &values, text, start, max, onResults);
    ZelVector_ZelStringDestruct(&values);
    ZelVector_TesmoRoomSearchFieldDestruct(&fields);
    return ok;
}

// The recent and favourite rooms: the one field ("joined" or "favorite") compared with the
// user's own id.
template <class Store>
bool OwnRoomsSearch(TesmoUser *user, const char *field, ZelUint32 start, ZelUint32 max, ZelAdvancedSearchQueryCallback callback, Store &&store)
{
    TesmoUserImpl *u = Impl(user);
    ZelString self;
    {
        // The id is copied under the lock, and the scope ends the lock before the search is sent:
        // SendRoomSearch takes the same mutex through HeldService.
        Locked lock(&u->serviceMutex);
        if (ZelStringConstructCopy(&self, &u->userId) == nullptr) return false;
    }
    ZelAdvancedSearchFind find;
    const bool built = SingleFind(&find, field, ZelStringCStr(&self), u->allocator);
    ZelStringDestruct(&self);
    if (!built) return false;
    const bool sent = SendRoomSearch(user, &find, "", start, max, callback, std::forward<Store>(store));
    ZelAdvancedSearchFindDestruct(&find);
    return sent;
}

} // namespace tesmo_user_search

extern "C" {

ZelBool TesmoUserSearchRoomsWithName(TesmoUser *user, const char *text, ZelUint32 start, ZelUint32 max, TesmoUserOnRoomSearchResults onResults)
{
    return OneFieldSearch(user, TESMO_ROOMSEARCHFIELD_Name, text, start, max, onResults);
}

ZelBool TesmoUserSearchRoomsWithSubject(TesmoUser *user, const char *text, ZelUint32 start, ZelUint32 max,
                                        TesmoUserOnRoomSearchResults onResults)
{
    return OneFieldSearch(user, TESMO_ROOMSEARCHFIELD_Subject, text, start, max, onResults);
}

ZelBool TesmoUserSearchRoomsWithOwner(TesmoUser *user, const char *text, ZelUint32 start, ZelUint32 max, TesmoUserOnRoomSearchResults onResults)
{
    // Code 0 stands first in AdvancedCondition's table of plain names, which makes this a search
    // on "owner".
    return OneFieldSearch(user, TesmoRoomSearchField(0), text, start, max, onResults);
}

ZelBool TesmoUserGetRecentRooms(TesmoUser *user, ZelUint32 start, ZelUint32 max, TesmoUserOnRecentRoomResults onResults)
{
    if (!UsableUser(user)) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserGetRecentRooms %p", ZelSharedPtrGet(user));
    TesmoUserImpl *u = Impl(user);
    // Recent rooms are those whose "joined" field holds the user's own id, with the latest
    // activity first as in the other room searches. The callback has a slot of its own, so a room
    // search under way keeps its callback.
    return OwnRoomsSearch(user, "joined", start, max, TesmoUserRecentRoomsQueryCallback, [&] { u->onRecentRoomResults.store(onResults); });
}

ZelBool TesmoUserGetFavoriteRooms(TesmoUser *user, ZelUint32 start, ZelUint32 max, TesmoUserOnFavoriteRoomResults onResults)
{
    if (!UsableUser(user)) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserGetFavoriteRooms %p", ZelSharedPtrGet(user));
    TesmoUserImpl *u = Impl(user);
    // Works like the recent rooms, with the field "favorite" and a separate callback and slot, so
    // both requests can be under way at once.
    return OwnRoomsSearch(user, "favorite", start, max, TesmoUserFavoriteRoomsQueryCallback,
                          [&] { u->onFavoriteRoomResults.store(onResults); });
}

} // extern "C"
