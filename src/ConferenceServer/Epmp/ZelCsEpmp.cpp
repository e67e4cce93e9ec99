// The message layer's module state (protocol version and compatibility mode) and the builders of
// the endpoint's outgoing messages. Each builder makes the generated value of its message, wraps
// it in the response or notification choice and hands the choice to a shared tail that puts it in
// the envelope and writes the document. Every outer value shares the inner one, so each builder
// releases its own handle as soon as the next level holds it.
#include "ConferenceServer/Epmp/ZelCsEpmpInternal.h"

#include <cstring>

#include "ConferenceServer/ConnMgr/ZelCsConnMgr.h"
#include "ConferenceServer/ContactMgr/ZelCsContactMgr.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelUtils.h"
#include "Xml/ZelXmlNamespace.h"

namespace {

using zel::csepmp::Allocator;

// Holds 1 right after the first successful initialisation and again just before the last
// uninitialise call; ZelCsEpmpInitialize and ZelCsEpmpUninitialize test for exactly that value to
// decide whether gVersion has to be made or destroyed. ZelCsEpmpSetCompatibilityMode takes a value
// of 0 or less as "not initialised".
ZelInt gInitCount = 0;
ZelInt gLogCategory = 0;
// The version written into every message; read by builders on any thread, changed only by the
// set-up calls (initialisation and the mode switch) before the endpoint client runs.
ZelString gVersion = {};
// The numbers of gVersion, split once so that comparing a peer's version needs no parsing of our
// own. Whoever changes gVersion has to split it again, otherwise the text sent to the peer and the
// check in ZelCsEpmpIsVersionCompatible disagree.
ZelUint gMajor = 0, gMinor = 0, gPatch = 0, gBuild = 0;
// One of the mode numbers in kModes. It has to match the text in gVersion: the Join and ConnCheck
// builders choose their behaviour by this number, while the envelope carries the text.
ZelUint gMode = 0;
// Per thread: a test refusing this thread's allocations must not reach the socket engine's
// thread, which parses the manager's answers meanwhile.
thread_local ZelAllocator *gAllocator = nullptr;

// The modules this layer stands on, each paired with the call that undoes it. A module added here
// is covered by both directions, since initialising and uninitialising run over the same kRun.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
    {ZelCsConnMgrInitialize, ZelCsConnMgrUninitialize},
    {ZelCsContactMgrInitialize, ZelCsContactMgrUninitialize},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

// Has to stay equal to the text of mode 0 in kModes. Initialisation pairs this constant with mode
// 0, whereas a later switch back to mode 0 takes the table's text, so a difference would make the
// version depend on how mode 0 was reached.
constexpr const char *kDefaultVersion = "1.6.2";
// The length of a heartbeat or a response with a result code in the schema's namespace.
constexpr ZelUint kTypicalMessage = 256;

// The version text of each compatibility mode.
struct Mode {
    ZelUint mode;
    const char *version;
};
// The minor part is compared as a number, so its leading zero has no weight: "1.06" splits into 1
// and 6, which matches "1.6.2", while "1.05" splits into 1 and 5 and matches neither. Each text
// must begin with a digit, because the mode switch does not check the result of the split.
constexpr Mode kModes[] = {{0, "1.6.2"}, {204, "1.05"}, {214, "1.06"}};

// Texts of optional arguments in the DEBUG records.
const char *Text(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : "NULL"; }
// Null and empty texts count as the same thing, an argument that was not given. Callers skip the
// setter for it, so the member stays as its construct left it.
bool Given(const ZelString *s) { return s != nullptr && ZelStringLength(s) != 0; }

// The failure texts of one function: its name without the leading "ZelCs", then the step.
void Failed(const char *function, const char *step)
{
    // Adding 5 steps over "ZelCs", so "ZelCsEpmpErrorConstruct" is logged as "EpmpErrorConstruct".
    // Every name passed in must therefore begin with those five characters; a shorter name would
    // be read past its end.
    ZEL_CSEPMP_LOG(ZEL_LOGLEVEL_ERROR, function, "%s failed - %s failed.", function + 5, step);
}
void Missing(const char *function)
{
    // The builders call this before they construct anything, so a null result after this record
    // means that xml is still raw storage. The name is cut in the same way as in Failed.
    ZEL_CSEPMP_LOG(ZEL_LOGLEVEL_ERROR, function, "%s failed - required parameters missing.", function + 5);
}

// A generated value that is destructed at the end of its scope once its construct succeeded.
template <typename T, void (*Destruct)(T *)>
struct Held {
    // Not a usable value until Took has seen a construct succeed. The constructs fill it in place
    // through get(), which is why it is a plain member and not a pointer.
    T value;
    // True exactly while value holds something to destruct. A failed construct leaves it false, so
    // the destruct function never runs on a half-made value.
    bool live = false;
    Held() = default;
    // A copy would carry the same value and the same live flag, and both would destruct it at the
    // end of their scopes. Functions take a Held by reference for this reason.
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { Reset(); }
    T *get() { return &value; }
    // Records the construct's result; false when it failed.
    bool Took(const T *result) { return live = result != nullptr; }
    // Harmless to repeat: the first call clears live, so a later call, or the destructor after an
    // early release, finds nothing to do. The builders use this to let go of an inner value before
    // its scope ends.
    void Reset()
    {
        if (live) Destruct(&value);
        live = false;
    }
};

using HeldMessage = Held<ZelCsEpmpParserMessage, ZelCsEpmpParserMessageDestruct>;
using HeldContent = Held<ZelCsEpmpParserContent, ZelCsEpmpParserContentDestruct>;
using HeldResponse = Held<ZelCsEpmpParserResponse, ZelCsEpmpParserResponseDestruct>;
using HeldResponses = Held<ZelCsEpmpParserResponses, ZelCsEpmpParserResponsesDestruct>;
using HeldNotification = Held<ZelCsEpmpParserNotification, ZelCsEpmpParserNotificationDestruct>;
using HeldNotifications = Held<ZelCsEpmpParserNotifications, ZelCsEpmpParserNotificationsDestruct>;
using HeldStatus = Held<ZelCsEpmpParserEndpointStatusType, ZelCsEpmpParserEndpointStatusTypeDestruct>;

// Steps 3 to 6 of the tails (and of the error builder): the envelope around content, written
// into xml. xml is constructed only here and destructed again when the writing fails.
ZelString *Envelope(const char *function, const char *messageStep, ZelString *xml, ZelUint idNum,
                    const ZelString *senderId, HeldContent &content)
{
    // Fetched once, so the message and the text of xml come from the same allocator. The caller
    // passes xml as unconstructed storage and has to destruct it only when the result is not null.
    ZelAllocator *a = Allocator();
    HeldMessage message;
    // The envelope takes the module's current version, not an argument, so a compatibility mode
    // changes the outer version of every message without the builders taking part. messageStep
    // serves the log alone, because the callers name this one step differently.
    if (!message.Took(ZelCsEpmpParserMessageConstructWithString_(message.get(), &gVersion, senderId, idNum,
                                                                 content.get(), a))) {
        Failed(function, messageStep);
        return nullptr;
    }
    // Releases the caller's handle through the reference, so the caller's own Held is no longer
    // live when it leaves its scope. If the message construct fails above, the handle stays live
    // and the caller's destructor releases it.
    content.Reset();
    if (ZelStringConstructDefault(xml, a) == nullptr) {
        Failed(function, "StringConstructDefault");
        return nullptr;
    }
    // Room for the envelope and a short message at once, so that writing it rarely regrows the
    // text; without it the writer grows the text as it goes.
    ZelStringReserve(xml, kTypicalMessage);
    // From here on a failure has to undo xml as well, for the caller takes null to mean that there
    // is nothing to destruct. The message is released by its Held on either way out.
    if (!ZelCsEpmpParserEpmpMessageElementEncode(message.get(), 0, xml)) {
        ZelStringDestruct(xml);
        Failed(function, "ZelCsEpmpParserEpmpMessageElementEncode");
        return nullptr;
    }
    return xml;
}

// The response tail: responses, content, envelope.
ZelString *ZelCsEpmpResponseConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                      const ZelCsEpmpParserResponse *response)
{
    // Failures in the tail are logged under this name and not under that of the builder that
    // called it. For a failed LeaveConf response the DEBUG record of the builder tells which
    // message it was, and the ERROR record tells the step.
    static constexpr const char *kFunction = "ZelCsEpmpResponseConstruct";
    ZelAllocator *a = Allocator();
    HeldResponses responses;
    if (!responses.Took(ZelCsEpmpParserResponsesConstruct(responses.get(), response, a))) {
        Failed(kFunction, "ZelCsEpmpParserResponsesConstruct");
        return nullptr;
    }
    HeldContent content;
    if (!content.Took(ZelCsEpmpParserContentConstructResponse(content.get(), responses.get(), a))) {
        Failed(kFunction, "ZelCsEpmpParserContentConstructResponse");
        return nullptr;
    }
    responses.Reset();
    return Envelope(kFunction, "ZelCsEpmpParserMessageConstructWithString_", xml, idNum, senderId, content);
}

