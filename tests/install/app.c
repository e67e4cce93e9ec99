/* A first program against the installed library, in C11: strings, a URI, JSON and host-meta
   (read, and built and written), data buffers, shared and weak references, a log line through a
   listener with a filter, the operating-system layer's initialise and uninitialise calls, and
   the library's own: initialise, its version texts, its experimental options and network
   interface objects, an endpoint's log listener read through the log record's calls, the
   contact's calls, uninitialise. Some calls come before the initialisation, as a program's
   first lines may. Everything it prints is compared with expected.txt. */
#include <stdio.h>
#include <string.h>

#include "Os/ZelDataBuffer.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Os/ZelSharedPtr.h"
#include "TesmoClient/TesmoContact.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoEndpointSettings.h"
#include "TesmoClient/TesmoLogRecord.h"
#include "TesmoClient/TesmoNetworkInterface.h"
#include "Utils/ZelString.h"
#include "Utils/ZelUri.h"
#include "Web/ZelHostMeta.h"
#include "Web/ZelJson.h"

/* Functions that take the allocator each exercise one area of the library, print what they observe
   and return 0, or nonzero when a checked call fails. main runs Strings and Json once before
   ZelOsInitialize and again after it, so their lines appear twice in the output. The second round
   is one || chain that ends at the first failure, with ZelOsUninitialize still called afterwards.
   Library comes last and brings the library up and down by its own calls. The exit code, 2 to 5,
   tells which stage failed. */
static const char kHostMeta[] =
    "<?xml version='1.0' encoding='UTF-8'?>"
    "<XRD xmlns='http://docs.oasis-open.org/ns/xri/xrd-1.0'>"
    "<Link rel='lrdd' href='https://example.com/lrdd?uri={uri}'/>"
    "<Link rel='conference' href='https://conf.example.com/'/>"
    "</XRD>";

/* The listener's data is the address of Log's local counter, so the listener has to be removed
   before Log returns. A record that the filter drops does not get here and is not counted. */
static void PrintRecord(ZelLogListener *listener, const ZelLogRecord *record)
{
    int *count = (int *)listener->data;
    ++*count;
    printf("log %s %s %s\n", ZelLogLevelGetName(record->level), ZelLogCategoryGetName(record->category),
           record->message);
}

/* Traced: "tesmo" grows to "tesmo-0.1", then to "[tesmo-0.1]", which has 11 characters with the
   dash at index 6. */
static int Strings(ZelAllocator *a)
{
    ZelString s;
    if (ZelStringConstructCStr(&s, "tesmo", a) == NULL) return 1;
    if (ZelStringAppendFormatted(&s, "-%d.%d", 0, 1) == NULL) return 1;
    ZelStringInsertChar(&s, 0, '[');
    ZelStringAppendChar(&s, ']');
    printf("string %s %u %u\n", ZelStringCStr(&s), ZelStringLength(&s), ZelStringFindChar(&s, 0, '-'));
    ZelStringDestruct(&s);
    /* The variable may be constructed again because the destruct above ended the first string. The
       quotes in the print make an empty text visible in the output. */
    ZelStringConstructDefault(&s, a);
    printf("empty '%s' %u\n", ZelStringCStr(&s), ZelStringLength(&s));
    ZelStringDestruct(&s);
    return 0;
}

static int Uri(ZelAllocator *a)
{
    ZelUri uri;
    if (ZelUriConstructFromString(&uri, "https://alice@example.com:8443/rooms/r%20one;x=1?token=abc#top", a) == NULL)
        return 1;
    printf("uri %s %s %s %u %s\n", ZelStringCStr(&uri.scheme), ZelStringCStr(&uri.user), ZelStringCStr(&uri.host),
           uri.port, ZelStringCStr(ZelUriGetHostPort(&uri)));
    /* The quotes around a segment show blanks or an empty segment, which would otherwise be lost
       in the output. */
    for (ZelSizeT i = 0; i < ZelUriGetNumPathSegments(&uri); ++i) printf("segment '%s'\n", ZelUriGetPathSegmentCStr(&uri, i));
    /* Segments count from 0, so index 1 is the second one, the segment that carries ";x=1" in the
       text above. */
    printf("param x=%s query token=%s fragment %s\n", ZelStringCStr(ZelUriGetPathSegmentParam(&uri, 1, "x")),
           ZelUriGetQueryParamCStr(&uri, "token"), ZelStringCStr(&uri.fragment));
    ZelUriDestruct(&uri);
    return 0;
}

