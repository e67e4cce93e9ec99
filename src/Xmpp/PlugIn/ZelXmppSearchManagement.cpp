/*
 * Sends field requests and searches to XMPP services as IQs and turns the answers into plain
 * results for the caller's callback, for both a directory search and an advanced search. A send
 * function builds the stanza, sends it and files a record under the transaction's id. The response
 * handler moves that record out, reads the answer and calls back. A usable fields answer is also
 * kept per service, and a directory search can be built only for a service kept that way, so the
 * fields request has to be answered first. One mutex guards the three maps that hold all this.
 */
#include "Xmpp/PlugIn/ZelXmppSearchManagement.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Os/ZelLog.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"
#include "ProtocolStack/ZelProtocolStackParams.h"
#include "ProtocolStack/ZelTransaction.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelUnorderedImpl.h"
#include "Xmpp/PlugIn/ZelXmppSearchRecords.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "Xsd/ZelXmppAdvancedSearchXsd.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "Xsd/ZelXmppResultSetManagementXsd.h"
#include "Xsd/ZelXmppSearchXsd.h"
#include "Xsd/ZelXmppStanzaErrorXsd.h"

namespace {

constexpr const char *kFile = "Xmpp/PlugIn/ZelXmppSearchManagement";
using zel::protocolstack::Signaling;

using GetFieldsInfo = ZelXmppSearchGetFieldsTransactionInfo;
using SearchInfo = ZelXmppSearchTransactionInfo;
using ServiceInfo = ZelXmppSearchServiceInfo;

// Statuses of answers.
enum : ZelUint32 { kResults = 0, kNoRecords = 1, kLocalError = 2, kRemoteError = 3, kNoResponse = 4 };

// Tells the map of pending fields requests how to copy, assign and destroy its values. Only the
// service text owns memory; the callback and its user data are copied as bare pointers and stay
// the caller's concern.
struct GetFieldsTraits {
    using Type = GetFieldsInfo;
    // The slot is raw memory. The string comes first because it is the one step that can fail: on
    // false nothing has been constructed, so there is nothing to destroy.
    static bool Copy(GetFieldsInfo *slot, const GetFieldsInfo *src)
    {
        if (ZelStringConstructCopy(&slot->service, &src->service) == nullptr) return false;
        slot->advanced = src->advanced;
        slot->kind = src->kind;
        slot->callback = src->callback;
        slot->userData = src->userData;
        return true;
    }
    // Here x already holds a live value, so its string is assigned and not constructed. A failure
    // returns before the plain members change.
    static bool Assign(GetFieldsInfo *x, const GetFieldsInfo *src)
    {
        if (ZelStringAssign(&x->service, &src->service) == nullptr) return false;
        x->advanced = src->advanced;
        x->kind = src->kind;
        x->callback = src->callback;
        x->userData = src->userData;
        return true;
    }
    static void Destroy(GetFieldsInfo *x) { ZelStringDestruct(&x->service); }
};

// The advanced flag says which query alternative of the record is alive. Copy and Destroy both
// branch on it, so the flag has to change together with the query, or the wrong destructor would
// run on the bytes.
struct SearchTraits {
    using Type = SearchInfo;
    // Sets the flag before the query, then constructs only the alternative it names. On false no
    // query is alive in the slot, and Destroy must not be run on it.
    static bool Copy(SearchInfo *slot, const SearchInfo *src)
    {
        slot->searchId = src->searchId;
        slot->advanced = src->advanced;
        if (src->advanced != 0) return ZelAdvancedSearchQueryConstructCopy(&slot->query.advanced, &src->query.advanced) != nullptr;
        return ZelSearchQueryConstructCopy(&slot->query.simple, &src->query.simple) != nullptr;
    }
    // Source and target may hold different kinds of query, so a member by member assignment will
    // not do. The full copy is made first: if it fails x is untouched, and x being its own source
    // does no harm either.
    static bool Assign(SearchInfo *x, const SearchInfo *src)
    {
        SearchInfo copy;
        if (!Copy(&copy, src)) return false;
        Destroy(x);
        // Moves the copy's bytes into x, which now owns what they point to. The local copy is
        // therefore not destroyed; doing so would free the query twice.
        std::memcpy(static_cast<void *>(x), &copy, sizeof copy);
        return true;
    }
    static void Destroy(SearchInfo *x)
    {
        if (x->advanced != 0) ZelAdvancedSearchQueryDestruct(&x->query.advanced);
        else ZelSearchQueryDestruct(&x->query.simple);
    }
};

// Transaction ids serve as their own hash in both request maps.
ZelUint HashIdentity(const ZelUint *key) { return *key; }

} // namespace

// The map of field names a service offers. Its value tells where the field travels in a query:
// true inside the data form, false as a plain child element such as "nick". It is defined at this
// point because the traits below call its functions, and outside the unnamed namespace because its
// names are used globally.
ZEL_UNORDERED_DEFINE(ZelString, ZelBool, ::zel::ZelStringTraits, ::zel::PlainTraits<ZelBool>, "Xmpp/PlugIn/ZelXmppSearchManagement")

namespace {

// Value handling for the map of known services: the service's name, its map of fields, and whether
// its form needs a FORM_TYPE field.
struct ServiceTraits {
    using Type = ServiceInfo;
    static bool Copy(ServiceInfo *slot, const ServiceInfo *src)
    {
        if (ZelStringConstructCopy(&slot->service, &src->service) == nullptr) return false;
        if (ZelUnordered_ZelString__ZelBoolConstructCopy(&slot->fields, &src->fields, nullptr, nullptr) == nullptr) {
            // Gives back the string built just before, so that a false return leaves nothing alive
            // in the slot.
            ZelStringDestruct(&slot->service);
            return false;
        }
        slot->formType = src->formType;
        return true;
    }
    static bool Assign(ServiceInfo *x, const ServiceInfo *src)
    {
        if (ZelStringAssign(&x->service, &src->service) == nullptr) return false;
        if (ZelUnordered_ZelString__ZelBoolAssign(&x->fields, &src->fields) == nullptr) return false;
        x->formType = src->formType;
        return true;
    }
    static void Destroy(ServiceInfo *x)
    {
        ZelUnordered_ZelString__ZelBoolDestruct(&x->fields);
        ZelStringDestruct(&x->service);
    }
    // Trades the string handles by plain struct assignment. No text is duplicated, so this part
    // needs no memory and cannot fail.
    static void Swap(ServiceInfo *a, ServiceInfo *b)
    {
        ZelString s = a->service;
        a->service = b->service;
        b->service = s;
        const ZelBool f = a->formType;
        a->formType = b->formType;
        b->formType = f;
        (void)ZelUnordered_ZelString__ZelBoolSwap(&a->fields, &b->fields);
    }
};

} // namespace

// The maps behind the three tables of the class: two go from a transaction's id to the request
// waiting for its answer, the third from a service's name to what that service offers. Each copies
// values through the traits given, so whoever inserts still owns what was passed in.
ZEL_UNORDERED_DEFINE(ZelUint, ZelXmppSearchGetFieldsTransactionInfo, ::zel::PlainTraits<ZelUint>, GetFieldsTraits,
                     "Xmpp/PlugIn/ZelXmppSearchManagement")
ZEL_UNORDERED_DEFINE(ZelUint, ZelXmppSearchTransactionInfo, ::zel::PlainTraits<ZelUint>, SearchTraits, "Xmpp/PlugIn/ZelXmppSearchManagement")
ZEL_UNORDERED_DEFINE(ZelString, ZelXmppSearchServiceInfo, ::zel::ZelStringTraits, ServiceTraits, "Xmpp/PlugIn/ZelXmppSearchManagement")

namespace {

using SM = ZelXmppSearchManagement;

// Gets from the interface pointer back to the whole object. The cast is right only as long as
// iface is the first member of the structure.
SM *Of(ZelSearchManagement *i) { return reinterpret_cast<SM *>(i); }

// The order is part of the logic: the index is also the position of the field's presence bit,
// counted from bit 1 in a query's fields and from bit 0 in a result item. Reordering the names
// without the bits would attach values to the wrong names.
const char *kPlainNames[4] = {"first", "last", "nick", "email"};
// Labels shown for the names above, index for index. Plain fields arrive without a label of their
// own, whereas form fields bring theirs.
const char *kPlainLabels[4] = {"First Name", "Last Name", "Nick Name", "Email Id"};

// Steps from the IQ to the part that holds its optional content and error, whose presence bits are
// 1 and 2.
const ZelXmppIqS0Impl *S0Of(const ZelXmppIq *iq) { return ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(iq)->S0); }

// The answer's content of that alternative, or NULL.
const ZelXmppIqContentImpl *Content(const ZelXmppIq *response, ZelUint32 choice)
{
    const ZelXmppIqS0Impl *s0 = S0Of(response);
    // The content may be missing altogether, and the choice must not be looked at then. Callers
    // treat NULL as a local error, so an answer of the wrong kind ends the same way as an empty
    // one.
    if ((s0->presence[0] & 1u) == 0) return nullptr;
    const ZelXmppIqContentImpl *c = ZelXmppIqContentGetImpl_(&s0->content);
    return c->choice == choice ? c : nullptr;
}

