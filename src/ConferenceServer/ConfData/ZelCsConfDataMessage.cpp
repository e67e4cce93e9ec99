/*
 * Builds and reads conference messages that carry up to four tables (camera, recorder, participant
 * and router), as a C interface over the generated XML message types. To write, a caller fills a
 * list one entry at a time through the AddInfo functions, then an Add...Table function wraps that
 * list in an update list and a table and sets it on the message. To read, it goes the other way:
 * fetch the table's list, ask its size, then read each entry by index. The shared work sits in
 * templates that take a small struct of static functions per table, so the exported functions are
 * mostly thin calls into them. The state shared across calls is the log category, the
 * initialisation count and the allocator; initialise first, so that error records carry a
 * registered category.
 */
#include "ConferenceServer/ConfData/ZelCsConfDataMessage.h"

#include <atomic>
#include <cstring>

#include "ConferenceServer/ConfData/ZelCsConfDataMessageInternal.h"

#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"
#include "Xml/ZelXmlNamespace.h"

namespace {

// Passed as the source name with each record that Error writes.
constexpr const char *kFile = "ConferenceServer/ConfData/ZelCsConfDataMessage";

// Starts at -1 and is filled in by RegisterCategory. Error and ZelCsConfDataGetLogCategory both
// read it, so before initialisation they see -1.
ZelInt gLogCategory = -1;
// One counter for both directions: the initialise and uninitialise calls hand its address to the
// table runner, which is how nested users are balanced.
ZelInt gInitCount = 0;
// Where messages, entries and tables built here come from: the default allocator unless a test
// has set another.
std::atomic<ZelAllocator *> gAllocator{nullptr};

ZelAllocator *Allocator()
{
    // The atomic keeps the pointer itself whole when another thread swaps it. The relaxed load
    // orders nothing else, so an allocator's own state has to be ready before it is set.
    ZelAllocator *a = gAllocator.load(std::memory_order_relaxed);
    // The stored null is kept as null and resolved on each call, so the default is looked up when
    // it is needed and not when this module is loaded.
    return a != nullptr ? a : ZelAllocatorGetDefault();
}

// The category is registered on every first initialisation: the log forgets its categories when
// its last user goes, so a number kept from before may name another one.
ZelBool RegisterCategory()
{
    (void)ZelLogRegisterCategoryInto(&gLogCategory, "ZelCsConfData", "Conference Data");
    // The registration result is dropped and the step reports success, so trouble with the log
    // category does not make initialisation fail.
    return true;
}
// Fills the undo slot of a table row that has nothing to undo.
void NoStep() {}

// Each row pairs a step with the call that undoes it. The category row comes after the rows for
// the libraries and has NoStep as its partner, because the log drops its categories by itself.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
    {RegisterCategory, NoStep},
};
// Built at compile time from kTable. Initialise and uninitialise must run over this same table
// with the same counter, or a step could be undone that was not counted in.
constexpr auto kRun = zel::inittable::Probed<kTable>();

// An ERROR record under the operation's own name.
template <class... A>
void Error(const char *operation, const char *format, A... args)
{
    // The level is tested before the record is formatted, so a disabled level costs no formatting.
    // The line number recorded is the one in this helper, the same for each caller, so the
    // operation name is what tells the records apart.
    if (ZelLogQuickTest_(ZEL_LOGLEVEL_ERROR, gLogCategory))
        ZelLogPrintf(ZEL_LOGLEVEL_ERROR, gLogCategory, kFile, __LINE__, operation, format, args...);
}

// Walks from the message handle to its implementation and on to the content held inside it, giving
// null as soon as a step has nothing behind it. The table readers and AddTable use it as their
// check that a message is usable before they call an accessor on it.
const ZelCsConfDataParserMessageS0Impl *ContentOf(const ZelCsConfDataParserMessage *message)
{
    if (message == nullptr) return nullptr;
    const ZelCsConfDataParserMessageImpl *impl = ZelCsConfDataParserMessageGetImpl_(message);
    return impl != nullptr ? ZelCsConfDataParserMessageS0GetImpl_(&impl->content) : nullptr;
}

// A null pointer, a null buffer and a zero size all count as no text.
bool Empty(const ZelString *s) { return s == nullptr || s->buf == nullptr || s->size == 0; }

// One constant per enumeration value, shared by every reader.
constexpr ZelCsConfDataParticipantType kTypes[] = {
    ZEL_CSCONFDATAPARTICIPANTTYPE_None, ZEL_CSCONFDATAPARTICIPANTTYPE_Guest, ZEL_CSCONFDATAPARTICIPANTTYPE_Recorder,
    ZEL_CSCONFDATAPARTICIPANTTYPE_Legacy, ZEL_CSCONFDATAPARTICIPANTTYPE_Control};
// Kept in the same order as kRoleNames: a position found among the names is used directly as an
// index here.
constexpr ZelCsConfDataParticipantRole kRoles[] = {
    ZEL_CSCONFDATAPARTICIPANTROLE_None, ZEL_CSCONFDATAPARTICIPANTROLE_Owner, ZEL_CSCONFDATAPARTICIPANTROLE_Admin,
    ZEL_CSCONFDATAPARTICIPANTROLE_Moderator, ZEL_CSCONFDATAPARTICIPANTROLE_Operator};
// Pairs with kJobNames by position, as the other two pairs do.
constexpr ZelCsConfDataParticipantJob kJobs[] = {ZEL_CSCONFDATAPARTICIPANTJOB_None, ZEL_CSCONFDATAPARTICIPANTJOB_Lecturer};
// Position ties three things together: the name, the constant at the same index in kTypes, and the
// numeric value of the enumerator, since ZelCsConfDataParticipantTypeGetName indexes this array
// with the raw value. For example, index 2 is "Recorder" here and the Recorder constant in kTypes.
// A new value has to be added at the same place in both arrays, and the bound in the GetName
// function raised with it.
constexpr const char *kTypeNames[] = {"None", "Guest", "Recorder", "Legacy", "Control"};
// The same rule holds with kRoles and ZelCsConfDataParticipantRoleGetName.
constexpr const char *kRoleNames[] = {"None", "Owner", "Admin", "Moderator", "Operator"};
// The same rule holds with kJobs and ZelCsConfDataParticipantJobGetName.
constexpr const char *kJobNames[] = {"None", "Lecturer"};