static int Json(ZelAllocator *a)
{
    ZelJson json;
    if (ZelJsonConstruct(&json, "{\"name\": \"room\", \"size\": 12, \"tags\": [\"a\", \"b\"], \"open\": true}", a) == NULL)
        return 1;
    /* The member is borrowed: it is not destructed here, and its last use comes before the object
       is changed below. */
    const ZelJson *tags = ZelJsonObjectGetMember(&json, "tags");
    printf("json %s %g %u %s\n", ZelStringCStr(ZelJsonGetString(ZelJsonObjectGetMember(&json, "name"))),
           ZelJsonGetNumber(ZelJsonObjectGetMember(&json, "size")), (unsigned)ZelJsonArrayGetSize(tags),
           ZelStringCStr(ZelJsonGetString(ZelJsonArrayAt(tags, 1))));
    /* The object already holds "size" as 12, so the later print of size shows what a lookup gives
       after a second add under the same name. */
    ZelJsonObjectAddInt64(&json, "size", -3);
    ZelJson small;
    ZelJsonConstructObject(&small, a);
    /* The value ends in a line feed, which JSON does not allow raw inside a string, so the
       serialised text shows how the writer escapes it. */
    ZelJsonObjectAddString(&small, "k", "v\n");
    ZelString out;
    ZelStringConstructDefault(&out, a);
    ZelJsonSerialize(&small, &out);
    printf("json %s %g\n", ZelStringCStr(&out), ZelJsonGetNumber(ZelJsonObjectGetMember(&json, "size")));
    ZelStringDestruct(&out);
    ZelJsonDestruct(&small);
    ZelJsonDestruct(&json);
    /* The text lacks its closing bracket. json was destructed just before, so it is free for this
       attempt, and nothing is destructed after a refusal. */
    printf("json bad %s\n", ZelJsonConstruct(&json, "[1, 2", a) == NULL ? "refused" : "accepted");
    return 0;
}

static int HostMeta(ZelAllocator *a)
{
    ZelHostMetaXrdType *xrd = ZelHostMetaXrdCreateFromXml(kHostMeta, 0, a);
    if (xrd == NULL) return 1;
    /* content, links and attrs all point into the tree that xrd owns. They are not released one by
       one, and they must not be used after ZelHostMetaXrdDestroy. */
    const ZelHostMetaXrdTypeS0 *content = &ZelHostMetaXrdTypeGetImpl_(xrd)->content;
    const ZelVector_ZelHostMetaLinkType *links = &ZelHostMetaXrdTypeS0GetImpl_(content)->Link;
    for (ZelSizeT i = 0; i < ZelVector_ZelHostMetaLinkTypeSize(links); ++i) {
        const ZelHostMetaLinkType *link = ZelVector_ZelHostMetaLinkTypeAt(links, i);
        const ZelHostMetaLinkTypeAttrsImpl *attrs = ZelHostMetaLinkTypeAttrsGetImpl_(&ZelHostMetaLinkTypeGetImpl_(link)->attributes);
        printf("link %s %s\n", ZelStringCStr(&attrs->rel), ZelStringCStr(&attrs->href));
    }
    ZelHostMetaXrdDestroy(xrd);
    /* This is well-formed XML whose root is not an XRD, so it tests the check of the root element
       and not the XML syntax. */
    printf("host-meta bad %s\n", ZelHostMetaXrdCreateFromXml("<nope/>", 0, a) == NULL ? "refused" : "accepted");
    return 0;
}