// Logs an error answer with the texts of the handler; `subject` is the printed service or id.
void LogError(const ZelXmppIq *response, const char *prefix, const char *subject)
{
    const ZelXmppIqS0Impl *s0 = S0Of(response);
    if ((s0->presence[0] & 2u) == 0) {
        // An error type without its error element.
        ZEL_LOG_ERROR(Signaling(), kFile, "%s%s, Unknown error", prefix, subject);
        return;
    }
    const ZelXmppStanzaErrorImpl *e = ZelXmppStanzaErrorGetImpl_(&s0->error);
    const ZelXmppStanzaErrorAttrsImpl *a = ZelXmppStanzaErrorAttrsGetImpl_(&e->attrs);
    const ZelXmppStanzaErrorS0Impl *es0 = ZelXmppStanzaErrorS0GetImpl_(&e->S0);
    // Code and text are optional independently of each other. With both present two lines are
    // logged, with one of them a single line, and with neither the closing "Unknown error" line.
    const bool code = (a->presence[0] & 2u) != 0, text = (es0->presence[0] & 1u) != 0;
    if (code) ZEL_LOG_ERROR(Signaling(), kFile, "%s%s, error code: %u", prefix, subject, static_cast<unsigned>(a->code));
    if (text)
        ZEL_LOG_ERROR(Signaling(), kFile, "%s%s, reason: %s", prefix, subject,
                      ZelStringCStr(&ZelXmppStanzaErrorTextGetImpl_(&es0->text)->text));
    if (!code && !text) ZEL_LOG_ERROR(Signaling(), kFile, "%s%s, Unknown error", prefix, subject);
}

// Either sign is enough: an error element, or the IQ type "error" without one. The second case is
// why LogError has to cope with a missing element.
bool IsError(const ZelXmppIq *response)
{
    return (S0Of(response)->presence[0] & 2u) != 0 ||
           ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(response)->attrs)->type == ZEL_XMPPIQATTRSTYPE_Error;
}

// Sends the query as an IQ of the type to the service; the transaction's id, 0 when nothing went.
// Called with the mutex held: the answer may come before the operation has recorded the
// request, and the handler then waits for the record rather than missing it.
ZelUint SendIq(SM *sm, ZelXmppIqAttrsType type, const ZelXmppIqContent *content, const ZelString *to, ZelXmppIqCallback handler)
{
    ZelXmppIq iq;
    if (ZelXmppIqConstructWithValues(&iq, "1", type, sm->allocator) == nullptr) return 0;
    ZelUint id = 0;
    if (ZelXmppIqSetTo(&iq, to) != nullptr && ZelXmppIqSetContent(&iq, content) != nullptr) {
        // The reference is taken before the send because the handler that gives it back may run on
        // another thread before the send returns. Taking it afterwards could let the release come
        // first.
        ZelXmppServiceAddReference(sm->service);
        ZelTransaction *t = ZelXmppSignalingConnectionSendIq(sm->connection, &iq, handler, sm);
        // The id is the key under which the caller records the request. Without a transaction no
        // handler will run, so the reference just taken is given back here.
        if (t != nullptr) id = t->id;
        else ZelXmppServiceRemoveReference(sm->service);
    }
    ZelXmppIqDestruct(&iq);
    return id;
}

// Wraps the query in IQ content and sends it. The id is not written when the content cannot be
// built, so callers start it at 0; an id of 0 after the send means nothing went out.
bool SendSearchQuery(SM *sm, ZelXmppIqAttrsType type, const ZelXmppSearchQuery *query, const ZelString *to, ZelXmppIqCallback handler,
                     ZelUint *id)
{
    ZelXmppIqContent content;
    if (ZelXmppIqContentConstructSearchQuery(&content, query, sm->allocator) == nullptr) return false;
    *id = SendIq(sm, type, &content, to, handler);
    ZelXmppIqContentDestruct(&content);
    return *id != 0;
}

// Like SendSearchQuery with one more layer: the choice goes into a query and the query into the
// content. What was built is destroyed in reverse order whether or not the send worked.
bool SendAdvancedQuery(SM *sm, ZelXmppIqAttrsType type, const ZelXmppAdvancedSearchQueryChoice *choice, const ZelString *to,
                       ZelXmppIqCallback handler, ZelUint *id)
{
    ZelXmppAdvancedSearchQuery query;
    if (ZelXmppAdvancedSearchQueryConstructWithValues(&query, choice, sm->allocator) == nullptr) return false;
    ZelXmppIqContent content;
    bool ok = false;
    if (ZelXmppIqContentConstructAdvancedSearchQuery(&content, &query, sm->allocator) != nullptr) {
        *id = SendIq(sm, type, &content, to, handler);
        ok = *id != 0;
        ZelXmppIqContentDestruct(&content);
    }
    ZelXmppAdvancedSearchQueryDestruct(&query);
    return ok;
}

// The service of a query: its own, else the default of its kind. False (logged for a bad kind)
// when none can be had.
bool Resolve(SM *sm, ZelUint32 id, ZelBool hasService, const ZelString *given, ZelUint32 kind, ZelString *out)
{
    // A service named by the query wins, and its kind is not examined at all in that case. An
    // unknown kind therefore fails only when a default has to be looked up.
    if (hasService) return ZelStringAssign(out, given) != nullptr;
    bool ok;
    switch (kind) {
    case 0: ok = ZelXmppServiceGetUserSearchService(sm->service, out); break;
    case 1: ok = ZelXmppServiceGetRoomSearchService(sm->service, out); break;
    case 2: ok = ZelXmppServiceGetMessageSearchService(sm->service, out); break;
    default:
        ZEL_LOG_ERROR(Signaling(), kFile, "Invalid type for search ID: %u, type: %u", static_cast<unsigned>(id), static_cast<unsigned>(kind));
        return false;
    }
    // The lookup can succeed and still yield an empty name, which counts as having no service.
    // This outcome is not logged here, unlike a bad kind.
    return ok && ZelStringLength(out) != 0;
}

// ---- answers to fields requests ----

bool AddField(ZelVector_ZelSearchField *fields, const char *name, const char *label, const ZelVector_ZelString *values, ZelUint32 type,
              ZelAllocator *allocator)
{
    // Builds one field with its optional list of choices and appends it. NULL values leave the
    // list empty, and the local field is destroyed on success and failure alike.
    ZelSearchField f;
    if (ZelSearchFieldConstruct(&f, name, label, allocator) == nullptr) return false;
    f.type = type;
    bool ok = values == nullptr || ZelVector_ZelStringAssign(&f.values, values) != nullptr;
    ok = ok && ZelVector_ZelSearchFieldPushBack(fields, &f);
    ZelSearchFieldDestruct(&f);
    return ok;
}

// Maps the name unless it is mapped (keep) or sets it (keep false).
bool MapField(ZelUnordered_ZelString__ZelBool *map, const ZelString *name, ZelBool value, bool overwrite, ZelAllocator *allocator)
{
    ZelPair_ZelString__ZelBool pair;
    if (ZelStringConstructCopy(&pair.first, name) == nullptr) return false;
    pair.second = value;
    // Insert leaves an existing entry alone and returns it with inserted false, so one call serves
    // both to add and to find. A NULL node means the entry could not be made.
    ZelUnorderedInsertResult_ZelString__ZelBool r = ZelUnordered_ZelString__ZelBoolInsert(map, &pair);
    ZelStringDestruct(&pair.first);
    (void)allocator;
    if (r.iterator.node == nullptr) return false;
    // Lets a form field replace a plain one. If a service offers "nick" both ways, the name is
    // first mapped to false and then to true, and later searches put it into the form.
    if (!r.inserted && overwrite) ZelUnordered_ZelString__ZelBoolIteratorContentOf(&r.iterator)->second = value;
    return true;
}

// Records what a service offers, unless it is known already.
void Remember(SM *sm, const ZelString *service, ZelBool formType, const ZelUnordered_ZelString__ZelBool *fields)
{
    // The pair is put together by hand, so each level of nesting undoes only what was built up to
    // there. The caller must hold the mutex. Failure is silent: the service merely stays unknown,
    // and BuildFields will refuse it until another fields answer has been stored.
    ZelPair_ZelString__ZelXmppSearchServiceInfo pair;
    if (ZelStringConstructCopy(&pair.first, service) == nullptr) return;
    ServiceInfo &info = pair.second;
    info.formType = formType;
    if (ZelStringConstructCopy(&info.service, service) != nullptr) {
        if (ZelUnordered_ZelString__ZelBoolConstructCopy(&info.fields, fields, nullptr, nullptr) != nullptr) {
            (void)ZelUnordered_ZelString__ZelXmppSearchServiceInfoInsert(&sm->services, &pair);
            ZelUnordered_ZelString__ZelBoolDestruct(&info.fields);
        }
        ZelStringDestruct(&info.service);
    }
    ZelStringDestruct(&pair.first);
}