// The index of the text among the names (exact comparison), or 0 when it is none of them.
template <std::size_t N>
std::size_t NameIndex(const ZelString *text, const char *const (&names)[N])
{
    // A null text or null buffer is treated as length 0, which matches no name in the tables and
    // so ends at the fallback.
    const std::size_t length = text != nullptr && text->buf != nullptr ? text->size : 0;
    // Lengths are compared first, so memcmp stays within both texts and the input needs no
    // terminator. For "Guest" (5 bytes), "None" is skipped for its length of 4 and index 1
    // matches. "Guests" has the same length as "Legacy" but different bytes, so it matches
    // nothing. The length test in front of memcmp keeps a null buffer away from it.
    for (std::size_t i = 0; i < N; ++i)
        if (std::strlen(names[i]) == length && (length == 0 || std::memcmp(names[i], text->buf, length) == 0)) return i;
    // Index 0 is "None" in each name table, so an unknown text, a missing text and the text "None"
    // itself all give the same answer. The comparison is case-sensitive: "guest" ends up here too.
    return 0;
}

// The four tables differ only in their types and names.
struct Camera {
    using Entry = ZelCsConfDataParserCameraType;
    using Vec = ZelVector_ZelCsConfDataParserCameraType;
    using List = ZelCsConfDataParserCameraListType;
    using Table = ZelCsConfDataParserCameraTableType;
    // The two spellings are for messages in the log: the capitalised one also completes function
    // names there, the lower-case one is used in running text.
    static constexpr const char *kName = "Camera";
    static constexpr const char *kLower = "camera";
    // The names of the exported functions, logged as the operation so that a record from the
    // shared template still shows which call failed.
    static constexpr const char *kGet = "ZelCsConfDataMessageGetCameraTable";
    static constexpr const char *kAdd = "ZelCsConfDataMessageAddCameraTable";
    // The next four functions are the read path in order: message to table, table to its full flag
    // or its update list, update list to the vector of entries. GetFull and GetTable check each
    // result for null before taking the next step.
    static const Table *Of(const ZelCsConfDataParserMessage *m) { return ZelCsConfDataParserMessageGetCameraTable(m); }
    static const ZelBool *Full(const Table *t) { return ZelCsConfDataParserCameraTableTypeGetFull(t); }
    static const List *Updates(const Table *t) { return ZelCsConfDataParserCameraTableTypeGetUpdates(t); }
    static const Vec *Entries(const List *l) { return ZelCsConfDataParserCameraListTypeGetCameras(l); }
    // Construct functions report failure with null. The allocator is asked for at this moment, so
    // a change of allocator affects what is built afterwards.
    static List *ListConstruct(List *l) { return ZelCsConfDataParserCameraListTypeConstructDefaultInternal_(l, Allocator()); }
    // The setters return a pointer, null on failure; ListSet and MessageSet turn that into a plain
    // yes or no for AddTable.
    static bool ListSet(List *l, const Vec *v) { return ZelCsConfDataParserCameraListTypeSetCameras(l, v) != nullptr; }
    static void ListDestruct(List *l) { ZelCsConfDataParserCameraListTypeDestruct(l); }
    // The table takes the full flag and the update list together, so AddTable has to finish the
    // list before it builds the table.
    static Table *TableConstruct(Table *t, ZelBool full, const List *l)
    {
        return ZelCsConfDataParserCameraTableTypeConstruct(t, full, l, Allocator());
    }
    static void TableDestruct(Table *t) { ZelCsConfDataParserCameraTableTypeDestruct(t); }
    static bool MessageSet(ZelCsConfDataParserMessage *m, const Table *t) { return ZelCsConfDataParserMessageSetCameraTable(m, t) != nullptr; }
    static ZelSizeT Size(const Vec *v) { return ZelVector_ZelCsConfDataParserCameraTypeSize(v); }
    static bool PushBack(Vec *v, const Entry *e) { return ZelVector_ZelCsConfDataParserCameraTypePushBack(v, e); }
    // Takes a position inside the vector, not an index; RemoveAt does the bounds check and the
    // conversion.
    static void Erase(Vec *v, Entry *at) { ZelVector_ZelCsConfDataParserCameraTypeErase(v, at); }
    static void EntryDestruct(Entry *e) { ZelCsConfDataParserCameraTypeDestruct(e); }
};

// The templates reach these members by name, so this struct must offer the same set as Camera with
// the same meanings. A member that is missing shows up as a compile error where the template is
// instantiated.
struct Recorder {
    using Entry = ZelCsConfDataParserRecorderType;
    using Vec = ZelVector_ZelCsConfDataParserRecorderType;
    using List = ZelCsConfDataParserRecorderListType;
    using Table = ZelCsConfDataParserRecorderTableType;
    static constexpr const char *kName = "Recorder";
    static constexpr const char *kLower = "recorder";
    static constexpr const char *kGet = "ZelCsConfDataMessageGetRecorderTable";
    static constexpr const char *kAdd = "ZelCsConfDataMessageAddRecorderTable";
    static const Table *Of(const ZelCsConfDataParserMessage *m) { return ZelCsConfDataParserMessageGetRecorderTable(m); }
    static const ZelBool *Full(const Table *t) { return ZelCsConfDataParserRecorderTableTypeGetFull(t); }
    static const List *Updates(const Table *t) { return ZelCsConfDataParserRecorderTableTypeGetUpdates(t); }
    static const Vec *Entries(const List *l) { return ZelCsConfDataParserRecorderListTypeGetRecorders(l); }
    static List *ListConstruct(List *l) { return ZelCsConfDataParserRecorderListTypeConstructDefaultInternal_(l, Allocator()); }
    static bool ListSet(List *l, const Vec *v) { return ZelCsConfDataParserRecorderListTypeSetRecorders(l, v) != nullptr; }
    static void ListDestruct(List *l) { ZelCsConfDataParserRecorderListTypeDestruct(l); }
    static Table *TableConstruct(Table *t, ZelBool full, const List *l)
    {
        return ZelCsConfDataParserRecorderTableTypeConstruct(t, full, l, Allocator());
    }
    static void TableDestruct(Table *t) { ZelCsConfDataParserRecorderTableTypeDestruct(t); }
    static bool MessageSet(ZelCsConfDataParserMessage *m, const Table *t) { return ZelCsConfDataParserMessageSetRecorderTable(m, t) != nullptr; }
    static ZelSizeT Size(const Vec *v) { return ZelVector_ZelCsConfDataParserRecorderTypeSize(v); }
    static bool PushBack(Vec *v, const Entry *e) { return ZelVector_ZelCsConfDataParserRecorderTypePushBack(v, e); }
    static void Erase(Vec *v, Entry *at) { ZelVector_ZelCsConfDataParserRecorderTypeErase(v, at); }
    static void EntryDestruct(Entry *e) { ZelCsConfDataParserRecorderTypeDestruct(e); }
};