/* Builds an XRD of one link through the generated setters and writes it. */
static int HostMetaWrite(ZelAllocator *a)
{
    /* Results are gathered with |= so that a failed setter does not skip the destructs at the end.
       The function then returns 1 if any step failed. */
    int failed = 0;
    ZelHostMetaLinkTypeAttrs attrs;
    ZelHostMetaLinkType link;
    ZelVector_ZelHostMetaLinkType links;
    ZelHostMetaXrdTypeS0 content;
    ZelHostMetaXrdType xrd;
    ZelString out;
    if (ZelHostMetaLinkTypeAttrsConstructDefault(&attrs, a) == NULL) return 1;
    ZelHostMetaLinkTypeConstructDefault(&link, a);
    ZelVector_ZelHostMetaLinkTypeConstruct(&links, a);
    ZelHostMetaXrdTypeS0ConstructDefault(&content, a);
    ZelHostMetaXrdTypeConstructDefault(&xrd, a);
    ZelStringConstructDefault(&out, a);
    failed |= !ZelHostMetaLinkTypeAttrsSetRelCStr(&attrs, "lrdd");
    /* The address holds a bare ampersand. XML demands that it be written as an entity in an
       attribute, so the printed document shows whether the writer escapes it. */
    failed |= !ZelHostMetaLinkTypeAttrsSetHrefCStr(&attrs, "https://example.com/a&b");
    /* The parts are filled from the inside out, attributes, link, vector, content, XRD, so that
       each one is complete when it is handed to the next. */
    failed |= !ZelHostMetaLinkTypeSetAttributes(&link, &attrs);
    failed |= !ZelVector_ZelHostMetaLinkTypePushBack(&links, &link);
    failed |= !ZelHostMetaXrdTypeS0SetLink(&content, &links);
    failed |= !ZelHostMetaXrdTypeSetContent(&xrd, &content);
    failed |= !ZelHostMetaXrdEncodeRoot(&xrd, 0, &out);
    printf("host-meta written %s rel %d\n", ZelStringCStr(&out), ZelHostMetaLinkTypeAttrsHasRel(&attrs));
    /* The destructs run in the reverse order of the constructs. */
    ZelStringDestruct(&out);
    ZelHostMetaXrdTypeDestruct(&xrd);
    ZelHostMetaXrdTypeS0Destruct(&content);
    ZelVector_ZelHostMetaLinkTypeDestruct(&links);
    ZelHostMetaLinkTypeDestruct(&link);
    ZelHostMetaLinkTypeAttrsDestruct(&attrs);
    return failed;
}

/* A buffer written bit by bit, a copy sharing its storage, and a view past its first byte. */
static int DataBuffer(ZelAllocator *a)
{
    ZelDataBuffer b, copy, view;
    if (ZelDataBufferConstruct(&b, 16, a) == NULL) return 1;
    /* The 3 and 13 bits make two whole bytes, and the 64 bits add eight more, 10 bytes in all. The
       first byte mixes both writes: three bits of the first and five of the second. */
    ZelDataBufferWriteBits8(&b, 0x5, 3);
    ZelDataBufferWriteBits16(&b, 0x1FF, 13);
    ZelDataBufferWriteBits64(&b, 0x0102030405060708ull, 64);
    ZelDataBufferConstructCopy(&copy, &b);
    /* The view starts at byte 1, so it covers 9 of the 10 bytes. */
    ZelDataBufferConstructView(&view, &b, 1);
    printf("buffer %u %02x %02x exclusive %d equal %d view %u %02x\n", ZelDataBufferGetLength(&b),
           ZelDataBufferGetDataConst(&b)[0], ZelDataBufferGetDataConst(&b)[1], ZelDataBufferIsExclusive(&b),
           ZelDataBufferEqual(&b, &copy), ZelDataBufferGetLength(&view), ZelDataBufferPeekBits8(&view, 8));
    /* This parts copy from the shared storage, but b still shares it with view. */
    if (!ZelDataBufferMakeExclusive(&copy)) return 1;
    /* The view has to go before the next print, or b would still count as shared there. */
    ZelDataBufferDestruct(&view);
    printf("buffer exclusive %d %d\n", ZelDataBufferIsExclusive(&b), ZelDataBufferIsExclusive(&copy));
    ZelDataBufferDestruct(&copy);
    ZelDataBufferDestruct(&b);
    ZelDataBufferConstruct(&b, 0, a);
    printf("buffer empty %u %u\n", ZelDataBufferGetLength(&b), ZelDataBufferGetCapacity(&b));
    ZelDataBufferDestruct(&b);
    return 0;
}

/* A weak reference of the program's own type follows the object's life. */
typedef struct AppObject {
    int value;
} AppObject;
/* Generates the ZelWeakPtr_AppObject type and the functions with that prefix which WeakReference
   calls, so it must follow the typedef. */
ZEL_WEAK_PTR_DEFINE(AppObject)

static void DeleteObject(void *object, ZelAllocator *allocator)
{
    /* The value is read before the memory goes back. The printed line also fixes in the output the
       moment at which the last strong reference went. */
    printf("deleted %d\n", ((AppObject *)object)->value);
    ZelAllocatorDeallocate(allocator, object, sizeof(AppObject));
}