// The directory search's fields answer into fields, map and form-type flag; its status.
ZelUint32 ReadFields(SM *sm, const ZelXmppIq *response, ZelVector_ZelSearchField *fields, ZelUnordered_ZelString__ZelBool *map,
                     ZelBool *formType)
{
    // Reads the plain fields first and the data form second. That order matters to MapField, where
    // the later form entry replaces a plain one of the same name.
    const ZelXmppIqContentImpl *c = Content(response, ZEL_XMPPIQCONTENT_SearchQuery);
    if (c == nullptr) return kLocalError;
    const ZelXmppSearchQueryS0Impl *q = ZelXmppSearchQueryS0GetImpl_(&ZelXmppSearchQueryGetImpl_(&c->value.searchQuery)->S0);
    const ZelXmppSearchQueryChoiceImpl *choice = ZelXmppSearchQueryChoiceGetImpl_(&q->choice);
    // An answer without the fields alternative still counts as usable. It just offers no fields,
    // and the service is remembered with an empty map.
    if (choice->choice != ZEL_XMPPSEARCHQUERYCHOICE_S0QueryChoiceS0) return kResults;
    const ZelXmppSearchQueryS0QueryChoiceS0Impl *f = ZelXmppSearchQueryS0QueryChoiceS0GetImpl_(&choice->value.S0QueryChoiceS0);
    for (int n = 0; n < 4; ++n) {
        // Bits 2, 4, 8 and 16 mark first, last, nick and email. With n = 2 the mask is 2 << 2 = 8,
        // which is nick.
        if ((f->presence[0] & (2u << n)) == 0) continue;
        ZelString name;
        if (ZelStringConstructCStr(&name, kPlainNames[n], sm->allocator) == nullptr) return kLocalError;
        // Plain fields have no choices and type 0. They are mapped to false, so a search sends
        // them as child elements and not in the form.
        const bool ok = AddField(fields, kPlainNames[n], kPlainLabels[n], nullptr, 0, sm->allocator) &&
                        MapField(map, &name, false, false, sm->allocator);
        ZelStringDestruct(&name);
        if (!ok) return kLocalError;
    }
    // Bit 32 marks the data form. Without one the plain fields are the whole offer.
    if ((f->presence[0] & 32u) == 0) return kResults;
    const ZelXmppDataElementS0Impl *x = ZelXmppDataElementS0GetImpl_(&ZelXmppDataElementGetImpl_(&f->x)->S0);
    for (ZelSizeT n = 0; n < ZelVector_ZelXmppDataFieldSize(&x->field); ++n) {
        const ZelXmppDataFieldImpl *field = ZelXmppDataFieldGetImpl_(ZelVector_ZelXmppDataFieldAt(&x->field, n));
        const ZelXmppDataFieldAttrsImpl *a = ZelXmppDataFieldAttrsGetImpl_(&field->attrs);
        // Bit 4 marks the var attribute. A field without that name could be neither mapped nor
        // sent back in a search, so it is passed over.
        if ((a->presence[0] & 4u) == 0) continue;
        // FORM_TYPE is a marker and not something to search by. It is kept out of the list and
        // only raises the flag, which makes BuildFields open its form with the same marker.
        if (ZelStringEqualCStr(&a->var, "FORM_TYPE")) {
            *formType = true;
            continue;
        }
        // Collects the values of the field's options. The loop stops at the first value that
        // cannot be added, and ok then keeps the later steps from running.
        const ZelXmppDataFieldS0Impl *fs0 = ZelXmppDataFieldS0GetImpl_(&field->S0);
        ZelVector_ZelString options;
        ZelVector_ZelStringConstruct(&options, sm->allocator);
        bool ok = true;
        for (ZelSizeT o = 0; ok && o < ZelVector_ZelXmppDataOptionSize(&fs0->option); ++o) {
            const ZelXmppDataOptionImpl *option = ZelXmppDataOptionGetImpl_(ZelVector_ZelXmppDataOptionAt(&fs0->option, o));
            ok = ZelVector_ZelStringPushBack(&options, &ZelXmppDataOptionS0GetImpl_(&option->S0)->value);
        }
        // Only boolean fields are told apart here: they get type 3, and any other type, or none
        // given, becomes 0.
        const ZelUint32 type = (a->presence[0] & 2u) != 0 && a->type == ZEL_XMPPDATAFIELDATTRSTYPE_Boolean ? 3 : 0;
        // Bit 1 marks the label; without it the field gets an empty one. A name offered both as a
        // plain field and in the form is listed twice in fields, though the map holds it once.
        ok = ok && AddField(fields, ZelStringCStr(&a->var), (a->presence[0] & 1u) != 0 ? ZelStringCStr(&a->label) : "", &options, type,
                            sm->allocator);
        ok = ok && MapField(map, &a->var, true, true, sm->allocator);
        // The options are destroyed before the result is checked, so the early return does not
        // leak them.
        ZelVector_ZelStringDestruct(&options);
        if (!ok) return kLocalError;
    }
    return kResults;
}

// A description of the advanced search's kind into the signalling core's, nested ones included.
bool CopyDescription(const ZelXmppAdvancedSearchFieldDescriptionType *from, ZelVector_ZelSearchFieldDescription *to, ZelAllocator *allocator)
{
    return ZelXmppSearchRecordsTakeDescription(from, to, allocator);
}

// Appends descriptions in the order received and stops at the first that fails. Those already
// appended stay in the target, so the caller has to look at the result before using the list.
bool CopyDescriptions(const ZelXmppAdvancedSearchFieldsDescriptionType *from, ZelVector_ZelSearchFieldDescription *to, ZelAllocator *allocator)
{
    const ZelXmppAdvancedSearchFieldsDescriptionTypeS0Impl *s0 =
        ZelXmppAdvancedSearchFieldsDescriptionTypeS0GetImpl_(&ZelXmppAdvancedSearchFieldsDescriptionTypeGetImpl_(from)->S0);
    for (ZelSizeT n = 0; n < ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeSize(&s0->fielddescription); ++n)
        if (!CopyDescription(ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeAt(&s0->fielddescription, n), to, allocator)) return false;
    return true;
}

// ---- answers to searches ----

bool AddRecordField(ZelVector_ZelSearchRecordField *fields, const char *name, const ZelVector_ZelString *values, ZelAllocator *allocator)
{
    // Nests the values in a value object, that in a field, and the field in the list. The value
    // object is destroyed only if it was constructed, while the field exists from here to the end
    // and is destroyed on each path.
    ZelSearchRecordField field;
    if (ZelSearchRecordFieldConstructCStr(&field, name, allocator) == nullptr) return false;
    ZelSearchRecordFieldValue value;
    bool ok = ZelSearchRecordFieldValueConstructWithValue(&value, values, allocator) != nullptr;
    if (ok) {
        ok = ZelSearchRecordFieldSetValue(&field, &value) && ZelVector_ZelSearchRecordFieldPushBack(fields, &field);
        ZelSearchRecordFieldS0C0Destruct(&value);
    }
    ZelSearchRecordFieldDestruct(&field);
    return ok;
}

// Wraps a single text as a list of one value, so that directory items and form items, whose fields
// can have several values, share the same path.
bool AddRecordFieldText(ZelVector_ZelSearchRecordField *fields, const char *name, const ZelString *text, ZelAllocator *allocator)
{
    ZelVector_ZelString values;
    ZelVector_ZelStringConstruct(&values, allocator);
    const bool ok = ZelVector_ZelStringPushBack(&values, text) && AddRecordField(fields, name, &values, allocator);
    ZelVector_ZelStringDestruct(&values);
    return ok;
}

// Makes one record from the collected fields. The fields remain the caller's to destroy.
bool AddRecord(ZelVector_ZelSearchRecord *records, const ZelVector_ZelSearchRecordField *fields, ZelAllocator *allocator)
{
    ZelSearchRecord record;
    if (ZelSearchRecordConstruct(&record, fields, allocator) == nullptr) return false;
    const bool ok = ZelVector_ZelSearchRecordPushBack(records, &record);
    ZelSearchRecordDestruct(&record);
    return ok;
}

// Appends a column of the result. The boolean mark is set to false explicitly; the type is passed
// through as given.
bool AddDescription(ZelVector_ZelSearchFieldDescription *to, const char *name, const char *desc, ZelUint32 type, ZelAllocator *allocator)
{
    ZelSearchFieldDescription d;
    if (ZelSearchFieldDescriptionConstructCStr(&d, name, desc, type, allocator) == nullptr) return false;
    const bool ok = ZelSearchFieldDescriptionSetIsBool(&d, false) != nullptr && ZelVector_ZelSearchFieldDescriptionPushBack(to, &d);
    ZelSearchFieldDescriptionDestruct(&d);
    return ok;
}