// The notification tail, alike; its first three step names carry no "ZelCs".
ZelString *ZelCsEpmpNotificationConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                          const ZelCsEpmpParserNotification *notification)
{
    // As in the response tail, the ERROR records carry the tail's own name. The step texts passed
    // to Failed are free text, so their shorter form has no effect on which function is called.
    static constexpr const char *kFunction = "ZelCsEpmpNotificationConstruct";
    ZelAllocator *a = Allocator();
    HeldNotifications notifications;
    if (!notifications.Took(ZelCsEpmpParserNotificationsConstruct(notifications.get(), notification, a))) {
        Failed(kFunction, "EpmpParserNotificationsConstruct");
        return nullptr;
    }
    HeldContent content;
    if (!content.Took(ZelCsEpmpParserContentConstructNotification(content.get(), notifications.get(), a))) {
        Failed(kFunction, "EpmpParserContentConstructNotification");
        return nullptr;
    }
    notifications.Reset();
    return Envelope(kFunction, "EpmpParserMessageConstructWithString_", xml, idNum, senderId, content);
}

// The response choice around one value, then the tail.
template <typename T, void (*Destruct)(T *),
          ZelCsEpmpParserResponse *(*Choose)(ZelCsEpmpParserResponse *, const T *, ZelAllocator *)>
ZelString *Respond(const char *function, const char *chooseStep, ZelString *xml, ZelUint idNum,
                   const ZelString *senderId, Held<T, Destruct> &value)
{
    // Choose wraps the value in its alternative of the response. It is a template argument that
    // the call cannot deduce, so callers spell out the type, the destruct function and the choice
    // function, and the first two must agree with the Held they pass.
    HeldResponse choice;
    if (!choice.Took(Choose(choice.get(), value.get(), Allocator()))) {
        Failed(function, chooseStep);
        return nullptr;
    }
    // The choice shares the value by now, so the caller's handle can go before the envelope is
    // built. The choice itself lives until this function returns, because the tail receives a
    // plain const pointer to it and does not release it.
    value.Reset();
    return ZelCsEpmpResponseConstruct(xml, idNum, senderId, choice.get());
}