static int WeakReference(ZelAllocator *a)
{
    AppObject *object = (AppObject *)ZelAllocatorAllocate(a, sizeof(AppObject));
    if (object == NULL) return 1;
    object->value = 42;
    ZelSharedPtr strong, locked;
    if (ZelSharedPtrConstruct(&strong, object, a, DeleteObject) == NULL) return 1;
    ZelWeakPtr_AppObject weak, other;
    ZelWeakPtr_AppObjectConstruct(&weak, &strong);
    ZelWeakPtr_AppObjectConstructCopy(&other, &weak);
    /* A successful lock is a second strong reference, so the use count printed next is 2, and
       locked needs its own destruct. */
    if (ZelWeakPtr_AppObjectLock(&weak, &locked) == NULL) return 1;
    printf("weak %d uses %d expired %d\n", ((AppObject *)ZelSharedPtrGet(&locked))->value,
           ZelSharedPtrGetUseCount(&strong), ZelWeakPtr_AppObjectExpired(&weak));
    ZelSharedPtrDestruct(&locked);
    /* locked is already gone, so this drops the last strong reference. DeleteObject runs here, and
       "deleted 42" is printed before the "weak expired" line. */
    ZelSharedPtrReset(&strong);
    /* C leaves the order of the two calls open, which does not matter because the object is
       already gone for both. The failed lock yields no reference, so locked is not destructed
       again. */
    printf("weak expired %d %s\n", ZelWeakPtr_AppObjectExpired(&other),
           ZelWeakPtr_AppObjectLock(&other, &locked) == NULL ? "gone" : "alive");
    /* Assigning from an expired reference has to work too, without an object behind either side. */
    ZelWeakPtr_AppObjectAssign(&weak, &other);
    ZelWeakPtr_AppObjectDestruct(&other);
    ZelWeakPtr_AppObjectReset(&weak);
    ZelWeakPtr_AppObjectDestruct(&weak);
    return 0;
}

static int Log(ZelAllocator *a)
{
    ZelInt category = ZelLogRegisterCategory("App", "The installed-tree check");
    if (category < 0) return 1;
    int delivered = 0;
    ZelLogListener listener;
    ZelLogListenerConstruct(&listener, PrintRecord, &delivered, a);
    /* Warnings and worse of every category, and INFO of the program's own. */
    if (!ZelLogListenerSetLevelsAndCategories(&listener, "warning +info@App", false)) return 1;
    if (!ZelLogAddListener(&listener)) return 1;
    /* Of the four records sent below, this one and the macro's pass the filter. DEBUG lies under
       the INFO limit, and the last is sent after the removal, so delivered ends at 2. */
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, category, "app.c", __LINE__, __func__, "joined %s as %d", "room", 7);
    ZEL_LOG_INFO(category, "app.c", "through the macro, %s", "enabled");
    ZEL_LOG_DEBUG(category, "app.c", "filtered out %d", 1);
    printf("enabled info %d debug %d\n", ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, category),
           ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, category));
    ZelLogRemoveListener(&listener);
    /* ERROR would pass the "warning" part of the filter, so the removal alone keeps this record
       from being counted. */
    ZelLogPrintf(ZEL_LOGLEVEL_ERROR, category, "app.c", __LINE__, __func__, "after removal");
    ZelLogListenerDestruct(&listener);
    printf("delivered %d\n", delivered);
    return 0;
}

/* The application's log listener reads its records through the record's calls. */
static void OnLog(TesmoEndpoint *endpoint, const struct TesmoLogRecord *record)
{
    (void)endpoint;
    /* The 22 characters are the whole length of that name. Other records at this level are skipped
       so that the output does not depend on what else the library logs. */
    if (strncmp(TesmoLogRecordGetMessage(record), "TesmoEndpointSetPoolId", 22) != 0) return;
    /* The line number is printed as the result of > 0, so expected.txt stays valid when the
       library's source lines move. */
    printf("onLog %d %s %s %s line %d\n", (int)TesmoLogRecordGetLevel(record), TesmoLogRecordGetCategoryName(record),
           TesmoLogRecordGetFile(record), TesmoLogRecordGetMessage(record), TesmoLogRecordGetLine(record) > 0);
}