// The directory search's answer into the result; its status.
ZelUint32 ReadSearchResult(SM *sm, const ZelXmppIq *response, ZelSearchResult *result)
{
    ZelAllocator *alloc = sm->allocator;
    const ZelXmppIqContentImpl *c = Content(response, ZEL_XMPPIQCONTENT_SearchQuery);
    if (c == nullptr) return kLocalError;
    const ZelXmppSearchQueryS0Impl *q = ZelXmppSearchQueryS0GetImpl_(&ZelXmppSearchQueryGetImpl_(&c->value.searchQuery)->S0);
    // Remembers whether the service stated a total. The number alone would not do, since a stated
    // 0 must be told from no statement.
    bool counted = false;
    const ZelXmppSearchQueryS0S1Impl *s1 = ZelXmppSearchQueryS0S1GetImpl_(&q->S1);
    if ((s1->presence[0] & 1u) != 0) {
        const ZelXmppResultSetManagementSetS0Impl *set =
            ZelXmppResultSetManagementSetS0GetImpl_(&ZelXmppResultSetManagementSetGetImpl_(&s1->set)->S0);
        // Bit 4 marks the count, and a negative one is treated as not given. The count is the
        // total found and not the size of this page: with a count of 40 and 10 items, the result
        // says 40 and holds 10 records.
        if ((set->presence[0] & 4u) != 0 && set->count >= 0) {
            result->count = static_cast<ZelUint32>(set->count);
            counted = true;
        }
    }
    const ZelXmppSearchQueryChoiceImpl *choice = ZelXmppSearchQueryChoiceGetImpl_(&q->choice);
    // An empty item list skips both branches and leaves only the count to decide the status.
    if (choice->choice == ZEL_XMPPSEARCHQUERYCHOICE_Item && ZelVector_ZelXmppSearchItemTypeSize(&choice->value.item) != 0) {
        const ZelVector_ZelXmppSearchItemType *items = &choice->value.item;
        // The columns are taken from the first item alone: the jid if it is not empty, then
        // whichever of the four plain fields are present.
        const ZelXmppSearchItemTypeImpl *first = ZelXmppSearchItemTypeGetImpl_(ZelVector_ZelXmppSearchItemTypeAt(items, 0));
        const ZelXmppSearchItemTypeS0Impl *fs0 = ZelXmppSearchItemTypeS0GetImpl_(&first->S0);
        bool ok = ZelStringLength(&ZelXmppSearchItemTypeAttrsGetImpl_(&first->attrs)->jid) == 0 ||
                  AddDescription(&result->descriptions, "jid", "Jabber Id", 0, alloc);
        // In an item the bits start at 1, so first, last, nick and email are 1, 2, 4 and 8. In the
        // fields alternative the same four start at 2.
        for (int n = 0; ok && n < 4; ++n)
            if ((fs0->presence[0] & (1u << n)) != 0) ok = AddDescription(&result->descriptions, kPlainNames[n], kPlainLabels[n], 0, alloc);
        for (ZelSizeT i = 0; ok && i < ZelVector_ZelXmppSearchItemTypeSize(items); ++i) {
            const ZelXmppSearchItemTypeImpl *item = ZelXmppSearchItemTypeGetImpl_(ZelVector_ZelXmppSearchItemTypeAt(items, i));
            const ZelXmppSearchItemTypeS0Impl *s0 = ZelXmppSearchItemTypeS0GetImpl_(&item->S0);
            const ZelString *jid = &ZelXmppSearchItemTypeAttrsGetImpl_(&item->attrs)->jid;
            // The texts are listed in the order of kPlainNames, because one index picks the name,
            // the text and the presence bit.
            const ZelString *texts[4] = {&s0->first, &s0->last, &s0->nick, &s0->email};
            ZelVector_ZelSearchRecordField fields;
            ZelVector_ZelSearchRecordFieldConstruct(&fields, alloc);
            ok = ZelStringLength(jid) == 0 || AddRecordFieldText(&fields, "jid", jid, alloc);
            // A field that is present but empty is left out of the record, so a record may have
            // fewer fields than there are columns.
            for (int n = 0; ok && n < 4; ++n)
                if ((s0->presence[0] & (1u << n)) != 0 && ZelStringLength(texts[n]) != 0)
                    ok = AddRecordFieldText(&fields, kPlainNames[n], texts[n], alloc);
            ok = ok && AddRecord(&result->records, &fields, alloc);
            // Destroyed in each round, also when ok has just turned false, since the loop
            // condition is tested only afterwards.
            ZelVector_ZelSearchRecordFieldDestruct(&fields);
        }
        if (!ok) return kLocalError;
    } else if (choice->choice == ZEL_XMPPSEARCHQUERYCHOICE_S0QueryChoiceS0) {
        const ZelXmppSearchQueryS0QueryChoiceS0Impl *f = ZelXmppSearchQueryS0QueryChoiceS0GetImpl_(&choice->value.S0QueryChoiceS0);
        if ((f->presence[0] & 32u) != 0) {
            // Extended results: the reported fields and one record per form item.
            const ZelXmppDataElementS0Impl *x = ZelXmppDataElementS0GetImpl_(&ZelXmppDataElementGetImpl_(&f->x)->S0);
            bool ok = true;
            // Bit 8 marks the reported part, which describes the columns. Without it the items are
            // still read and the result has records but no descriptions.
            if ((x->presence[0] & 8u) != 0) {
                const ZelXmppDataReportedS0Impl *r = ZelXmppDataReportedS0GetImpl_(&ZelXmppDataReportedGetImpl_(&x->reported)->S0);
                for (ZelSizeT n = 0; ok && n < ZelVector_ZelXmppDataFieldSize(&r->field); ++n) {
                    const ZelXmppDataFieldImpl *field = ZelXmppDataFieldGetImpl_(ZelVector_ZelXmppDataFieldAt(&r->field, n));
                    const ZelXmppDataFieldAttrsImpl *a = ZelXmppDataFieldAttrsGetImpl_(&field->attrs);
                    // A column needs both its var (4) and its label (1). Presence 6, a var and a
                    // type but no label, gives 6 & 5 = 4 and is skipped.
                    if ((a->presence[0] & 5u) != 5u) continue;
                    // The type goes on as the data form's own value, with single-line text when
                    // none is given. ReadFields, by contrast, reduces types to 0 and 3.
                    const ZelUint32 type = (a->presence[0] & 2u) != 0 ? a->type : ZEL_XMPPDATAFIELDATTRSTYPE_TextSingle;
                    ok = AddDescription(&result->descriptions, ZelStringCStr(&a->var), ZelStringCStr(&a->label), type, alloc);
                }
            }
            for (ZelSizeT i = 0; ok && i < ZelVector_ZelXmppDataItemSize(&x->item); ++i) {
                const ZelXmppDataItemS0Impl *item =
                    ZelXmppDataItemS0GetImpl_(&ZelXmppDataItemGetImpl_(ZelVector_ZelXmppDataItemAt(&x->item, i))->S0);
                ZelVector_ZelSearchRecordField fields;
                ZelVector_ZelSearchRecordFieldConstruct(&fields, alloc);
                for (ZelSizeT n = 0; ok && n < ZelVector_ZelXmppDataFieldSize(&item->field); ++n) {
                    const ZelXmppDataFieldImpl *field = ZelXmppDataFieldGetImpl_(ZelVector_ZelXmppDataFieldAt(&item->field, n));
                    const ZelXmppDataFieldAttrsImpl *a = ZelXmppDataFieldAttrsGetImpl_(&field->attrs);
                    const ZelXmppDataFieldS0Impl *fs0 = ZelXmppDataFieldS0GetImpl_(&field->S0);
                    // A field without a name or without any value adds nothing and is skipped. The
                    // item still becomes a record, even if no field is left.
                    if ((a->presence[0] & 4u) == 0 || ZelVector_ZelStringSize(&fs0->value) == 0) continue;
                    ok = AddRecordField(&fields, ZelStringCStr(&a->var), &fs0->value, alloc);
                }
                ok = ok && AddRecord(&result->records, &fields, alloc);
                ZelVector_ZelSearchRecordFieldDestruct(&fields);
            }
            if (!ok) return kLocalError;
        }
    }
    // Records without a count are all the service found.
    const ZelSizeT records = ZelVector_ZelSearchRecordSize(&result->records);
    // Falls back on the number of records read, for services that page without a total or do not
    // page at all.
    if (!counted) result->count = static_cast<ZelUint32>(records);
    // No records is reported only when both numbers are 0. A total of 12 with an empty page is
    // still a result, as the caller may have asked past the end.
    return result->count == 0 && records == 0 ? kNoRecords : kResults;
}

// An advanced record into the signalling core's: every value, nested records and counts.
bool CopyRecord(const ZelXmppAdvancedSearchRecordType *from, ZelVector_ZelSearchRecord *to, ZelAllocator *allocator)
{
    return ZelXmppSearchRecordsTakeRecord(from, to, allocator);
}