// The notification choice around one value, then the tail.
template <typename T, void (*Destruct)(T *),
          ZelCsEpmpParserNotification *(*Choose)(ZelCsEpmpParserNotification *, const T *, ZelAllocator *)>
ZelString *Notify(const char *function, const char *chooseStep, ZelString *xml, ZelUint idNum,
                  const ZelString *senderId, Held<T, Destruct> &value)
{
    // Mirrors Respond with the notification types. On failure the value is still live in the
    // caller's Held and is released when the builder returns.
    HeldNotification choice;
    if (!choice.Took(Choose(choice.get(), value.get(), Allocator()))) {
        Failed(function, chooseStep);
        return nullptr;
    }
    value.Reset();
    return ZelCsEpmpNotificationConstruct(xml, idNum, senderId, choice.get());
}

// The names of a response that holds only a result code.
struct ResultCodeNames {
    // These are log texts only; the functions that really run come from the template arguments.
    // The macro below forms both from the same word, which keeps a logged step from naming a
    // different function than the one that failed.
    const char *function, *label, *construct, *setResultCode, *choose;
};

// One body for all responses that differ only in their generated type. The four functions are
// template arguments, so the compiler checks that each fits T, and a setter of one response cannot
// be paired with the type of another.
template <typename T, T *(*Construct)(T *, ZelAllocator *),
          ZelCsEpmpParserResultCodeType *(*SetResultCode)(T *, ZelCsEpmpParserResultCodeType), void (*Destruct)(T *),
          ZelCsEpmpParserResponse *(*Choose)(ZelCsEpmpParserResponse *, const T *, ZelAllocator *)>
ZelString *ResultCodeResponse(const ResultCodeNames &n, ZelString *xml, ZelUint idNum, const ZelString *senderId,
                              ZelCsEpmpParserResultCodeType resultCode)
{
    if (xml == nullptr || senderId == nullptr) {
        Missing(n.function);
        return nullptr;
    }
    ZEL_CSEPMP_LOG(ZEL_LOGLEVEL_DEBUG, n.function, "Constructing %s Response (idNum:%u, senderId:%s, resultCode:%d).",
                   n.label, idNum, ZelStringCStr(senderId), int(resultCode));
    // Made only after the argument check and the DEBUG record, so those paths have nothing to
    // release. From here every return passes through the destructor of this Held.
    Held<T, Destruct> value;
    if (!value.Took(Construct(value.get(), Allocator()))) {
        Failed(n.function, n.construct);
        return nullptr;
    }
    // A code of 0 is not set at all, and the value goes on as its construct left it. Any other
    // code must be accepted by the setter, otherwise no message is built.
    if (resultCode != 0 && SetResultCode(value.get(), resultCode) == nullptr) {
        Failed(n.function, n.setResultCode);
        return nullptr;
    }
    return Respond<T, Destruct, Choose>(n.function, n.choose, xml, idNum, senderId, value);
}