/* The whole library up, counted; its texts exist only while it is. */
static int Library(ZelAllocator *a)
{
    printf("before %s\n", TesmoEndpointGetVersion() == NULL ? "no version" : "version");
    /* Two initialisations and the one uninitialise below leave a count of one, so the library is
       still up for the prints that follow. The call near the end takes it down. */
    if (!TesmoEndpointInitialize() || !TesmoEndpointInitialize()) return 1;
    TesmoEndpointUninitialize();
    printf("library %s %s\n", ZelStringCStr(TesmoEndpointGetVersion()), ZelStringCStr(TesmoEndpointGetBuildTag()));
    /* The first text is percent-encoded, the second is plain and has no closing brace. The two
       results show how each is received. */
    printf("options %d %d\n", TesmoEndpointSetExperimentalOptions("%7B%22VP9%22%3Atrue%7D"),
           TesmoEndpointSetExperimentalOptions("{VP9"));
    TesmoNetworkInterface any, eth;
    if (TesmoNetworkInterfaceConstructAny(&any, a) == NULL) return 1;
    if (TesmoNetworkInterfaceConstruct(&eth, "eth0", TESMO_NETWORKINTERFACETYPE_Wired, "10.0.0.1",
                                       TESMO_NETWORKINTERFACESTATE_Up, TESMO_NETWORKINTERFACEFAMILY_IPV4, a) == NULL)
        return 1;
    printf("interface %s %s any %d %d\n", ZelStringCStr(TesmoNetworkInterfaceGetName(&any)),
           ZelStringCStr(TesmoNetworkInterfaceGetAddress(&any)), TesmoNetworkInterfaceIsAny(&any),
           TesmoNetworkInterfaceIsAny(&eth));
    ZelSharedPtrDestruct(&eth);
    ZelSharedPtrDestruct(&any);
    /* An endpoint holds the library while it lives; a refused console filter makes none. */
    TesmoEndpoint endpoint;
    /* The result is kept and printed later, and the same variable is then used for the endpoint
       that is really made. */
    const int refused = TesmoEndpointConstruct(&endpoint, NULL, 0, 0, "no such filter@@", NULL, NULL, a) == NULL;
    if (TesmoEndpointConstruct(&endpoint, NULL, 0, 0, NULL, NULL, NULL, a) == NULL) return 1;
    ZelString pool;
    if (ZelStringConstructCStr(&pool, "pool-7", a) == NULL) return 1;
    /* The listener must be in place before the pool id is set, because that call's record is the
       one OnLog looks for. */
    if (!TesmoEndpointRegisterLogEventListener(&endpoint, OnLog, "info")) return 1;
    TesmoEndpointSetPoolId(&endpoint, &pool);
    TesmoEndpointUnregisterLogEventListener(&endpoint);
    ZelStringDestruct(&pool);
    /* A contact comes only in a callback; its calls take NULL. */
    printf("contact '%s' %u %d\n", TesmoContactGetId(NULL), (unsigned)TesmoContactGetEmailCount(NULL),
           (int)TesmoContactGetPresenceState(NULL));
    TesmoEndpointDisable(&endpoint);
    ZelSharedPtrDestruct(&endpoint);
    printf("endpoint made, refused %d\n", refused);
    /* This balances the remaining initialisation. It comes after the endpoint's release, so the
       version text is expected to be gone in the next print. */
    TesmoEndpointUninitialize();
    printf("after %s\n", TesmoEndpointGetVersion() == NULL ? "no version" : "version");
    return 0;
}

int main(void)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    /* Before initialisation: the default allocator, strings and JSON already work. */
    if (Strings(a) != 0 || Json(a) != 0) return 2;
    if (!ZelOsInitialize()) return 3;
    ZelString name;
    ZelStringConstructDefault(&name, a);
    printf("os %s\n", ZelOsGetName(&name) != NULL ? ZelStringCStr(&name) : "?");
    ZelStringDestruct(&name);
    int failed = Strings(a) || Uri(a) || Json(a) || HostMeta(a) || HostMetaWrite(a) || DataBuffer(a) ||
                 WeakReference(a) || Log(a);
    /* Runs whether or not a step failed, so the layer is always taken down before the exit code is
       chosen. */
    ZelOsUninitialize();
    if (failed) return 4;
    if (Library(a) != 0) return 5;
    printf("done\n");
    return 0;
}