// Reads the advanced answer, whose count is an attribute of the result itself. Content of another
// kind, or a choice other than a result, is a local error and not an empty result.
ZelUint32 ReadAdvancedResult(SM *sm, const ZelXmppIq *response, ZelSearchResult *result)
{
    const ZelXmppIqContentImpl *c = Content(response, ZEL_XMPPIQCONTENT_AdvancedSearchQuery);
    if (c == nullptr) return kLocalError;
    const ZelXmppAdvancedSearchQueryS0Impl *q =
        ZelXmppAdvancedSearchQueryS0GetImpl_(&ZelXmppAdvancedSearchQueryGetImpl_(&c->value.advancedSearchQuery)->S0);
    const ZelXmppAdvancedSearchQueryChoiceImpl *choice = ZelXmppAdvancedSearchQueryChoiceGetImpl_(&q->queryChoice);
    if (choice->choice != ZEL_XMPPADVANCEDSEARCHQUERYCHOICE_Result) return kLocalError;
    const ZelXmppAdvancedSearchResultTypeImpl *r = ZelXmppAdvancedSearchResultTypeGetImpl_(&choice->value.result);
    result->count = ZelXmppAdvancedSearchResultTypeAttrsGetImpl_(&r->attrs)->count;
    const ZelXmppAdvancedSearchResultTypeS0Impl *s0 = ZelXmppAdvancedSearchResultTypeS0GetImpl_(&r->S0);
    // The reported columns are optional, and leaving them out is no failure. The records are read
    // only if the columns could be copied.
    bool ok = (s0->presence[0] & 1u) == 0 || CopyDescriptions(&s0->reported, &result->descriptions, sm->allocator);
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelXmppAdvancedSearchRecordTypeSize(&s0->record); ++n)
        ok = CopyRecord(ZelVector_ZelXmppAdvancedSearchRecordTypeAt(&s0->record, n), &result->records, sm->allocator);
    if (!ok) return kLocalError;
    return result->count == 0 && ZelVector_ZelSearchRecordEmpty(&result->records) ? kNoRecords : kResults;
}

// Fills three lists from the advanced form: the fields to search by, those that can be returned
// and those to order by. Only the search fields enter the map.
ZelUint32 ReadAdvancedFields(SM *sm, const ZelXmppIq *response, ZelSearchFields *out, ZelUnordered_ZelString__ZelBool *map)
{
    const ZelXmppIqContentImpl *c = Content(response, ZEL_XMPPIQCONTENT_AdvancedSearchQuery);
    if (c == nullptr) return kLocalError;
    const ZelXmppAdvancedSearchQueryS0Impl *q =
        ZelXmppAdvancedSearchQueryS0GetImpl_(&ZelXmppAdvancedSearchQueryGetImpl_(&c->value.advancedSearchQuery)->S0);
    const ZelXmppAdvancedSearchQueryChoiceImpl *choice = ZelXmppAdvancedSearchQueryChoiceGetImpl_(&q->queryChoice);
    if (choice->choice != ZEL_XMPPADVANCEDSEARCHQUERYCHOICE_Form) return kLocalError;
    const ZelXmppAdvancedSearchFormTypeS0Impl *form =
        ZelXmppAdvancedSearchFormTypeS0GetImpl_(&ZelXmppAdvancedSearchFormTypeGetImpl_(&choice->value.form)->S0);
    const ZelXmppAdvancedSearchQueryFieldsTypeS0Impl *fields =
        ZelXmppAdvancedSearchQueryFieldsTypeS0GetImpl_(&ZelXmppAdvancedSearchQueryFieldsTypeGetImpl_(&form->searchfields)->S0);
    bool ok = true;
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelXmppAdvancedSearchQueryFieldTypeSize(&fields->queryfield); ++n) {
        const ZelXmppAdvancedSearchQueryFieldTypeImpl *f =
            ZelXmppAdvancedSearchQueryFieldTypeGetImpl_(ZelVector_ZelXmppAdvancedSearchQueryFieldTypeAt(&fields->queryfield, n));
        const ZelXmppAdvancedSearchQueryFieldTypeAttrsImpl *a = ZelXmppAdvancedSearchQueryFieldTypeAttrsGetImpl_(&f->attrs);
        const ZelXmppAdvancedSearchQueryFieldTypeS0Impl *fs0 = ZelXmppAdvancedSearchQueryFieldTypeS0GetImpl_(&f->S0);
        // Types 0 to 5 are taken over; a missing or larger one becomes 0. A type of 7, for
        // instance, is passed on as 0.
        const ZelUint32 type = (a->presence[0] & 1u) != 0 && a->type < 6 ? a->type : 0;
        // Here bit 1 marks the options, and without them the field gets no list of choices. Every
        // advanced field is mapped to true, as this search has no plain child elements.
        ok = AddField(&out->searchFields, ZelStringCStr(&a->name), ZelStringCStr(&a->desc), (fs0->presence[0] & 1u) != 0 ? &fs0->options : nullptr,
                      type, sm->allocator) &&
             MapField(map, &a->name, true, true, sm->allocator);
    }
    ok = ok && CopyDescriptions(&form->returnfields, &out->returnFields, sm->allocator) &&
         CopyDescriptions(&form->orderbyfields, &out->orderByFields, sm->allocator);
    return ok ? kResults : kLocalError;
}

// The common frame of the fields handlers: the record moved out of the map (false when none).
// A recorded request is answered exactly once, and its caller's callback is what lets go of
// what the caller tied to it (a discovery's form request holds the service): the record is
// moved, never copied, so that no shortage of memory can drop the answer.
bool TakeGetFields(SM *sm, ZelUint id, GetFieldsInfo *out)
{
    // The sender holds this mutex from before the send until the record is in the map. An answer
    // that arrives early on another thread waits here and then finds its record.
    ZelMutexLock(&sm->mutex);
    auto it = ZelUnordered_ZelUint__ZelXmppSearchGetFieldsTransactionInfoFind(&sm->getFieldsTransactions, &id);
    auto end = ZelUnordered_ZelUint__ZelXmppSearchGetFieldsTransactionInfoEnd(&sm->getFieldsTransactions);
    const bool found = !ZelUnordered_ZelUint__ZelXmppSearchGetFieldsTransactionInfoIteratorEqual(&it, &end);
    if (found) {
        GetFieldsInfo *stored = &ZelUnordered_ZelUint__ZelXmppSearchGetFieldsTransactionInfoIteratorContentOf(&it)->second;
        // From this line out owns the service text, and the caller has to destroy it. The stored
        // string still points to the same memory until the next step resets it.
        std::memcpy(static_cast<void *>(out), stored, sizeof *out);
        // The map's entry keeps an empty text (nothing allocated) for its erase to destroy.
        ZelStringConstructDefault(&stored->service, sm->allocator);
        (void)ZelUnordered_ZelUint__ZelXmppSearchGetFieldsTransactionInfoErase(&sm->getFieldsTransactions, it);
    }
    ZelMutexUnlock(&sm->mutex);
    return found;
}

// The same for a search: its query (with the caller's callback) moved out, an empty directory
// query (nothing allocated) left in the entry for its erase to destroy.
bool TakeSearch(SM *sm, ZelUint id, SearchInfo *out)
{
    // Uses the same lock as the senders, for the same reason as TakeGetFields: a quick answer must
    // not look before the record is there.
    ZelMutexLock(&sm->mutex);
    auto it = ZelUnordered_ZelUint__ZelXmppSearchTransactionInfoFind(&sm->searchTransactions, &id);
    auto end = ZelUnordered_ZelUint__ZelXmppSearchTransactionInfoEnd(&sm->searchTransactions);
    const bool found = !ZelUnordered_ZelUint__ZelXmppSearchTransactionInfoIteratorEqual(&it, &end);
    if (found) {
        SearchInfo *stored = &ZelUnordered_ZelUint__ZelXmppSearchTransactionInfoIteratorContentOf(&it)->second;
        // Moves the query's bytes, whichever kind it is, so the copy needs no memory.
        // SearchTraits::Destroy on out releases them later.
        std::memcpy(static_cast<void *>(out), stored, sizeof *out);
        // The entry must be marked as a directory query before the erase. With the old flag,
        // erasing an advanced entry would destroy the query that was just moved out.
        stored->advanced = 0;
        ZelStringConstructDefault(&stored->query.simple.service, sm->allocator);
        ZelVector_ZelPair_ZelString__ZelStringConstruct(&stored->query.simple.fields, sm->allocator);
        (void)ZelUnordered_ZelUint__ZelXmppSearchTransactionInfoErase(&sm->searchTransactions, it);
    }
    ZelMutexUnlock(&sm->mutex);
    return found;
}