// Pastes X into each name: StartRing defines ZelCsEpmpStartRingResponseConstruct, which works on
// ZelCsEpmpParserStartRingResp with its Construct, SetResultCode and Destruct functions and wraps
// it with ZelCsEpmpParserResponseConstructStartRing. A name that does not exist fails to compile,
// but the quoted log texts are not checked.
#define ZEL_CSEPMP_RESULT_CODE_RESPONSE(X)                                                                         \
    ZelString *ZelCsEpmp##X##ResponseConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,          \
                                               ZelCsEpmpParserResultCodeType resultCode)                          \
    {                                                                                                             \
        static constexpr ResultCodeNames kNames = {                                                               \
            "ZelCsEpmp" #X "ResponseConstruct", #X, "ZelCsEpmpParser" #X "RespConstruct",                          \
            "ZelCsEpmpParser" #X "RespSetResultCode", "ZelCsEpmpParserResponseConstruct" #X};                      \
        return ResultCodeResponse<ZelCsEpmpParser##X##Resp, ZelCsEpmpParser##X##RespConstruct,                     \
                                  ZelCsEpmpParser##X##RespSetResultCode, ZelCsEpmpParser##X##RespDestruct,         \
                                  ZelCsEpmpParserResponseConstruct##X>(kNames, xml, idNum, senderId, resultCode);  \
    }

// The status of the EndpointStatus response and the EndpointChanged notification.
bool BuildStatus(const char *function, HeldStatus &status, const ZelString *conferenceId, const ZelString *routerId,
                 ZelBool ringing, ZelCsEpmpParserLastRingReasonType lastRing, ZelBool alerting,
                 ZelCsEpmpParserLastAlertReasonType lastAlert)
{
    // The two flags are part of the construct and so are passed every time, even when false. The
    // four members after it are optional and are set one by one.
    if (!status.Took(ZelCsEpmpParserEndpointStatusTypeConstruct(status.get(), ringing, alerting, Allocator()))) {
        Failed(function, "ZelCsEpmpParserEndpointStatusTypeConstruct");
        return false;
    }
    // On a failed setter the status is left live and half filled. It belongs to the caller's Held,
    // and the caller returns null at once, so it is destructed there and not here.
    if (Given(conferenceId) && ZelCsEpmpParserEndpointStatusTypeSetConferenceIdWithString_(status.get(), conferenceId) == nullptr) {
        Failed(function, "ZelCsEpmpParserEndpointStatusTypeSetConferenceIdWithString_");
        return false;
    }
    if (Given(routerId) && ZelCsEpmpParserEndpointStatusTypeSetRouterIdWithString_(status.get(), routerId) == nullptr) {
        Failed(function, "ZelCsEpmpParserEndpointStatusTypeSetRouterIdWithString_");
        return false;
    }
    // A reason of 0 stands for none and is left unset, in the same way as an empty id. The flag
    // and the reason are independent here: a reason can be given while ringing is false.
    if (lastRing != 0 && ZelCsEpmpParserEndpointStatusTypeSetLastRing(status.get(), lastRing) == nullptr) {
        Failed(function, "ZelCsEpmpParserEndpointStatusTypeSetLastRing");
        return false;
    }
    if (lastAlert != 0 && ZelCsEpmpParserEndpointStatusTypeSetLastAlert(status.get(), lastAlert) == nullptr) {
        Failed(function, "ZelCsEpmpParserEndpointStatusTypeSetLastAlert");
        return false;
    }
    return true;
}

// The names of a notification without members.
struct EmptyNames {
    // Log texts like those of ResultCodeNames, without a setter because these notifications have
    // no member to fill.
    const char *function, *label, *construct, *choose;
};

// The whole message differs from its siblings only by its type, so the value is constructed and
// handed on without any setter. The argument check lives here, and the exported functions that use
// it need none of their own.
template <typename T, T *(*Construct)(T *, ZelAllocator *), void (*Destruct)(T *),
          ZelCsEpmpParserNotification *(*Choose)(ZelCsEpmpParserNotification *, const T *, ZelAllocator *)>
ZelString *EmptyNotification(const EmptyNames &n, ZelString *xml, ZelUint idNum, const ZelString *senderId)
{
    if (xml == nullptr || senderId == nullptr) {
        Missing(n.function);
        return nullptr;
    }
    ZEL_CSEPMP_LOG(ZEL_LOGLEVEL_DEBUG, n.function, "Constructing %s Notification (idNum:%u, senderId:%s).", n.label,
                   idNum, ZelStringCStr(senderId));
    Held<T, Destruct> value;
    if (!value.Took(Construct(value.get(), Allocator()))) {
        Failed(n.function, n.construct);
        return nullptr;
    }
    return Notify<T, Destruct, Choose>(n.function, n.choose, xml, idNum, senderId, value);
}

// Declares kNames for the macro below and must stand before it in the same function. It ends
// without a semicolon, which the place of use supplies.
#define ZEL_CSEPMP_EMPTY_NOTIFICATION_NAMES(X)                                                                      \
    static constexpr EmptyNames kNames = {"ZelCsEpmp" #X "NotificationConstruct", #X,                               \
                                          "ZelCsEpmpParser" #X "NotConstruct", "ZelCsEpmpParserNotificationConstruct" #X}
// An expression that refers to kNames, xml, idNum and senderId by name, so the enclosing function
// has to have parameters with exactly these names. Giving the two macros different words would
// compile and log the wrong message name.
#define ZEL_CSEPMP_EMPTY_NOTIFICATION(X)                                                                            \
    EmptyNotification<ZelCsEpmpParser##X##Not, ZelCsEpmpParser##X##NotConstruct, ZelCsEpmpParser##X##NotDestruct,  \
                      ZelCsEpmpParserNotificationConstruct##X>(kNames, xml, idNum, senderId)

// Splits text at its dots into up to four numbers (see ZelCsEpmpParseVersion).
bool SplitVersion(const char *text, ZelUint size, ZelUint *out[4])
{
    // Cleared first, so that components the text does not have read as 0: "1.6.2" leaves the
    // fourth number 0. A null entry marks a number the caller does not want; it is still parsed,
    // to find the next one.
    for (int i = 0; i < 4; ++i)
        if (out[i] != nullptr) *out[i] = 0;
    // The position runs over the whole text and always stops at a dot or at the end. The size
    // bounds every read, so the text needs no terminator.
    ZelUint at = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= size || text[at] == '.') return i != 0; // an empty component ends the parse
        // The leading digits, saturating as a 32-bit unsigned read does.
        ZelUint64 n = 0;
        // Once n has passed the 32-bit range it stops growing while the digits are still consumed.
        // The largest value reached is 4294967295 * 10 + 9, far inside 64 bits, so a component of
        // any length cannot wrap around to a small number.
        for (; at < size && text[at] >= '0' && text[at] <= '9'; ++at)
            if (n <= 0xFFFFFFFFu) n = n * 10 + ZelUint64(text[at] - '0');
        // "4294967295" is kept as it is and "4294967296" becomes 4294967295 too. A component
        // without leading digits gives 0, so "x.5" is accepted as 0 and 5.
        if (out[i] != nullptr) *out[i] = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : ZelUint(n);
        // The rest of the component is skipped; the next starts after its dot.
        while (at < size && text[at] != '.') ++at;
        // The text ended within this component, which is a success however few there were: "7"
        // gives 7, 0, 0, 0. Only a text whose first component is empty, such as "" or ".5", is
        // refused; a fifth component is ignored.
        if (at >= size) return true;
        ++at;
    }
    return true;
}

} // namespace