// Same set of members as Camera, bound to the participant types. The differences in how a
// participant entry is read and written are in its GetInfo and AddInfo functions, not here.
struct Participant {
    using Entry = ZelCsConfDataParserParticipantType;
    using Vec = ZelVector_ZelCsConfDataParserParticipantType;
    using List = ZelCsConfDataParserParticipantListType;
    using Table = ZelCsConfDataParserParticipantTableType;
    static constexpr const char *kName = "Participant";
    static constexpr const char *kLower = "participant";
    static constexpr const char *kGet = "ZelCsConfDataMessageGetParticipantTable";
    static constexpr const char *kAdd = "ZelCsConfDataMessageAddParticipantTable";
    static const Table *Of(const ZelCsConfDataParserMessage *m) { return ZelCsConfDataParserMessageGetParticipantTable(m); }
    static const ZelBool *Full(const Table *t) { return ZelCsConfDataParserParticipantTableTypeGetFull(t); }
    static const List *Updates(const Table *t) { return ZelCsConfDataParserParticipantTableTypeGetUpdates(t); }
    static const Vec *Entries(const List *l) { return ZelCsConfDataParserParticipantListTypeGetParticipants(l); }
    static List *ListConstruct(List *l)
    {
        return ZelCsConfDataParserParticipantListTypeConstructDefaultInternal_(l, Allocator());
    }
    static bool ListSet(List *l, const Vec *v) { return ZelCsConfDataParserParticipantListTypeSetParticipants(l, v) != nullptr; }
    static void ListDestruct(List *l) { ZelCsConfDataParserParticipantListTypeDestruct(l); }
    static Table *TableConstruct(Table *t, ZelBool full, const List *l)
    {
        return ZelCsConfDataParserParticipantTableTypeConstruct(t, full, l, Allocator());
    }
    static void TableDestruct(Table *t) { ZelCsConfDataParserParticipantTableTypeDestruct(t); }
    static bool MessageSet(ZelCsConfDataParserMessage *m, const Table *t)
    {
        return ZelCsConfDataParserMessageSetParticipantTable(m, t) != nullptr;
    }
    static ZelSizeT Size(const Vec *v) { return ZelVector_ZelCsConfDataParserParticipantTypeSize(v); }
    static bool PushBack(Vec *v, const Entry *e) { return ZelVector_ZelCsConfDataParserParticipantTypePushBack(v, e); }
    static void Erase(Vec *v, Entry *at) { ZelVector_ZelCsConfDataParserParticipantTypeErase(v, at); }
    static void EntryDestruct(Entry *e) { ZelCsConfDataParserParticipantTypeDestruct(e); }
};

// Same set of members as Camera, bound to the router types. Router entries hold nested on-join
// requests, which are handled by SetOnJoin and OnJoinOuts outside this struct.
struct Router {
    using Entry = ZelCsConfDataParserRouterType;
    using Vec = ZelVector_ZelCsConfDataParserRouterType;
    using List = ZelCsConfDataParserRouterListType;
    using Table = ZelCsConfDataParserRouterTableType;
    static constexpr const char *kName = "Router";
    static constexpr const char *kLower = "router";
    static constexpr const char *kGet = "ZelCsConfDataMessageGetRouterTable";
    static constexpr const char *kAdd = "ZelCsConfDataMessageAddRouterTable";
    static const Table *Of(const ZelCsConfDataParserMessage *m) { return ZelCsConfDataParserMessageGetRouterTable(m); }
    static const ZelBool *Full(const Table *t) { return ZelCsConfDataParserRouterTableTypeGetFull(t); }
    static const List *Updates(const Table *t) { return ZelCsConfDataParserRouterTableTypeGetUpdates(t); }
    static const Vec *Entries(const List *l) { return ZelCsConfDataParserRouterListTypeGetRouters(l); }
    static List *ListConstruct(List *l) { return ZelCsConfDataParserRouterListTypeConstructDefaultInternal_(l, Allocator()); }
    static bool ListSet(List *l, const Vec *v) { return ZelCsConfDataParserRouterListTypeSetRouters(l, v) != nullptr; }
    static void ListDestruct(List *l) { ZelCsConfDataParserRouterListTypeDestruct(l); }
    static Table *TableConstruct(Table *t, ZelBool full, const List *l)
    {
        return ZelCsConfDataParserRouterTableTypeConstruct(t, full, l, Allocator());
    }
    static void TableDestruct(Table *t) { ZelCsConfDataParserRouterTableTypeDestruct(t); }
    static bool MessageSet(ZelCsConfDataParserMessage *m, const Table *t) { return ZelCsConfDataParserMessageSetRouterTable(m, t) != nullptr; }
    static ZelSizeT Size(const Vec *v) { return ZelVector_ZelCsConfDataParserRouterTypeSize(v); }
    static bool PushBack(Vec *v, const Entry *e) { return ZelVector_ZelCsConfDataParserRouterTypePushBack(v, e); }
    static void Erase(Vec *v, Entry *at) { ZelVector_ZelCsConfDataParserRouterTypeErase(v, at); }
    static void EntryDestruct(Entry *e) { ZelCsConfDataParserRouterTypeDestruct(e); }
};

// Reads the full flag of one table. False means that the message, its content, the table or the
// flag is missing, and then *full keeps the value it had; the flag itself must be taken from *full
// and not from the return value.
template <class T>
ZelBool GetFull(const ZelCsConfDataParserMessage *message, ZelBool *full)
{
    if (ContentOf(message) == nullptr) return false;
    const typename T::Table *table = T::Of(message);
    const ZelBool *value = table != nullptr ? T::Full(table) : nullptr;
    if (value == nullptr) return false;
    // A null output is allowed, which makes the call a plain test for whether the table and its
    // flag are present.
    if (full != nullptr) *full = *value;
    return true;
}