// The shared path for both kinds of fields answer: take the record, read the answer, remember the
// service, call back, clean up. The advanced argument picks the reader and the log text.
void HandleGetFields(SM *sm, ZelUint id, const ZelXmppIq *response, bool advanced)
{
    GetFieldsInfo info;
    // An id without a record is dropped quietly. This covers a request that went out but could not
    // be recorded, whose caller was already told false.
    if (!TakeGetFields(sm, id, &info)) return;
    ZelSearchFields fields;
    if (ZelSearchFieldsConstruct(&fields, sm->allocator) == nullptr) {
        GetFieldsTraits::Destroy(&info);
        return;
    }
    ZelUnordered_ZelString__ZelBool map;
    // A failure to build the map is only noted here. A missing answer or a remote error needs no
    // map and should still be reported as what it is.
    const bool mapped = ZelUnordered_ZelString__ZelBoolConstruct(&map, ZelStringHash, 2, sm->allocator, sm->allocator) != nullptr;
    // Advanced services start with the flag raised. For a directory service ReadFields raises it
    // if the form has a FORM_TYPE field.
    ZelBool formType = advanced;
    ZelUint32 status;
    const char *prefix = advanced ? "Advanced search field query failed for server: " : "Search field query failed for server: ";
    // A NULL response stands for a transaction that ended without an answer. It must be tested
    // first, since the checks below read the IQ.
    if (response == nullptr) {
        status = kNoResponse;
    } else if (IsError(response)) {
        LogError(response, prefix, ZelStringCStr(&info.service));
        status = kRemoteError;
    } else if (!mapped) {
        status = kLocalError;
    } else {
        status = advanced ? ReadAdvancedFields(sm, response, &fields, &map) : ReadFields(sm, response, &fields.searchFields, &map, &formType);
    }
    fields.result = status;
    // Only a usable answer makes the service known: a failed one is asked again next time.
    if (status == kResults && mapped) {
        // The lock covers only the change to the map and is released before the callback. The
        // service is stored first, so the callback can start a search on it right away.
        ZelMutexLock(&sm->mutex);
        Remember(sm, &info.service, formType, &map);
        ZelMutexUnlock(&sm->mutex);
    }
    // The service and the fields belong to this function and are destroyed right after the call. A
    // callback that needs them longer has to copy them.
    if (info.callback != nullptr) info.callback(&info.service, &fields, info.userData);
    if (mapped) ZelUnordered_ZelString__ZelBoolDestruct(&map);
    ZelSearchFieldsDestruct(&fields);
    GetFieldsTraits::Destroy(&info);
}

// The counterpart of HandleGetFields for searches. The query moved out of the map is handed back
// to the caller's callback with the result, so the caller can tell which search was answered.
void HandleSearch(SM *sm, ZelUint id, const ZelXmppIq *response, bool advanced)
{
    SearchInfo info;
    if (!TakeSearch(sm, id, &info)) return;
    ZelSearchResult result;
    if (ZelSearchResultConstruct(&result, sm->allocator) == nullptr) {
        SearchTraits::Destroy(&info);
        return;
    }
    // A 32-bit number has at most 10 digits, so with its terminator it fits well within 16
    // characters.
    char subject[16];
    std::snprintf(subject, sizeof subject, "%u", static_cast<unsigned>(info.searchId));
    if (response == nullptr) {
        result.result = kNoResponse;
    } else if (IsError(response)) {
        LogError(response, advanced ? "Advanced search request failed for ID: " : "Search request failed for ID: ", subject);
        result.result = kRemoteError;
    } else {
        result.result = advanced ? ReadAdvancedResult(sm, response, &result) : ReadSearchResult(sm, response, &result);
    }
    // Depends on the numeric order of the statuses: 0 and 1 are good answers, 2 and above are
    // failures. A reader may have appended records before it failed, and these are removed.
    if (result.result >= kLocalError) {
        // A failed answer carries nothing half read.
        ZelVector_ZelSearchRecordClear(&result.records);
        ZelVector_ZelSearchFieldDescriptionClear(&result.descriptions);
    }
    // The argument has to agree with the kind stored in the record. It does because each send
    // function registers the handler of its own kind.
    if (advanced) {
        if (info.query.advanced.callback != nullptr) info.query.advanced.callback(&info.query.advanced, &result, info.query.advanced.userData);
    } else if (info.query.simple.callback != nullptr) {
        info.query.simple.callback(&info.query.simple, &result, info.query.simple.userData);
    }
    ZelSearchResultDestruct(&result);
    SearchTraits::Destroy(&info);
}

// A missing transaction gives 0, the value SendIq uses for a request that was not sent and under
// which nothing is recorded. The lookup then finds nothing.
ZelUint TransactionId(ZelTransaction *t) { return t != nullptr ? t->id : 0; }

// A data-form field {var, one value}, or {var, type, value}.
bool AddFormField(ZelVector_ZelXmppDataField *fields, const char *var, const ZelString *value, bool hidden, ZelAllocator *allocator)
{
    // Wraps the one value in a list, as a form field can hold several. Only a hidden field states
    // its type; the others are sent without one.
    ZelXmppDataField field;
    if (ZelXmppDataFieldConstruct(&field, allocator) == nullptr) return false;
    ZelVector_ZelString values;
    ZelVector_ZelStringConstruct(&values, allocator);
    bool ok = ZelXmppDataFieldSetVarCStr(&field, var) != nullptr && ZelVector_ZelStringPushBack(&values, value) &&
              ZelXmppDataFieldSetValue(&field, &values) != nullptr;
    if (ok && hidden) ok = ZelXmppDataFieldSetType(&field, ZEL_XMPPDATAFIELDATTRSTYPE_Hidden) != nullptr;
    ok = ok && ZelVector_ZelXmppDataFieldPushBack(fields, &field);
    ZelVector_ZelStringDestruct(&values);
    ZelXmppDataFieldDestruct(&field);
    return ok;
}

// Builds the query's fields alternative from the pairs, by what the service offers; false when
// the service is unknown (unknown set) or memory runs out.
bool BuildFields(SM *sm, const ZelSearchQuery *query, const ZelString *service, ZelXmppSearchQueryS0QueryChoiceS0 *fields, bool *unknown)
{
    ZelAllocator *alloc = sm->allocator;
    ZelVector_ZelXmppDataField form;
    ZelVector_ZelXmppDataFieldConstruct(&form, alloc);
    bool ok = true;
    // Held for the whole loop, because info points into the map's entry and a fields answer could
    // change the map meanwhile.
    ZelMutexLock(&sm->mutex);
    auto it = ZelUnordered_ZelString__ZelXmppSearchServiceInfoFind(&sm->services, service);
    auto end = ZelUnordered_ZelString__ZelXmppSearchServiceInfoEnd(&sm->services);
    *unknown = ZelUnordered_ZelString__ZelXmppSearchServiceInfoIteratorEqual(&it, &end);
    if (!*unknown) {
        const ServiceInfo *info = &ZelUnordered_ZelString__ZelXmppSearchServiceInfoIteratorContentOf(&it)->second;
        // Sorts each pair by the stored flag. Take nick = Al and city = Rome, with nick mapped to
        // false, city to true and a form type known: nick becomes a child element, and the form
        // holds FORM_TYPE followed by city.
        for (ZelSizeT n = 0; ok && n < ZelVector_ZelPair_ZelString__ZelStringSize(&query->fields); ++n) {
            const ZelPair_ZelString__ZelString *pair = ZelVector_ZelPair_ZelString__ZelStringAt(&query->fields, n);
            auto f = ZelUnordered_ZelString__ZelBoolFind(&info->fields, &pair->first);
            auto fend = ZelUnordered_ZelString__ZelBoolEnd(&info->fields);
            // Pairs the service does not offer are left out without failing the query.
            if (ZelUnordered_ZelString__ZelBoolIteratorEqual(&f, &fend)) continue; // not offered
            const ZelBool inForm = ZelUnordered_ZelString__ZelBoolIteratorContentOf(&f)->second;
            if (!inForm) {
                if (ZelStringEqualCStr(&pair->first, "first")) ok = ZelXmppSearchQueryS0QueryChoiceS0SetFirst(fields, &pair->second) != nullptr;
                else if (ZelStringEqualCStr(&pair->first, "last")) ok = ZelXmppSearchQueryS0QueryChoiceS0SetLast(fields, &pair->second) != nullptr;
                else if (ZelStringEqualCStr(&pair->first, "nick")) ok = ZelXmppSearchQueryS0QueryChoiceS0SetNick(fields, &pair->second) != nullptr;
                else if (ZelStringEqualCStr(&pair->first, "email")) ok = ZelXmppSearchQueryS0QueryChoiceS0SetEmail(fields, &pair->second) != nullptr;
                else goto formField;
                continue;
            }
        // Reached for fields mapped to the form, and by the jump above for a plain name that is
        // none of the four known elements.
        formField:
            // The marker goes in once, ahead of the first real field: the form is empty only at
            // that moment. A query with plain fields alone never gets here, so it has no form at
            // all.
            if (ZelVector_ZelXmppDataFieldEmpty(&form) && info->formType) {
                ZelString type;
                ok = ZelStringConstructCStr(&type, ZELXMPPSEARCH_NAMESPACE, alloc) != nullptr;
                if (ok) {
                    ok = AddFormField(&form, "FORM_TYPE", &type, true, alloc);
                    ZelStringDestruct(&type);
                }
            }
            ok = ok && AddFormField(&form, ZelStringCStr(&pair->first), &pair->second, false, alloc);
        }
    }
    ZelMutexUnlock(&sm->mutex);
    // The form element is attached only if it has fields. The map is no longer needed for this, so
    // the mutex has been released already.
    if (ok && !*unknown && !ZelVector_ZelXmppDataFieldEmpty(&form)) {
        ZelXmppDataElement x;
        ok = ZelXmppDataElementConstruct(&x, alloc) != nullptr;
        if (ok) {
            ok = ZelXmppDataElementSetType(&x, ZEL_XMPPDATAELEMENTATTRSTYPE_Submit) != nullptr && ZelXmppDataElementSetField(&x, &form) != nullptr &&
                 ZelXmppSearchQueryS0QueryChoiceS0SetX(fields, &x) != nullptr;
            ZelXmppDataElementDestruct(&x);
        }
    }
    ZelVector_ZelXmppDataFieldDestruct(&form);
    return ok && !*unknown;
}