ZelAllocator *zel::csepmp::Allocator()
{
    // Read anew by each call, so a builder always sees the allocator of the thread it runs on. A
    // thread that never set one gets the default.
    ZelAllocator *a = gAllocator;
    return a != nullptr ? a : ZelAllocatorGetDefault();
}

extern "C" {

// Affects the calling thread alone, and null brings back the default. Only the pointer is stored,
// so the allocator has to outlive its use by this thread, including the xml texts constructed with
// it.
void ZelCsEpmpSetAllocator_(ZelAllocator *allocator) { gAllocator = allocator; }

ZelBool ZelCsEpmpInitialize(void)
{
    // When the table fails, nothing of this module has been touched yet, so there is nothing to
    // undo here.
    if (!ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount)) return false;
    // A nested initialisation stops here and keeps the version and the mode as they are. Going on
    // would construct gVersion over a live string and put a chosen compatibility mode back to 0.
    if (gInitCount != 1) return true;
    gLogCategory = ZelLogRegisterCategory("ZelCsEpmp", "Conference Server EPMP");
    ZelUint *numbers[4] = {&gMajor, &gMinor, &gPatch, &gBuild};
    // Uses the default allocator and not Allocator(), because this string is shared by all threads
    // and outlives the call, while the override belongs to the calling thread only.
    if (ZelStringConstructCStr(&gVersion, kDefaultVersion, ZelAllocatorGetDefault()) == nullptr ||
        !SplitVersion(ZelStringCStr(&gVersion), ZelStringLength(&gVersion), numbers)) {
        ZelStringDestruct(&gVersion);
        gVersion = ZelString{};
        // Gives back the count taken by the table call above. Otherwise the next attempt would
        // look nested and report success without a version.
        ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
        return false;
    }
    // Follows the version set above, so a module that was shut down in a compatibility mode starts
    // again in the normal one.
    gMode = 0;
    return true;
}

void ZelCsEpmpUninitialize(void)
{
    // Tested before the table call, which changes the count. The string is also released here
    // while the modules beneath are still up, since its memory comes from them.
    if (gInitCount == 1) {
        ZelStringDestruct(&gVersion);
        gVersion = ZelString{}; // reads as the empty text until the next initialisation
    }
    ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

ZelInt ZelCsEpmpGetLogCategory(void) { return gLogCategory; }

// Hands out the module's own string, not a copy. The pointer stays the same over a mode switch but
// its text changes, so a caller that needs the old text has to copy it, and nobody may destruct
// it.
const ZelString *ZelCsEpmpGetVersionStr(void) { return &gVersion; }

// Any of the four outputs may be null. On a false result the given ones have still been written,
// so callers never see stale numbers, though a version of all zeros can only be told from a
// failure by the result.
ZelBool ZelCsEpmpParseVersion(const ZelString *version, ZelUint *major, ZelUint *minor, ZelUint *patch, ZelUint *build)
{
    ZelUint *numbers[4] = {major, minor, patch, build};
    if (version == nullptr) {
        for (ZelUint *n : numbers)
            if (n != nullptr) *n = 0;
        return false;
    }
    return SplitVersion(ZelStringCStr(version), ZelStringLength(version), numbers);
}

ZelBool ZelCsEpmpIsVersionCompatible(const ZelString *version)
{
    // The last two numbers are not asked for, since they do not affect compatibility: with the
    // module at "1.6.2", both "1.6" and "1.6.9" pass and "1.7.2" does not. In mode 204 the
    // module's minor number is 5, so "1.05" passes and "1.6.2" fails.
    ZelUint major = 0, minor = 0;
    if (!ZelCsEpmpParseVersion(version, &major, &minor, nullptr, nullptr)) return false;
    return major == gMajor && minor == gMinor;
}

ZelBool ZelCsEpmpSetCompatibilityMode(ZelUint mode)
{
    // Comes before the check of the initialisation, so asking for the mode already set succeeds
    // even when the module is not up, and it writes no log record.
    if (mode == gMode) return true;
    const Mode *chosen = nullptr;
    for (const Mode &m : kModes)
        if (m.mode == mode) chosen = &m;
    // Without an initialised module there is no version string to change.
    if (chosen == nullptr || gInitCount <= 0) return false;
    // The one step that can fail goes first. If the text cannot be assigned, the numbers and the
    // mode have not been touched and the old mode goes on in full.
    if (ZelStringAssignCStr(&gVersion, chosen->version) == nullptr) return false;
    ZelUint *numbers[4] = {&gMajor, &gMinor, &gPatch, &gBuild};
    SplitVersion(ZelStringCStr(&gVersion), ZelStringLength(&gVersion), numbers);
    gMode = mode;
    ZEL_CSEPMP_LOG(ZEL_LOGLEVEL_WARNING, "ZelCsEpmpSetCompatibilityMode", "EPMP compatibility mode set to %u.", mode);
    return true;
}

ZelUint ZelCsEpmpGetCompatibilityMode(void) { return gMode; }

ZelString *ZelCsEpmpConnectResponseConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId, ZelBool connectOk)
{
    static constexpr const char *kFunction = "ZelCsEpmpConnectResponseConstruct";
    if (xml == nullptr || senderId == nullptr) {
        Missing(kFunction);
        return nullptr;
    }
    ZEL_CSEPMP_LOG(ZEL_LOGLEVEL_DEBUG, kFunction, "Constructing Connect Response (idNum:%u, senderId:%s, connectOk:%s).",
                   idNum, ZelStringCStr(senderId), connectOk == 1 ? "TRUE" : "FALSE");
    // The answer itself is the required member, so it goes into the construct; a refused
    // connection (connectOk false) is a normal message here and not a failure of the builder.
    Held<ZelCsEpmpParserConnectResp, ZelCsEpmpParserConnectRespDestruct> value;
    if (!value.Took(ZelCsEpmpParserConnectRespConstruct(value.get(), connectOk, Allocator()))) {
        Failed(kFunction, "ZelCsEpmpParserConnectRespConstruct");
        return nullptr;
    }
    return Respond<ZelCsEpmpParserConnectResp, ZelCsEpmpParserConnectRespDestruct, ZelCsEpmpParserResponseConstructConnect>(
        kFunction, "ZelCsEpmpParserResponseConstructConnect", xml, idNum, senderId, value);
}