// Gives the caller the vector of entries inside the message. No copy is made and no reference is
// taken here, so the list should be used while the message is alive. On failure *list is left as
// it was.
template <class T>
ZelBool GetTable(const ZelCsConfDataParserMessage *message, const typename T::Vec **list)
{
    // Missing arguments are refused without a log record; a message that lacks the table or its
    // update list is logged.
    if (message == nullptr || list == nullptr) return false;
    // A message without content is folded into the "no table" case, so both give the same record.
    const typename T::Table *table = ContentOf(message) != nullptr ? T::Of(message) : nullptr;
    if (table == nullptr) {
        Error(T::kGet, "ConfDataMessageGet%sTable failed - no %s table in message.", T::kName, T::kLower);
        return false;
    }
    const typename T::List *updates = T::Updates(table);
    if (updates == nullptr) {
        Error(T::kGet, "ConfDataMessageGet%sTable failed - no update list in message.", T::kName);
        return false;
    }
    *list = T::Entries(updates);
    // Success says that an update list exists. The vector pointer is passed on as the accessor
    // gave it, and ListSize and At accept a null one.
    return true;
}

template <class T>
ZelSizeT ListSize(const typename T::Vec *list)
{
    // A null list counts as empty, so a loop over the size does nothing for it.
    return list != nullptr ? T::Size(list) : 0;
}

// The entry at index, or NULL when the list or the entry is missing.
template <class T>
const typename T::Entry *At(const typename T::Vec *list, ZelSizeT index)
{
    // Valid indexes run from 0 to size - 1: with three entries, 2 is accepted and 3 is not.
    if (list == nullptr || index >= T::Size(list)) return nullptr;
    const typename T::Entry *e = &list->begin[index];
    // A slot can be in range and still hold no object behind its shared pointer. Turning that into
    // null here lets the GetInfo functions dereference the entry's item type once At has
    // succeeded.
    return ZelSharedPtrGet(&e->sp) != nullptr ? e : nullptr;
}

// Writes an optional output. A null destination means that the caller does not want the value,
// while a null value is still written, so an absent field overwrites whatever the caller's
// variable held before.
template <class V>
void Out(V **out, V *value)
{
    if (out != nullptr) *out = value;
}

// Appends the built entry (a further reference to it) and releases the builder's own; the list
// grows to twice its count, or 2, when it is full.
template <class T>
ZelBool Append(typename T::Vec *list, typename T::Entry *built)
{
    // The result is saved before the builder's reference goes, so the entry is released exactly
    // once here whether or not the list took it. Callers must not destruct the entry again after
    // Append.
    const bool ok = T::PushBack(list, built);
    T::EntryDestruct(built);
    return ok;
}

template <class T>
ZelBool RemoveAt(typename T::Vec *list, ZelSizeT index)
{
    // An empty list has size 0, so each index is refused for it, and the pointer arithmetic below
    // stays inside the vector.
    if (list == nullptr || index >= T::Size(list)) return false;
    T::Erase(list, list->begin + index);
    return true;
}

// Wraps the list in an update list, the update list in a table, and sets the table on the message.
// Each wrapper is a local that is destructed as soon as the next level has been given it, on
// success and on failure alike. The caller's list is neither changed nor released here.
template <class T>
ZelBool AddTable(ZelCsConfDataParserMessage *message, ZelBool full, const typename T::Vec *list)
{
    // A message takes one table of each kind: a second add is refused and the first table stays.
    // These refusals are not logged, unlike the failures further down.
    if (ContentOf(message) == nullptr || list == nullptr || T::Of(message) != nullptr) return false;
    typename T::List updates;
    // When construction fails there is nothing to release, so this path returns without a
    // destruct.
    if (T::ListConstruct(&updates) == nullptr) {
        Error(T::kAdd, "ConfDataMessageAdd%sTable failed - ConfDataParser%sListTypeConstructDefaultInternal_ failed.",
              T::kName, T::kName);
        return false;
    }
    if (!T::ListSet(&updates, list)) {
        // The name fills three places and the last is followed by a plural s, so for cameras the
        // record ends in "ConfDataParserCameraListTypeSetCameras failed."
        Error(T::kAdd, "ConfDataMessageAdd%sTable failed - ConfDataParser%sListTypeSet%ss failed.", T::kName, T::kName,
              T::kName);
        T::ListDestruct(&updates);
        return false;
    }
    typename T::Table table;
    // The outcome is kept in a flag so that the local update list can be released at one point,
    // before the two cases part.
    const bool built = T::TableConstruct(&table, full, &updates) != nullptr;
    T::ListDestruct(&updates);
    if (!built) {
        Error(T::kAdd, "ConfDataMessageAdd%sTable failed - ConfDataParser%sTableTypeConstruct failed.", T::kName,
              T::kName);
        return false;
    }
    // The same pattern again: set, release the local table, then look at the result. The early
    // return below therefore has nothing left to clean up.
    const bool set = T::MessageSet(message, &table);
    T::TableDestruct(&table);
    if (!set) {
        Error(T::kAdd, "ConfDataMessageAdd%sTable failed - ConfDataParserMessageSet%sTable failed.", T::kName, T::kName);
        return false;
    }
    return true;
}

// Sets an optional text of a camera or recorder entry when it is given.
template <class E>
bool SetText(E *e, const ZelString *value, ZelString *(*set)(E *, const ZelString *))
{
    // Not giving a text counts as success, so calls can be chained and a false result means that a
    // setter failed. An empty text that is given still goes to the setter.
    return value == nullptr || set(e, value) != nullptr;
}

// Like SetText, except that an empty text is treated as not given and the setter is not called.
// The AddInfo functions use it for the participant URI and the endpoint id.
template <class E>
bool SetUnlessEmpty(E *e, const ZelString *value, ZelString *(*set)(E *, const ZelString *))
{
    return Empty(value) || set(e, value) != nullptr;
}

// The pointer carries a third state: null leaves the flag unset, while a pointer to false sets it
// to false explicitly.
template <class E>
bool SetBool(E *e, const ZelBool *value, ZelBool *(*set)(E *, ZelBool))
{
    return value == nullptr || set(e, *value) != nullptr;
}

// Builds an on-join request from its two parts and sets it on a router entry through the given
// setter. The setter is a parameter because the five requests of an entry differ in nothing else.
bool SetOnJoin(ZelCsConfDataParserRouterType *e, const ZelCsConfDataParserOnJoinType *indication, const ZelInt64 *age,
               ZelCsConfDataParserOnJoinRequestType *(*set)(ZelCsConfDataParserRouterType *,
                                                            const ZelCsConfDataParserOnJoinRequestType *))
{
    // The indication decides whether there is a request at all; an age given without one is
    // ignored.
    if (indication == nullptr) return true;
    ZelCsConfDataParserOnJoinRequestType request;
    // A missing age becomes 0, so the request is always built with a number.
    if (ZelCsConfDataParserOnJoinRequestTypeConstruct(&request, *indication, age != nullptr ? *age : 0,
                                                      Allocator()) == nullptr)
        return false;
    // The local request is released whether or not the setter succeeded, with the result saved
    // first.
    const bool ok = set(e, &request) != nullptr;
    ZelCsConfDataParserOnJoinRequestTypeDestruct(&request);
    return ok;
}