// Files a search under its transaction. The bytes are borrowed for the insert, which makes its own
// copy through SearchTraits, so pair must not be destroyed and info stays the caller's. Must be
// called under the same lock as the send. False means no memory or an id already in the map.
bool Record(SM *sm, ZelUint id, const SearchInfo *info)
{
    ZelPair_ZelUint__ZelXmppSearchTransactionInfo pair;
    pair.first = id;
    std::memcpy(static_cast<void *>(&pair.second), info, sizeof *info);
    return ZelUnordered_ZelUint__ZelXmppSearchTransactionInfoInsert(&sm->searchTransactions, &pair).inserted;
}

// The same for a fields request, and again under the lock of the send. Callback and data are
// stored as they are, so data has to stay valid until the answer is handled.
bool RecordGetFields(SM *sm, ZelUint id, const ZelString *service, ZelInt32 advanced, ZelInt32 kind, ZelSearchManagementFieldsCallback callback,
                     void *data)
{
    ZelPair_ZelUint__ZelXmppSearchGetFieldsTransactionInfo pair;
    pair.first = id;
    // The map copies the record; the service string is borrowed for it.
    pair.second.service = *service;
    pair.second.advanced = advanced;
    pair.second.kind = kind;
    pair.second.callback = callback;
    pair.second.userData = data;
    return ZelUnordered_ZelUint__ZelXmppSearchGetFieldsTransactionInfoInsert(&sm->getFieldsTransactions, &pair).inserted;
}

// The table is filled by position, so its order has to follow the members of
// ZelSearchManagementOps.
const ZelSearchManagementOps kSearchManagementOps = {ZelXmppSearchManagementGetFields, ZelXmppSearchManagementSendRequest,
                                     ZelXmppSearchManagementGetFieldsAdvanced, ZelXmppSearchManagementSendRequestAdvanced};

} // namespace