// Each line defines one exported function. Only responses whose sole member is an optional result
// code fit this form; one with more members, such as AppMsg, needs a builder of its own.
ZEL_CSEPMP_RESULT_CODE_RESPONSE(StartUpdates)
ZEL_CSEPMP_RESULT_CODE_RESPONSE(JoinConf)
ZEL_CSEPMP_RESULT_CODE_RESPONSE(LeaveConf)
ZEL_CSEPMP_RESULT_CODE_RESPONSE(StartRing)
ZEL_CSEPMP_RESULT_CODE_RESPONSE(StopRing)
ZEL_CSEPMP_RESULT_CODE_RESPONSE(StartAlert)
ZEL_CSEPMP_RESULT_CODE_RESPONSE(StopAlert)
ZEL_CSEPMP_RESULT_CODE_RESPONSE(Reset)

ZelString *ZelCsEpmpEndpointStatusResponseConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                                    const ZelString *conferenceId, const ZelString *routerId,
                                                    ZelBool ringing, ZelCsEpmpParserLastRingReasonType lastRing,
                                                    ZelBool alerting, ZelCsEpmpParserLastAlertReasonType lastAlert)
{
    static constexpr const char *kFunction = "ZelCsEpmpEndpointStatusResponseConstruct";
    if (xml == nullptr || senderId == nullptr) {
        Missing(kFunction);
        return nullptr;
    }
    ZEL_CSEPMP_LOG(ZEL_LOGLEVEL_DEBUG, kFunction,
                   "Constructing EndpointStatus Response (idNum:%u, senderId:%s, conferenceId:%s, routerId:%s, "
                   "ringing:%d, lastRing:%d, alerting:%d, lastAlert:%d).",
                   idNum, ZelStringCStr(senderId), Text(conferenceId), Text(routerId), ringing ? 1 : 0, int(lastRing),
                   alerting ? 1 : 0, int(lastAlert));
    HeldStatus status;
    // BuildStatus has already logged the step that failed, under this function's name, so nothing
    // is added here. The partly built status is released by its Held.
    if (!BuildStatus(kFunction, status, conferenceId, routerId, ringing, lastRing, alerting, lastAlert)) return nullptr;
    Held<ZelCsEpmpParserEndpointStatusResp, ZelCsEpmpParserEndpointStatusRespDestruct> value;
    if (!value.Took(ZelCsEpmpParserEndpointStatusRespConstruct(value.get(), status.get(), Allocator()))) {
        Failed(kFunction, "ZelCsEpmpParserEndpointStatusRespConstruct");
        return nullptr;
    }
    // The response value shares the status now. Respond will release that value in turn, so by the
    // time the document is written only the outermost levels hold the data.
    status.Reset();
    return Respond<ZelCsEpmpParserEndpointStatusResp, ZelCsEpmpParserEndpointStatusRespDestruct,
                   ZelCsEpmpParserResponseConstructEndpointStatus>(
        kFunction, "ZelCsEpmpParserResponseConstructEndpointStatus", xml, idNum, senderId, value);
}

ZelString *ZelCsEpmpAppMsgResponseConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                            ZelCsEpmpParserResultCodeType resultCode, const ZelDataBuffer *resultData)
{
    static constexpr const char *kFunction = "ZelCsEpmpAppMsgResponseConstruct";
    if (xml == nullptr || senderId == nullptr) {
        Missing(kFunction);
        return nullptr;
    }
    // The record says "Yes" for any buffer that is passed, also for an empty one, which is then
    // left out of the message below.
    ZEL_CSEPMP_LOG(ZEL_LOGLEVEL_DEBUG, kFunction, "Constructing AppMsg Response (idNum:%u, senderId:%s, resultCode:%d, msg:%s).",
                   idNum, ZelStringCStr(senderId), int(resultCode), resultData != nullptr ? "Yes" : "No");
    Held<ZelCsEpmpParserAppMsgResp, ZelCsEpmpParserAppMsgRespDestruct> value;
    if (!value.Took(ZelCsEpmpParserAppMsgRespConstruct(value.get(), Allocator()))) {
        Failed(kFunction, "ZelCsEpmpParserAppMsgRespConstruct");
        return nullptr;
    }
    if (resultCode != 0 && ZelCsEpmpParserAppMsgRespSetResultCode(value.get(), resultCode) == nullptr) {
        Failed(kFunction, "ZelCsEpmpParserAppMsgRespSetResultCode");
        return nullptr;
    }
    // The length is read only after the null test. A buffer of length 0 is treated like no buffer,
    // so the member is not set with empty data.
    if (resultData != nullptr && ZelDataBufferGetLength(resultData) != 0 &&
        ZelCsEpmpParserAppMsgRespSetResultData(value.get(), resultData) == nullptr) {
        Failed(kFunction, "ZelCsEpmpParserAppMsgRespSetResultData");
        return nullptr;
    }
    return Respond<ZelCsEpmpParserAppMsgResp, ZelCsEpmpParserAppMsgRespDestruct, ZelCsEpmpParserResponseConstructAppMsg>(
        kFunction, "ZelCsEpmpParserResponseConstructAppMsg", xml, idNum, senderId, value);
}

