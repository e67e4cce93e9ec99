/* A first program against the installed library, in C11: strings, a URI, JSON and host-meta,
   a log line through a listener with a filter, and the operating-system layer's initialise and
   uninitialise calls. Some calls come before the initialisation, as a program's first lines
   may. Everything it prints is compared with expected.txt. */
#include <stdio.h>
#include <string.h>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Utils/ZelString.h"
#include "Utils/ZelUri.h"
#include "Web/ZelHostMeta.h"
#include "Web/ZelJson.h"

static const char kHostMeta[] =
    "<?xml version='1.0' encoding='UTF-8'?>"
    "<XRD xmlns='http://docs.oasis-open.org/ns/xri/xrd-1.0'>"
    "<Link rel='lrdd' href='https://example.com/lrdd?uri={uri}'/>"
    "<Link rel='conference' href='https://conf.example.com/'/>"
    "</XRD>";

static void PrintRecord(ZelLogListener *listener, const ZelLogRecord *record)
{
    int *count = (int *)listener->data;
    ++*count;
    printf("log %s %s %s\n", ZelLogLevelGetName(record->level), ZelLogCategoryGetName(record->category),
           record->message);
}

static int Strings(ZelAllocator *a)
{
    ZelString s;
    if (ZelStringConstructCStr(&s, "tesmo", a) == NULL) return 1;
    if (ZelStringAppendFormatted(&s, "-%d.%d", 0, 1) == NULL) return 1;
    ZelStringInsertChar(&s, 0, '[');
    ZelStringAppendChar(&s, ']');
    printf("string %s %u %u\n", ZelStringCStr(&s), ZelStringLength(&s), ZelStringFindChar(&s, 0, '-'));
    ZelStringDestruct(&s);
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
    for (ZelSizeT i = 0; i < ZelUriGetNumPathSegments(&uri); ++i) printf("segment '%s'\n", ZelUriGetPathSegmentCStr(&uri, i));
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
    const ZelJson *tags = ZelJsonObjectGetMember(&json, "tags");
    printf("json %s %g %u %s\n", ZelStringCStr(ZelJsonGetString(ZelJsonObjectGetMember(&json, "name"))),
           ZelJsonGetNumber(ZelJsonObjectGetMember(&json, "size")), (unsigned)ZelJsonArrayGetSize(tags),
           ZelStringCStr(ZelJsonGetString(ZelJsonArrayAt(tags, 1))));
    ZelJsonObjectAddInt64(&json, "size", -3);
    ZelJson small;
    ZelJsonConstructObject(&small, a);
    ZelJsonObjectAddString(&small, "k", "v\n");
    ZelString out;
    ZelStringConstructDefault(&out, a);
    ZelJsonSerialize(&small, &out);
    printf("json %s %g\n", ZelStringCStr(&out), ZelJsonGetNumber(ZelJsonObjectGetMember(&json, "size")));
    ZelStringDestruct(&out);
    ZelJsonDestruct(&small);
    ZelJsonDestruct(&json);
    printf("json bad %s\n", ZelJsonConstruct(&json, "[1, 2", a) == NULL ? "refused" : "accepted");
    return 0;
}

static int HostMeta(ZelAllocator *a)
{
    ZelHostMetaXrdType *xrd = ZelHostMetaXrdCreateFromXml(kHostMeta, 0, a);
    if (xrd == NULL) return 1;
    const ZelHostMetaXrdTypeS0 *content = &ZelHostMetaXrdTypeGetImpl_(xrd)->content;
    const ZelVector_ZelHostMetaLinkType *links = &ZelHostMetaXrdTypeS0GetImpl_(content)->Link;
    for (ZelSizeT i = 0; i < ZelVector_ZelHostMetaLinkTypeSize(links); ++i) {
        const ZelHostMetaLinkType *link = ZelVector_ZelHostMetaLinkTypeAt(links, i);
        const ZelHostMetaLinkTypeAttrsImpl *attrs = ZelHostMetaLinkTypeAttrsGetImpl_(&ZelHostMetaLinkTypeGetImpl_(link)->attributes);
        printf("link %s %s\n", ZelStringCStr(&attrs->rel), ZelStringCStr(&attrs->href));
    }
    ZelHostMetaXrdDestroy(xrd);
    printf("host-meta bad %s\n", ZelHostMetaXrdCreateFromXml("<nope/>", 0, a) == NULL ? "refused" : "accepted");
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
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, category, "app.c", __LINE__, __func__, "joined %s as %d", "room", 7);
    ZEL_LOG_INFO(category, "app.c", "through the macro, %s", "enabled");
    ZEL_LOG_DEBUG(category, "app.c", "filtered out %d", 1);
    printf("enabled info %d debug %d\n", ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, category),
           ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, category));
    ZelLogRemoveListener(&listener);
    ZelLogPrintf(ZEL_LOGLEVEL_ERROR, category, "app.c", __LINE__, __func__, "after removal");
    ZelLogListenerDestruct(&listener);
    printf("delivered %d\n", delivered);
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
    int failed = Strings(a) || Uri(a) || Json(a) || HostMeta(a) || Log(a);
    ZelOsUninitialize();
    if (failed) return 4;
    printf("done\n");
    return 0;
}