// Sets up the mutex and then the three maps, and returns NULL with everything undone if one fails.
// The service, connection and allocator are only pointed to, never released here, and must outlive
// the object.
ZelXmppSearchManagement *ZelXmppSearchManagementConstruct(ZelXmppSearchManagement *sm, void *owner, ZelXmppService *service,
                                                          ZelXmppSignalingConnection *connection, ZelAllocator *allocator)
{
    sm->iface.ops = &kSearchManagementOps;
    sm->iface.owner = owner;
    sm->connection = connection;
    sm->service = service;
    sm->allocator = allocator;
    // Recursive, so that a thread already inside a locked section can enter another one without
    // blocking on itself.
    if (ZelMutexConstruct(&sm->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelUnordered_ZelUint__ZelXmppSearchGetFieldsTransactionInfoConstruct(&sm->getFieldsTransactions, HashIdentity, 2, allocator,
                                                                             allocator) == nullptr)
        goto mutex;
    if (ZelUnordered_ZelUint__ZelXmppSearchTransactionInfoConstruct(&sm->searchTransactions, HashIdentity, 2, allocator, allocator) == nullptr)
        goto getFields;
    if (ZelUnordered_ZelString__ZelXmppSearchServiceInfoConstruct(&sm->services, ZelStringHash, 2, allocator, allocator) == nullptr)
        goto searches;
    return sm;
// The labels run into one another in the reverse order of construction. A failure jumps to the
// label of the last thing that was built, and all earlier ones follow; a new member needs its
// place in both sequences.
searches:
    ZelUnordered_ZelUint__ZelXmppSearchTransactionInfoDestruct(&sm->searchTransactions);
getFields:
    ZelUnordered_ZelUint__ZelXmppSearchGetFieldsTransactionInfoDestruct(&sm->getFieldsTransactions);
mutex:
    ZelMutexDestruct(&sm->mutex);
    return nullptr;
}

// Destroys the maps before the mutex that guards them. Requests still waiting are dropped along
// with their records, and their callbacks are not called.
void ZelXmppSearchManagementDestruct(ZelXmppSearchManagement *sm)
{
    ZelUnordered_ZelString__ZelXmppSearchServiceInfoDestruct(&sm->services);
    ZelUnordered_ZelUint__ZelXmppSearchTransactionInfoDestruct(&sm->searchTransactions);
    ZelUnordered_ZelUint__ZelXmppSearchGetFieldsTransactionInfoDestruct(&sm->getFieldsTransactions);
    ZelMutexDestruct(&sm->mutex);
}

// Asks a directory service for its fields with an empty query in a "get" IQ. True means that the
// callback will be reached through the answer's handler; the fields themselves arrive there and
// not here.
ZelBool ZelXmppSearchManagementGetFields(ZelSearchManagement *i, const ZelString *service, ZelSearchManagementFieldsCallback callback, void *data)
{
    SM *sm = Of(i);
    ZelXmppSearchQuery query;
    if (ZelXmppSearchQueryConstruct(&query, sm->allocator) == nullptr) return false;
    ZelUint id = 0;
    // Locked across both the send and the record. If the lock were released in between, the answer
    // could find no record and be dropped.
    ZelMutexLock(&sm->mutex);
    const bool sent = SendSearchQuery(sm, ZEL_XMPPIQATTRSTYPE_Get, &query, service, ZelXmppSearchManagementOnGetFieldsResponse, &id);
    // A request that cannot be recorded has its answer ignored (the request still went): the
    // caller hears false, as for one not sent, since its callback will never run.
    const bool recorded = sent && RecordGetFields(sm, id, service, 0, 0, callback, data);
    ZelMutexUnlock(&sm->mutex);
    ZelXmppSearchQueryDestruct(&query);
    // Asked by the login's discovery: a logout that closed the connection meanwhile cancels it.
    if (!sent && ZelXmppSignalingConnectionIsLeaving(sm->connection))
        ZEL_LOG_INFO(Signaling(), kFile, "Sending get fields request to service: %s cancelled by the logout", ZelStringCStr(service));
    else if (!sent)
        ZEL_LOG_ERROR(Signaling(), kFile, "Sending get fields request to service: %s failed", ZelStringCStr(service));
    return recorded;
}

// The advanced form of the fields request, where the kind of search is part of the question. The
// kind sent is limited to 0 to 2, with anything else sent as 0, while the record keeps the value
// the caller gave.
ZelBool ZelXmppSearchManagementGetFieldsAdvanced(ZelSearchManagement *i, const ZelString *service, ZelUint32 kind,
                                                 ZelSearchManagementFieldsCallback callback, void *data)
{
    SM *sm = Of(i);
    ZelXmppAdvancedSearchGetFieldsType getFields;
    if (ZelXmppAdvancedSearchGetFieldsTypeConstructWithValues(&getFields, kind < 3 ? kind : 0, sm->allocator) == nullptr) return false;
    ZelXmppAdvancedSearchQueryChoice choice;
    bool sent = false, recorded = false;
    if (ZelXmppAdvancedSearchQueryChoiceConstructGetfields(&choice, &getFields, sm->allocator) != nullptr) {
        ZelUint id = 0;
        ZelMutexLock(&sm->mutex);
        sent = SendAdvancedQuery(sm, ZEL_XMPPIQATTRSTYPE_Get, &choice, service, ZelXmppSearchManagementOnGetFieldsAdvancedResponse, &id);
        if (sent) recorded = RecordGetFields(sm, id, service, 1, static_cast<ZelInt32>(kind), callback, data);
        ZelMutexUnlock(&sm->mutex);
        ZelXmppAdvancedSearchQueryChoiceDestruct(&choice);
    }
    ZelXmppAdvancedSearchGetFieldsTypeDestruct(&getFields);
    // Asked by the login's discovery: a logout that closed the connection meanwhile cancels it.
    if (!sent && ZelXmppSignalingConnectionIsLeaving(sm->connection))
        ZEL_LOG_INFO(Signaling(), kFile, "Sending get fields advanced request to service: %s cancelled by the logout", ZelStringCStr(service));
    else if (!sent)
        ZEL_LOG_ERROR(Signaling(), kFile, "Sending get fields advanced request to service: %s failed", ZelStringCStr(service));
    return recorded;
}

// Sends a directory search for one page of results, starting at index and holding at most max
// entries. The stanza is built from the inside out, and each level destroys only what it
// constructed.
ZelBool ZelXmppSearchManagementSendRequest(ZelSearchManagement *i, const ZelSearchQuery *query, ZelUint32 index, ZelUint32 max)
{
    SM *sm = Of(i);
    ZelAllocator *alloc = sm->allocator;
    // A search without any field is refused before anything is built or sent.
    if (ZelVector_ZelPair_ZelString__ZelStringEmpty(&query->fields)) return false;
    SearchInfo info;
    info.searchId = query->id;
    info.advanced = 0;
    // The record works on its own copy, so the caller's query stays unchanged and may go away
    // after the call. The copy also carries the callback.
    if (ZelSearchQueryConstructCopy(&info.query.simple, query) == nullptr) return false;
    ZelSearchQuery *copy = &info.query.simple;
    // The resolved service is written into the copy, which is then marked as having one. The
    // callback therefore sees the service actually asked, even if the caller left it open.
    bool ok = Resolve(sm, query->id, query->hasService, &query->service, query->type, &copy->service);
    copy->hasService = true;
    bool recorded = false;
    if (ok) {
        ZelXmppResultSetManagementSet set;
        ZelXmppSearchQueryS0QueryChoiceS0 fields;
        ZelXmppSearchQueryChoice choice;
        ZelXmppSearchQueryS0S1 s1;
        ZelXmppSearchQuery out;
        bool unknown = false;
        ok = ZelXmppResultSetManagementSetConstruct(&set, alloc) != nullptr;
        if (ok) {
            // The index is sent only when it is not 0, so a request for the first page carries
            // just the maximum.
            ok = ZelXmppResultSetManagementSetSetMax(&set, static_cast<ZelInt>(max)) != nullptr &&
                 (index == 0 || ZelXmppResultSetManagementSetSetIndex(&set, static_cast<ZelInt>(index)) != nullptr);
            if (ok && ZelXmppSearchQueryS0QueryChoiceS0Construct(&fields, alloc) != nullptr) {
                // Needs the fields of this service to have been fetched successfully before.
                // Otherwise unknown is set, the search is refused and the log says why.
                ok = BuildFields(sm, copy, &copy->service, &fields, &unknown);
                if (unknown) ZEL_LOG_ERROR(Signaling(), kFile, "Unknown search service: %s", ZelStringCStr(&copy->service));
                if (ok && ZelXmppSearchQueryChoiceConstructS0QueryChoiceS0(&choice, alloc) != nullptr) {
                    ok = ZelXmppSearchQueryChoiceSetS0QueryChoiceS0(&choice, &fields) != nullptr;
                    if (ok && ZelXmppSearchQueryConstructWithValues(&out, &choice, alloc) != nullptr) {
                        if (ZelXmppSearchQueryS0S1Construct(&s1, alloc) != nullptr) {
                            ok = ZelXmppSearchQueryS0S1SetSet(&s1, &set) != nullptr && ZelXmppSearchQuerySetS1(&out, &s1) != nullptr;
                            if (ok) {
                                ZelUint id = 0;
                                // The large part of the work is done before this lock. As with the
                                // fields requests, it spans the send and the record, so that the
                                // handler cannot overtake the record.
                                ZelMutexLock(&sm->mutex);
                                ok = SendSearchQuery(sm, ZEL_XMPPIQATTRSTYPE_Set, &out, &copy->service, ZelXmppSearchManagementOnSearchResponse, &id);
                                if (ok) recorded = Record(sm, id, &info);
                                ZelMutexUnlock(&sm->mutex);
                                if (!ok) ZEL_LOG_ERROR(Signaling(), kFile, "Sending search request to service: %s failed", ZelStringCStr(&copy->service));
                            }
                            ZelXmppSearchQueryS0S1Destruct(&s1);
                        } else {
                            ok = false;
                        }
                        ZelXmppSearchQueryDestruct(&out);
                    } else {
                        ok = false;
                    }
                    ZelXmppSearchQueryChoiceDestruct(&choice);
                } else {
                    ok = false;
                }
                ZelXmppSearchQueryS0QueryChoiceS0Destruct(&fields);
            } else {
                ok = false;
            }
            ZelXmppResultSetManagementSetDestruct(&set);
        }
    }
    // Runs on success as well, because the map holds its own copy of the query.
    SearchTraits::Destroy(&info);
    // A search that was sent but not recorded returns false too: its answer will be ignored and
    // the callback will not run.
    return ok && recorded;
}

// Sends an advanced search for one page. Unlike the directory search it does not consult the
// stored fields, so it works for a service whose fields were never asked for.
ZelBool ZelXmppSearchManagementSendRequestAdvanced(ZelSearchManagement *i, const ZelAdvancedSearchQuery *query, ZelUint32 offset, ZelUint32 max)
{
    SM *sm = Of(i);
    ZelAllocator *alloc = sm->allocator;
    SearchInfo info;
    info.searchId = query->id;
    info.advanced = 1;
    if (ZelAdvancedSearchQueryConstructCopy(&info.query.advanced, query) == nullptr) return false;
    ZelAdvancedSearchQuery *copy = &info.query.advanced;
    bool ok = Resolve(sm, query->id, query->hasService, &query->service, query->type, &copy->service);
    copy->hasService = true;
    bool recorded = false;
    ZelXmppAdvancedSearchFindType find;
    if (ok && ZelXmppAdvancedSearchFindTypeConstructWithValues(&find, &query->find, alloc) != nullptr) {
        ZelXmppAdvancedSearchReturnType ret;
        if (ZelXmppAdvancedSearchReturnTypeConstructWithValues(&ret, offset, max, alloc) != nullptr) {
            // Return fields and order-by clauses travel as they are (shared handles).
            if (!ZelVector_ZelXmppAdvancedSearchReturnFieldTypeEmpty(&query->returnFields))
                (void)ZelXmppAdvancedSearchReturnTypeSetReturnfield(&ret, &query->returnFields);
            if (!ZelVector_ZelXmppAdvancedSearchOrderbyTypeEmpty(&query->orderBy)) (void)ZelXmppAdvancedSearchReturnTypeSetOrderby(&ret, &query->orderBy);
            ZelXmppAdvancedSearchSearchType search;
            // Resolve checks the kind only when it needs a default service. A query of type 5 that
            // names its own service gets this far and is sent as kind 0; without a service it has
            // already failed.
            const ZelUint32 kind = query->type < 3 ? static_cast<ZelUint32>(query->type) : 0;
            if (ZelXmppAdvancedSearchSearchTypeConstructWithValues(&search, &find, &ret, kind, alloc) != nullptr) {
                ZelXmppAdvancedSearchQueryChoice choice;
                if (ZelXmppAdvancedSearchQueryChoiceConstructSearch(&choice, &search, alloc) != nullptr) {
                    ZelUint id = 0;
                    ZelMutexLock(&sm->mutex);
                    ok = SendAdvancedQuery(sm, ZEL_XMPPIQATTRSTYPE_Set, &choice, &copy->service, ZelXmppSearchManagementOnSearchAdvancedResponse, &id);
                    if (ok) recorded = Record(sm, id, &info);
                    ZelMutexUnlock(&sm->mutex);
                    if (!ok)
                        ZEL_LOG_ERROR(Signaling(), kFile, "Sending advanced search request to service: %s failed", ZelStringCStr(&copy->service));
                    ZelXmppAdvancedSearchQueryChoiceDestruct(&choice);
                }
                ZelXmppAdvancedSearchSearchTypeDestruct(&search);
            }
            ZelXmppAdvancedSearchReturnTypeDestruct(&ret);
        }
        ZelXmppAdvancedSearchFindTypeDestruct(&find);
    }
    SearchTraits::Destroy(&info);
    // Only recorded decides. The flag ok can still be true when one of the nested objects could
    // not be built, so it would not tell whether the search went out.
    return recorded;
}

// Called when the transaction ends. The service reference taken by SendIq is released as the last
// step, so the service is held while the answer is read and the caller's callback runs.
void ZelXmppSearchManagementOnGetFieldsResponse(ZelTransaction *t, const ZelXmppIq *response, void *data)
{
    auto *sm = static_cast<SM *>(data);
    HandleGetFields(sm, TransactionId(t), response, false);
    ZelXmppServiceRemoveReference(sm->service);
}

// Registered only by the advanced fields request, so the record it finds and the reader it selects
// are of the same kind.
void ZelXmppSearchManagementOnGetFieldsAdvancedResponse(ZelTransaction *t, const ZelXmppIq *response, void *data)
{
    auto *sm = static_cast<SM *>(data);
    HandleGetFields(sm, TransactionId(t), response, true);
    ZelXmppServiceRemoveReference(sm->service);
}

// Registered by the directory search; it passes false so that the query is handed to the callback
// as a directory query.
void ZelXmppSearchManagementOnSearchResponse(ZelTransaction *t, const ZelXmppIq *response, void *data)
{
    auto *sm = static_cast<SM *>(data);
    HandleSearch(sm, TransactionId(t), response, false);
    ZelXmppServiceRemoveReference(sm->service);
}

// Registered by the advanced search, and releases its reference after the callback like the other
// handlers.
void ZelXmppSearchManagementOnSearchAdvancedResponse(ZelTransaction *t, const ZelXmppIq *response, void *data)
{
    auto *sm = static_cast<SM *>(data);
    HandleSearch(sm, TransactionId(t), response, true);
    ZelXmppServiceRemoveReference(sm->service);
}

// Feeds a response in directly by transaction id: kinds 0 and 1 are directory and advanced fields,
// 2 and 3 directory and advanced results, and other kinds are ignored. Unlike the registered
// handlers it releases no service reference, so the one taken at the send is still held
// afterwards.
void ZelXmppSearchManagementProcessResponse(ZelXmppSearchManagement *sm, ZelInt kind, ZelUint id, const ZelXmppIq *response)
{
    if (kind == 0 || kind == 1) HandleGetFields(sm, id, response, kind == 1);
    else if (kind == 2 || kind == 3) HandleSearch(sm, id, response, kind == 3);
}