ZelString *ZelCsEpmpJoinNotificationConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                              const ZelString *sysVersion, const ZelString *localAddress,
                                              const ZelString *sessionId, const ZelString *endpointName,
                                              const ZelString *locationTag, const ZelString *externalAddress,
                                              ZelUint heartbeatTimeout)
{
    static constexpr const char *kFunction = "ZelCsEpmpJoinNotificationConstruct";
    // The compatibility modes speak the module's own version and know neither the external
    // address nor the heartbeat time-out.
    const bool normal = gMode == 0;
    // Decided before the argument check, since sysVersion is required only in mode 0. In the other
    // modes it may be null, and whatever it holds is ignored.
    const ZelString *version = normal ? sysVersion : &gVersion;
    if (!normal) {
        externalAddress = nullptr;
        heartbeatTimeout = 0;
    }
    // The manager does not accept a heartbeat time-out below 20 s.
    if (heartbeatTimeout != 0 && heartbeatTimeout < 20) heartbeatTimeout = 20;
    if (xml == nullptr || senderId == nullptr || version == nullptr) {
        Missing(kFunction);
        return nullptr;
    }
    // Hashing costs work that only the record needs, so the level is tested first and the hash is
    // made only when the record will be written.
    if (ZelLogQuickTest_(ZEL_LOGLEVEL_DEBUG, gLogCategory)) {
        // The session id admits the endpoint to the manager: the log shows its keyed hash.
        ZelString hashed;
        ZelStringConstructDefault(&hashed, ZelAllocatorGetDefault());
        const char *session = "NULL";
        // Three cases can be told apart in the log: "NULL" for no session id, an empty text when
        // the hash could not be made, and the hash otherwise. The id itself is never used as a
        // fallback.
        if (sessionId != nullptr) session = ZelLogHashString(sessionId, &hashed) != nullptr ? ZelStringCStr(&hashed) : "";
        ZEL_CSEPMP_LOG(ZEL_LOGLEVEL_DEBUG, kFunction,
                       "Constructing Join Notification (idNum:%u, senderId:%s, sysVersion:%s, localAddress:%s, "
                       "sessionId:%s, endpointName:%s, locationTag:%s, externalAddress:%s, heartbeatTimeout:%u).",
                       idNum, ZelStringCStr(senderId), ZelStringCStr(version), Text(localAddress), session,
                       Text(endpointName), Text(locationTag), Text(externalAddress), heartbeatTimeout);
        // Must come after the record, because session may point into this string.
        ZelStringDestruct(&hashed);
    }
    Held<ZelCsEpmpParserJoinNot, ZelCsEpmpParserJoinNotDestruct> value;
    if (!value.Took(ZelCsEpmpParserJoinNotConstructWithString_(value.get(), version, Allocator()))) {
        Failed(kFunction, "ZelCsEpmpParserJoinNotConstructWithString_");
        return nullptr;
    }
    // One optional text, the setter that stores it and the setter's name for the log. The five
    // optional members are handled alike by the loop below, so a new one needs only a row.
    struct Member {
        const ZelString *text;
        ZelString *(*set)(ZelCsEpmpParserJoinNot *, const ZelString *);
        const char *step;
    };
    const Member members[] = {
        {localAddress, ZelCsEpmpParserJoinNotSetLocalAddressWithString_, "ZelCsEpmpParserJoinNotSetLocalAddressWithString_"},
        {sessionId, ZelCsEpmpParserJoinNotSetSessionIdWithString_, "ZelCsEpmpParserJoinNotSetSessionIdWithString_"},
        {endpointName, ZelCsEpmpParserJoinNotSetEndpointNameWithString_, "ZelCsEpmpParserJoinNotSetEndpointNameWithString_"},
        {locationTag, ZelCsEpmpParserJoinNotSetLocationTagWithString_, "ZelCsEpmpParserJoinNotSetLocationTagWithString_"},
        {externalAddress, ZelCsEpmpParserJoinNotSetExternalAddressWithString_,
         "ZelCsEpmpParserJoinNotSetExternalAddressWithString_"},
    };
    // Texts that are null or empty are skipped, which is also how the external address disappears
    // in the compatibility modes: it was set to null above. The first setter that fails ends the
    // build.
    for (const Member &m : members) {
        if (Given(m.text) && m.set(value.get(), m.text) == nullptr) {
            Failed(kFunction, m.step);
            return nullptr;
        }
    }
    if (heartbeatTimeout != 0 && ZelCsEpmpParserJoinNotSetHeartbeatTimeout(value.get(), heartbeatTimeout) == nullptr) {
        Failed(kFunction, "ZelCsEpmpParserJoinNotSetHeartbeatTimeout");
        return nullptr;
    }
    return Notify<ZelCsEpmpParserJoinNot, ZelCsEpmpParserJoinNotDestruct, ZelCsEpmpParserNotificationConstructJoin>(
        kFunction, "ZelCsEpmpParserNotificationConstructJoin", xml, idNum, senderId, value);
}

ZelString *ZelCsEpmpExitNotificationConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId)
{
    // The names are declared first because the expression in the next line refers to them. Null
    // arguments are caught inside EmptyNotification.
    ZEL_CSEPMP_EMPTY_NOTIFICATION_NAMES(Exit);
    return ZEL_CSEPMP_EMPTY_NOTIFICATION(Exit);
}

ZelString *ZelCsEpmpHeartbeatNotificationConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId)
{
    ZEL_CSEPMP_EMPTY_NOTIFICATION_NAMES(Heartbeat);
    return ZEL_CSEPMP_EMPTY_NOTIFICATION(Heartbeat);
}

ZelString *ZelCsEpmpConnCheckNotificationConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId)
{
    // Managers of protocol 1.05 know no connection check.
    if (gMode == 204) return nullptr;
    ZEL_CSEPMP_EMPTY_NOTIFICATION_NAMES(ConnCheck);
    return ZEL_CSEPMP_EMPTY_NOTIFICATION(ConnCheck);
}

ZelString *ZelCsEpmpEndpointChangedNotificationConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                                         const ZelString *conferenceId, const ZelString *routerId,
                                                         ZelBool ringing, ZelCsEpmpParserLastRingReasonType lastRing,
                                                         ZelBool alerting, ZelCsEpmpParserLastAlertReasonType lastAlert)
{
    static constexpr const char *kFunction = "ZelCsEpmpEndpointChangedNotificationConstruct";
    if (xml == nullptr || senderId == nullptr) {
        Missing(kFunction);
        return nullptr;
    }
    ZEL_CSEPMP_LOG(ZEL_LOGLEVEL_DEBUG, kFunction,
                   "Constructing EndpointChanged Notification (idNum:%u, senderId:%s, conferenceId:%s, routerId:%s, "
                   "ringing:%d, lastRing:%d, alerting:%d, lastAlert:%d).",
                   idNum, ZelStringCStr(senderId), Text(conferenceId), Text(routerId), ringing ? 1 : 0, int(lastRing),
                   alerting ? 1 : 0, int(lastAlert));
    // The same status as in the EndpointStatus response, built by the same helper, so both
    // messages follow one set of rules for what is left out. Only the wrapper around it and the
    // tail differ.
    HeldStatus status;
    if (!BuildStatus(kFunction, status, conferenceId, routerId, ringing, lastRing, alerting, lastAlert)) return nullptr;
    Held<ZelCsEpmpParserEndpointChangedNot, ZelCsEpmpParserEndpointChangedNotDestruct> value;
    if (!value.Took(ZelCsEpmpParserEndpointChangedNotConstruct(value.get(), status.get(), Allocator()))) {
        Failed(kFunction, "ZelCsEpmpParserEndpointChangedNotConstruct");
        return nullptr;
    }
    status.Reset();
    return Notify<ZelCsEpmpParserEndpointChangedNot, ZelCsEpmpParserEndpointChangedNotDestruct,
                  ZelCsEpmpParserNotificationConstructEndpointChanged>(
        kFunction, "ZelCsEpmpParserNotificationConstructEndpointChanged", xml, idNum, senderId, value);
}

ZelString *ZelCsEpmpAppEventNotificationConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                                  const ZelDataBuffer *eventData)
{
    static constexpr const char *kFunction = "ZelCsEpmpAppEventNotificationConstruct";
    // The event data is required, unlike the result data of an AppMsg response. Only null is
    // refused; an empty buffer goes on to the construct.
    if (xml == nullptr || senderId == nullptr || eventData == nullptr) {
        Missing(kFunction);
        return nullptr;
    }
    ZEL_CSEPMP_LOG(ZEL_LOGLEVEL_DEBUG, kFunction, "Constructing AppEvent Notification (idNum:%u, senderId:%s).", idNum,
                   ZelStringCStr(senderId));
    Held<ZelCsEpmpParserAppEventNot, ZelCsEpmpParserAppEventNotDestruct> value;
    if (!value.Took(ZelCsEpmpParserAppEventNotConstruct(value.get(), eventData, Allocator()))) {
        Failed(kFunction, "ZelCsEpmpParserAppEventNotConstruct");
        return nullptr;
    }
    return Notify<ZelCsEpmpParserAppEventNot, ZelCsEpmpParserAppEventNotDestruct, ZelCsEpmpParserNotificationConstructAppEvent>(
        kFunction, "ZelCsEpmpParserNotificationConstructAppEvent", xml, idNum, senderId, value);
}

ZelString *ZelCsEpmpErrorConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                   ZelCsEpmpParserMessageErrorType errVal)
{
    static constexpr const char *kFunction = "ZelCsEpmpErrorConstruct";
    if (xml == nullptr || senderId == nullptr) {
        Missing(kFunction);
        return nullptr;
    }
    ZEL_CSEPMP_LOG(ZEL_LOGLEVEL_DEBUG, kFunction, "Constructing Error Message (idNum:%u, senderId:%s, errVal:%d).", idNum,
                   ZelStringCStr(senderId), int(errVal));
    // An error is an alternative of the content itself, not a response or a notification. The
    // builder therefore starts at this level and passes straight to Envelope, and its failures are
    // logged under its own name up to the last step.
    HeldContent content;
    if (!content.Took(ZelCsEpmpParserContentConstructMessageError(content.get(), errVal, Allocator()))) {
        Failed(kFunction, "EpmpParserContentConstructMessageError");
        return nullptr;
    }
    return Envelope(kFunction, "EpmpParserMessageConstructWithString_", xml, idNum, senderId, content);
}

} // extern "C"