// Splits a request into its two outputs, the reverse of SetOnJoin. Without a request both outputs
// are set to null, so a caller can tell "no request" from a request whose age is 0.
void OnJoinOuts(const ZelCsConfDataParserOnJoinRequestType *request, const ZelCsConfDataParserOnJoinType **indication,
                const ZelInt64 **age)
{
    Out(indication, request != nullptr ? ZelCsConfDataParserOnJoinRequestTypeGetIndication(request) : nullptr);
    Out(age, request != nullptr ? ZelCsConfDataParserOnJoinRequestTypeGetAge(request) : nullptr);
}

} // namespace

extern "C" {

// Runs the steps of kRun under gInitCount. Its result has to be checked, since the rows before the
// log category can fail.
ZelBool ZelCsConfDataInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

// The counterpart of ZelCsConfDataInitialize, to be called once for each successful initialisation
// because both share the counter.
void ZelCsConfDataUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

ZelInt ZelCsConfDataGetLogCategory(void) { return gLogCategory; }

// Returns the stored pointer that was replaced, which is null when the default was in use. Passing
// that value back later restores the former state, null included.
ZelAllocator *ZelCsConfDataSetAllocator_(ZelAllocator *allocator) { return gAllocator.exchange(allocator); }

// Gives the allocator in effect, with null already resolved to the default, so it can differ from
// what ZelCsConfDataSetAllocator_ returns.
ZelAllocator *ZelCsConfDataGetAllocator_(void) { return Allocator(); }

// Builds the message in storage supplied by the caller. The version is fixed by
// ZEL_CSCONFDATA_VERSION; the id and type come from the caller. Returns null when there is no
// storage or construction fails.
ZelCsConfDataParserMessage *ZelCsConfDataMessageConstruct(ZelCsConfDataParserMessage *message, ZelUint messageId,
                                                          ZelCsConfDataParserMessageTypes messageType)
{
    if (message == nullptr) return nullptr;
    return ZelCsConfDataParserMessageConstruct(message, ZEL_CSCONFDATA_VERSION, messageId, messageType,
                                               Allocator());
}

ZelCsConfDataParserMessage *ZelCsConfDataDecodeFromXml(const char *text, ZelSizeT length)
{
    // Empty input is turned away before the parser is called, with the same null result as a
    // failed parse.
    if (text == nullptr || length == 0) return nullptr;
    return ZelCsConfDataParserMessageCreateFromXml(text, length, Allocator());
}

ZelCsConfDataParserMessageTypes ZelCsConfDataMessageGetType(const ZelCsConfDataParserMessage *message)
{
    const ZelCsConfDataParserMessageS0Impl *content = ContentOf(message);
    // With no message or no content the answer is 3, and nothing is logged. There is no separate
    // error signal.
    return content != nullptr ? content->MessageType : 3;
}

// The parameter is unsigned, so the single upper bound also catches a negative number, which
// arrives as a very large one.
const char *ZelCsConfDataParticipantTypeGetName(ZelUint type) { return type < 5 ? kTypeNames[type] : "Unknown"; }

// Works as the type name lookup does: 4 gives "Operator" and 5 gives "Unknown".
const char *ZelCsConfDataParticipantRoleGetName(ZelUint clearance) { return clearance < 5 ? kRoleNames[clearance] : "Unknown"; }

// The parameter is signed here, so the two valid values are tested one by one; -1 gives "Unknown"
// and never reaches the array.
const char *ZelCsConfDataParticipantJobGetName(ZelInt job) { return job == 0 || job == 1 ? kJobNames[job] : "Unknown"; }

ZelCsConfDataParticipantType ZelCsConfDataParticipantTypeFromString(const ZelString *text)
{
    // Cannot fail: a null, empty or unrecognised text gives the None type, because NameIndex falls
    // back to 0.
    return kTypes[NameIndex(text, kTypeNames)];
}

// Camera table.
ZelBool ZelCsConfDataMessageGetCameraTableFull(const ZelCsConfDataParserMessage *message, ZelBool *full)
{
    return GetFull<Camera>(message, full);
}
// The result is the list to pass to the size and info functions below.
ZelBool ZelCsConfDataMessageGetCameraTable(const ZelCsConfDataParserMessage *message,
                                           const ZelVector_ZelCsConfDataParserCameraType **list)
{
    return GetTable<Camera>(message, list);
}
ZelSizeT ZelCsConfDataMessageCameraListGetSize(const ZelVector_ZelCsConfDataParserCameraType *list)
{
    return ListSize<Camera>(list);
}
// Reads one camera entry. The item type and the two ids are required outputs and the rest may be
// null. When the call returns false, no output has been written.
ZelBool ZelCsConfDataMessageCameraListGetInfo(const ZelVector_ZelCsConfDataParserCameraType *list, ZelSizeT index,
                                              ZelCsConfDataParserItemType *itemType, const ZelString **altId,
                                              const ZelString **cameraId, const ZelString **cameraName,
                                              const ZelString **cameraType, const ZelString **cameraControl,
                                              const ZelString **cameraSource, const ZelString **cameraStatus,
                                              const ZelString **participantUri)
{
    const ZelCsConfDataParserCameraType *e = At<Camera>(list, index);
    // The required outputs are checked together with the entry before the first write, so a caller
    // never gets a half-filled result.
    if (e == nullptr || itemType == nullptr || altId == nullptr || cameraId == nullptr) return false;
    *itemType = *ZelCsConfDataParserCameraTypeGetInfoType(e);
    *altId = ZelCsConfDataParserCameraTypeGetAltId(e);
    *cameraId = ZelCsConfDataParserCameraTypeGetCameraId(e);
    // From here on a field that the entry does not have comes back as null, which is not an error.
    Out(cameraName, ZelCsConfDataParserCameraTypeGetCameraName(e));
    Out(cameraType, ZelCsConfDataParserCameraTypeGetCameraType(e));
    Out(cameraControl, ZelCsConfDataParserCameraTypeGetCameraControl(e));
    Out(cameraSource, ZelCsConfDataParserCameraTypeGetCameraSource(e));
    Out(cameraStatus, ZelCsConfDataParserCameraTypeGetCameraStatus(e));
    Out(participantUri, ZelCsConfDataParserCameraTypeGetParticipantUri(e));
    return true;
}
// Builds one camera entry and appends it to the caller's list. The alternative id and camera id
// must be given; the list is touched only by the final append, so a failure while building leaves
// it unchanged.
ZelBool ZelCsConfDataMessageCameraListAddInfo(ZelVector_ZelCsConfDataParserCameraType *list,
                                              ZelCsConfDataParserItemType itemType, const ZelString *altId,
                                              const ZelString *cameraId, const ZelString *cameraName,
                                              const ZelString *cameraType, const ZelString *cameraControl,
                                              const ZelString *cameraSource, const ZelString *cameraStatus,
                                              const ZelString *participantUri)
{
    if (list == nullptr || altId == nullptr || cameraId == nullptr) return false;
    ZelCsConfDataParserCameraType e;
    if (ZelCsConfDataParserCameraTypeConstruct(&e, itemType, altId, cameraId, Allocator()) == nullptr)
        return false;
    using E = ZelCsConfDataParserCameraType;
    // The chain stops at the first setter that fails. Texts which are not given pass as successes,
    // so an entry with just its ids is valid.
    if (!SetText<E>(&e, cameraName, ZelCsConfDataParserCameraTypeSetCameraName) ||
        !SetText<E>(&e, cameraType, ZelCsConfDataParserCameraTypeSetCameraType) ||
        !SetText<E>(&e, cameraControl, ZelCsConfDataParserCameraTypeSetCameraControl) ||
        !SetText<E>(&e, cameraSource, ZelCsConfDataParserCameraTypeSetCameraSource) ||
        !SetText<E>(&e, cameraStatus, ZelCsConfDataParserCameraTypeSetCameraStatus) ||
        !SetUnlessEmpty<E>(&e, participantUri, ZelCsConfDataParserCameraTypeSetParticipantUri)) {
        // The entry has been constructed at this point but not handed to Append, so it must be
        // released here.
        ZelCsConfDataParserCameraTypeDestruct(&e);
        return false;
    }
    // Append releases the local entry in either case, which is why no destruct follows.
    return Append<Camera>(list, &e);
}
ZelBool ZelCsConfDataMessageCameraListRemoveAt(ZelVector_ZelCsConfDataParserCameraType *list, ZelSizeT index)
{
    return RemoveAt<Camera>(list, index);
}
// Fails when the message already has a camera table, so the list should be complete before this
// call; there is no function here to extend a table later.
ZelBool ZelCsConfDataMessageAddCameraTable(ZelCsConfDataParserMessage *message, ZelBool full,
                                           const ZelVector_ZelCsConfDataParserCameraType *list)
{
    return AddTable<Camera>(message, full, list);
}

// Recorder table.
ZelBool ZelCsConfDataMessageGetRecorderTableFull(const ZelCsConfDataParserMessage *message, ZelBool *full)
{
    return GetFull<Recorder>(message, full);
}
ZelBool ZelCsConfDataMessageGetRecorderTable(const ZelCsConfDataParserMessage *message,
                                             const ZelVector_ZelCsConfDataParserRecorderType **list)
{
    return GetTable<Recorder>(message, list);
}
ZelSizeT ZelCsConfDataMessageRecorderListGetSize(const ZelVector_ZelCsConfDataParserRecorderType *list)
{
    return ListSize<Recorder>(list);
}
// Follows the camera version: item type, alternative id and recorder id are required outputs, the
// others may be null, and nothing is written on failure.
ZelBool ZelCsConfDataMessageRecorderListGetInfo(const ZelVector_ZelCsConfDataParserRecorderType *list, ZelSizeT index,
                                                ZelCsConfDataParserItemType *itemType, const ZelString **altId,
                                                const ZelString **recorderId, const ZelString **recorderName,
                                                const ZelString **recorderType, const ZelString **recorderControl,
                                                const ZelString **recorderSource, const ZelString **recorderStatus,
                                                const ZelString **participantUri)
{
    const ZelCsConfDataParserRecorderType *e = At<Recorder>(list, index);
    if (e == nullptr || itemType == nullptr || altId == nullptr || recorderId == nullptr) return false;
    *itemType = *ZelCsConfDataParserRecorderTypeGetInfoType(e);
    *altId = ZelCsConfDataParserRecorderTypeGetAltId(e);
    *recorderId = ZelCsConfDataParserRecorderTypeGetRecorderId(e);
    Out(recorderName, ZelCsConfDataParserRecorderTypeGetRecorderName(e));
    Out(recorderType, ZelCsConfDataParserRecorderTypeGetRecorderType(e));
    Out(recorderControl, ZelCsConfDataParserRecorderTypeGetRecorderControl(e));
    Out(recorderSource, ZelCsConfDataParserRecorderTypeGetRecorderSource(e));
    Out(recorderStatus, ZelCsConfDataParserRecorderTypeGetRecorderStatus(e));
    Out(participantUri, ZelCsConfDataParserRecorderTypeGetParticipantUri(e));
    return true;
}
// Follows the camera version as well, with the recorder id as the second required id. An empty
// participant URI is left unset, while the other optional texts are set even when empty.
ZelBool ZelCsConfDataMessageRecorderListAddInfo(ZelVector_ZelCsConfDataParserRecorderType *list,
                                                ZelCsConfDataParserItemType itemType, const ZelString *altId,
                                                const ZelString *recorderId, const ZelString *recorderName,
                                                const ZelString *recorderType, const ZelString *recorderControl,
                                                const ZelString *recorderSource, const ZelString *recorderStatus,
                                                const ZelString *participantUri)
{
    if (list == nullptr || altId == nullptr || recorderId == nullptr) return false;
    ZelCsConfDataParserRecorderType e;
    if (ZelCsConfDataParserRecorderTypeConstruct(&e, itemType, altId, recorderId, Allocator()) == nullptr)
        return false;
    using E = ZelCsConfDataParserRecorderType;
    if (!SetText<E>(&e, recorderName, ZelCsConfDataParserRecorderTypeSetRecorderName) ||
        !SetText<E>(&e, recorderType, ZelCsConfDataParserRecorderTypeSetRecorderType) ||
        !SetText<E>(&e, recorderControl, ZelCsConfDataParserRecorderTypeSetRecorderControl) ||
        !SetText<E>(&e, recorderSource, ZelCsConfDataParserRecorderTypeSetRecorderSource) ||
        !SetText<E>(&e, recorderStatus, ZelCsConfDataParserRecorderTypeSetRecorderStatus) ||
        !SetUnlessEmpty<E>(&e, participantUri, ZelCsConfDataParserRecorderTypeSetParticipantUri)) {
        // Reached only when a setter failed, before the entry went to the list; the local
        // reference is the one to release.
        ZelCsConfDataParserRecorderTypeDestruct(&e);
        return false;
    }
    return Append<Recorder>(list, &e);
}
ZelBool ZelCsConfDataMessageRecorderListRemoveAt(ZelVector_ZelCsConfDataParserRecorderType *list, ZelSizeT index)
{
    return RemoveAt<Recorder>(list, index);
}
ZelBool ZelCsConfDataMessageAddRecorderTable(ZelCsConfDataParserMessage *message, ZelBool full,
                                             const ZelVector_ZelCsConfDataParserRecorderType *list)
{
    return AddTable<Recorder>(message, full, list);
}

// Participant table.
ZelBool ZelCsConfDataMessageGetParticipantTableFull(const ZelCsConfDataParserMessage *message, ZelBool *full)
{
    return GetFull<Participant>(message, full);
}
ZelBool ZelCsConfDataMessageGetParticipantTable(const ZelCsConfDataParserMessage *message,
                                                const ZelVector_ZelCsConfDataParserParticipantType **list)
{
    return GetTable<Participant>(message, list);
}
ZelSizeT ZelCsConfDataMessageParticipantListGetSize(const ZelVector_ZelCsConfDataParserParticipantType *list)
{
    return ListSize<Participant>(list);
}
// Reads one participant entry. Unlike cameras and recorders, the alternative id is the one id that
// must be asked for; the endpoint id is optional. Type, clearance and job are stored as texts and
// returned as pointers to the constants at the top, which outlive the message and must not be
// freed.
ZelBool ZelCsConfDataMessageParticipantListGetInfo(const ZelVector_ZelCsConfDataParserParticipantType *list,
                                                   ZelSizeT index, ZelCsConfDataParserItemType *itemType,
                                                   const ZelString **altId, const ZelString **endpointId,
                                                   const ZelString **userId,
                                                   const ZelCsConfDataParticipantType **clientType,
                                                   const ZelCsConfDataParticipantRole **clearance,
                                                   const ZelCsConfDataParticipantJob **job,
                                                   const ZelBool **videoBlocked, const ZelBool **audioBlocked,
                                                   const ZelBool **shareBlocked, const ZelString **participantUri)
{
    const ZelCsConfDataParserParticipantType *e = At<Participant>(list, index);
    if (e == nullptr || itemType == nullptr || altId == nullptr) return false;
    *itemType = *ZelCsConfDataParserParticipantTypeGetInfoType(e);
    *altId = ZelCsConfDataParserParticipantTypeGetAltId(e);
    Out(endpointId, ZelCsConfDataParserParticipantTypeGetEndpointId(e));
    Out(userId, ZelCsConfDataParserParticipantTypeGetUserId(e));
    const ZelString *type = ZelCsConfDataParserParticipantTypeGetClientType(e);
    // A missing text gives a null pointer, whereas a text that is present but not recognised gives
    // a pointer to None. "Recorder", for instance, has index 2 and gives &kTypes[2].
    Out(clientType, type != nullptr ? &kTypes[NameIndex(type, kTypeNames)] : nullptr);
    // "Operator" reads back as the value its writer wrote for it.
    const ZelString *role = ZelCsConfDataParserParticipantTypeGetClearance(e);
    Out(clearance, role != nullptr ? &kRoles[NameIndex(role, kRoleNames)] : nullptr);
    const ZelString *work = ZelCsConfDataParserParticipantTypeGetJob(e);
    // The same rule as for the type: null when there is no job text, None when the text is
    // unknown.
    Out(job, work != nullptr ? &kJobs[NameIndex(work, kJobNames)] : nullptr);
    Out(videoBlocked, ZelCsConfDataParserParticipantTypeGetVideoBlocked(e));
    Out(audioBlocked, ZelCsConfDataParserParticipantTypeGetAudioBlocked(e));
    Out(shareBlocked, ZelCsConfDataParserParticipantTypeGetShareBlocked(e));
    Out(participantUri, ZelCsConfDataParserParticipantTypeGetParticipantUri(e));
    return true;
}
// Builds one participant entry. Type, clearance and job are written as their names, which is the
// form that the GetInfo function looks up again. A null pointer leaves the field out. A value
// outside the name tables is written as "Unknown" and therefore reads back as None.
ZelBool ZelCsConfDataMessageParticipantListAddInfo(ZelVector_ZelCsConfDataParserParticipantType *list,
                                                   ZelCsConfDataParserItemType itemType, const ZelString *altId,
                                                   const ZelString *endpointId, const ZelString *userId,
                                                   const ZelCsConfDataParticipantType *clientType,
                                                   const ZelCsConfDataParticipantRole *clearance,
                                                   const ZelCsConfDataParticipantJob *job, const ZelBool *videoBlocked,
                                                   const ZelBool *audioBlocked, const ZelBool *shareBlocked,
                                                   const ZelString *participantUri)
{
    if (list == nullptr || altId == nullptr) return false;
    ZelCsConfDataParserParticipantType e;
    if (ZelCsConfDataParserParticipantTypeConstruct(&e, itemType, altId, Allocator()) == nullptr) return false;
    using E = ZelCsConfDataParserParticipantType;
    // Evaluated left to right, stopping at the first failure. The endpoint id and participant URI
    // are skipped when empty, the user id is set even when empty, and each flag is set only if its
    // pointer is given.
    const bool ok =
        SetUnlessEmpty<E>(&e, endpointId, ZelCsConfDataParserParticipantTypeSetEndpointId) &&
        SetText<E>(&e, userId, ZelCsConfDataParserParticipantTypeSetUserId) &&
        (clientType == nullptr ||
         ZelCsConfDataParserParticipantTypeSetClientTypeCStr(&e, ZelCsConfDataParticipantTypeGetName(*clientType)) != nullptr) &&
        (clearance == nullptr ||
         ZelCsConfDataParserParticipantTypeSetClearanceCStr(&e, ZelCsConfDataParticipantRoleGetName(*clearance)) != nullptr) &&
        (job == nullptr || ZelCsConfDataParserParticipantTypeSetJobCStr(&e, ZelCsConfDataParticipantJobGetName(*job)) != nullptr) &&
        SetBool<E>(&e, videoBlocked, ZelCsConfDataParserParticipantTypeSetVideoBlocked) &&
        SetBool<E>(&e, audioBlocked, ZelCsConfDataParserParticipantTypeSetAudioBlocked) &&
        SetBool<E>(&e, shareBlocked, ZelCsConfDataParserParticipantTypeSetShareBlocked) &&
        SetUnlessEmpty<E>(&e, participantUri, ZelCsConfDataParserParticipantTypeSetParticipantUri);
    if (!ok) {
        // No append has taken place yet, so the partly filled entry is still owned here.
        ZelCsConfDataParserParticipantTypeDestruct(&e);
        return false;
    }
    return Append<Participant>(list, &e);
}
ZelBool ZelCsConfDataMessageParticipantListRemoveAt(ZelVector_ZelCsConfDataParserParticipantType *list, ZelSizeT index)
{
    return RemoveAt<Participant>(list, index);
}
ZelBool ZelCsConfDataMessageAddParticipantTable(ZelCsConfDataParserMessage *message, ZelBool full,
                                                const ZelVector_ZelCsConfDataParserParticipantType *list)
{
    return AddTable<Participant>(message, full, list);
}

// Router table.
ZelBool ZelCsConfDataMessageGetRouterTableFull(const ZelCsConfDataParserMessage *message, ZelBool *full)
{
    return GetFull<Router>(message, full);
}
ZelBool ZelCsConfDataMessageGetRouterTable(const ZelCsConfDataParserMessage *message,
                                           const ZelVector_ZelCsConfDataParserRouterType **list)
{
    return GetTable<Router>(message, list);
}
ZelSizeT ZelCsConfDataMessageRouterListGetSize(const ZelVector_ZelCsConfDataParserRouterType *list)
{
    return ListSize<Router>(list);
}
// Reads one router entry. The item type and router id are required; the ten remaining outputs are
// five pairs of indication and age, and each of them may be null.
ZelBool ZelCsConfDataMessageRouterListGetInfo(
    const ZelVector_ZelCsConfDataParserRouterType *list, ZelSizeT index, ZelCsConfDataParserItemType *itemType,
    const ZelString **routerId, const ZelCsConfDataParserOnJoinType **videoBlockIndication,
    const ZelInt64 **videoBlockAge, const ZelCsConfDataParserOnJoinType **audioBlockIndication,
    const ZelInt64 **audioBlockAge, const ZelCsConfDataParserOnJoinType **shareBlockIndication,
    const ZelInt64 **shareBlockAge, const ZelCsConfDataParserOnJoinType **videoOffIndication,
    const ZelInt64 **videoOffAge, const ZelCsConfDataParserOnJoinType **audioOffIndication,
    const ZelInt64 **audioOffAge)
{
    const ZelCsConfDataParserRouterType *e = At<Router>(list, index);
    if (e == nullptr || itemType == nullptr || routerId == nullptr) return false;
    *itemType = *ZelCsConfDataParserRouterTypeGetInfoType(e);
    *routerId = ZelCsConfDataParserRouterTypeGetRouterId(e);
    // Each call fills one pair, and both halves become null when the entry has no such request.
    // The arguments have matching types across the five calls, so a swapped pair would compile
    // without complaint.
    OnJoinOuts(ZelCsConfDataParserRouterTypeGetVideoBlockOnJoin(e), videoBlockIndication, videoBlockAge);
    OnJoinOuts(ZelCsConfDataParserRouterTypeGetAudioBlockOnJoin(e), audioBlockIndication, audioBlockAge);
    OnJoinOuts(ZelCsConfDataParserRouterTypeGetShareBlockOnJoin(e), shareBlockIndication, shareBlockAge);
    OnJoinOuts(ZelCsConfDataParserRouterTypeGetVideoOffOnJoin(e), videoOffIndication, videoOffAge);
    OnJoinOuts(ZelCsConfDataParserRouterTypeGetAudioOffOnJoin(e), audioOffIndication, audioOffAge);
    return true;
}
// Builds one router entry from its id and five optional pairs. In each pair a null indication
// leaves the request out, even if an age is given, and a null age with an indication is stored as
// 0.
ZelBool ZelCsConfDataMessageRouterListAddInfo(
    ZelVector_ZelCsConfDataParserRouterType *list, ZelCsConfDataParserItemType itemType, const ZelString *routerId,
    const ZelCsConfDataParserOnJoinType *videoBlockIndication, const ZelInt64 *videoBlockAge,
    const ZelCsConfDataParserOnJoinType *audioBlockIndication, const ZelInt64 *audioBlockAge,
    const ZelCsConfDataParserOnJoinType *shareBlockIndication, const ZelInt64 *shareBlockAge,
    const ZelCsConfDataParserOnJoinType *videoOffIndication, const ZelInt64 *videoOffAge,
    const ZelCsConfDataParserOnJoinType *audioOffIndication, const ZelInt64 *audioOffAge)
{
    if (list == nullptr || routerId == nullptr) return false;
    ZelCsConfDataParserRouterType e;
    if (ZelCsConfDataParserRouterTypeConstruct(&e, itemType, routerId, Allocator()) == nullptr) return false;
    // The setter passed last has to belong to the same request as the two values before it; the
    // setters share one signature, so the compiler cannot catch a mix-up.
    if (!SetOnJoin(&e, videoBlockIndication, videoBlockAge, ZelCsConfDataParserRouterTypeSetVideoBlockOnJoin) ||
        !SetOnJoin(&e, audioBlockIndication, audioBlockAge, ZelCsConfDataParserRouterTypeSetAudioBlockOnJoin) ||
        !SetOnJoin(&e, shareBlockIndication, shareBlockAge, ZelCsConfDataParserRouterTypeSetShareBlockOnJoin) ||
        !SetOnJoin(&e, videoOffIndication, videoOffAge, ZelCsConfDataParserRouterTypeSetVideoOffOnJoin) ||
        !SetOnJoin(&e, audioOffIndication, audioOffAge, ZelCsConfDataParserRouterTypeSetAudioOffOnJoin)) {
        // Releases the entry along with the requests set on it so far; the caller's list has not
        // been touched.
        ZelCsConfDataParserRouterTypeDestruct(&e);
        return false;
    }
    return Append<Router>(list, &e);
}
ZelBool ZelCsConfDataMessageRouterListRemoveAt(ZelVector_ZelCsConfDataParserRouterType *list, ZelSizeT index)
{
    return RemoveAt<Router>(list, index);
}
// Like the other three, it accepts an empty list but not a null one.
ZelBool ZelCsConfDataMessageAddRouterTable(ZelCsConfDataParserMessage *message, ZelBool full,
                                           const ZelVector_ZelCsConfDataParserRouterType *list)
{
    return AddTable<Router>(message, full, list);
}

} // extern "C"
