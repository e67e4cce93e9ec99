// link: zel_csconfdata zel_xml zel_base
// Received conference data documents over arbitrary text: every byte is the conference
// server's. The input up to its first zero byte is the document; it is decoded and the message
// released. Nothing may crash, leak or read out of bounds; a message that decodes holds defined
// codes (a message type of its four, entries of their four kinds) and writes back; a document
// that decodes to nothing says why in the log, so that a dropped table update leaves a trace.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ConferenceServer/ConfData/ZelCsConfDataMessage.h"
#include "Os/ZelLog.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xsd/ZelCsConfDataParserXsd.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

ZelUint gReports = 0;

void Count(ZelLogListener *, const ZelLogRecord *r)
{
    if (r->level == ZEL_LOGLEVEL_ERROR || r->level == ZEL_LOGLEVEL_WARNING) ++gReports;
}

bool Initialize()
{
    if (!ZelXmlInitialize()) return false;
    static ZelAllocator heap = {[](ZelAllocator *, ZelSizeT n) { return std::malloc(n); },
                                [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
    static ZelLogListener listener;
    ZelLogListenerConstruct(&listener, Count, nullptr, &heap);
    return ZelLogListenerSetLevelsAndCategories(&listener, "all", false) && ZelLogAddListener(&listener);
}

template <class V, class F>
void EachEntry(const V *list, F check)
{
    CHECK(list != nullptr);
    for (auto *e = list->begin; e != list->end; ++e) check(e);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Set up with the first input rather than at load: the fuzz program holds every target.
    static const bool kInitialized = Initialize();
    CHECK(kInitialized);
    const char *text = reinterpret_cast<const char *>(data);
    const std::size_t length = strnlen(text, size);
    const ZelUint before = gReports;
    ZelCsConfDataParserMessage *m = ZelCsConfDataParserMessageCreateFromXml(text, length, ZelFuzzHeap());
    if (m == nullptr) {
        // Nothing to parse is no message and nothing to report.
        CHECK(length == 0 || gReports > before);
        return 0;
    }
    CHECK(*ZelCsConfDataParserMessageGetMessageType(m) <= 3u);
    if (const auto *t = ZelCsConfDataParserMessageGetCameraTable(m))
        EachEntry(ZelCsConfDataParserCameraListTypeGetCameras(ZelCsConfDataParserCameraTableTypeGetUpdates(t)),
                  [](const ZelCsConfDataParserCameraType *e) { CHECK(*ZelCsConfDataParserCameraTypeGetInfoType(e) <= 3u); });
    if (const auto *t = ZelCsConfDataParserMessageGetParticipantTable(m))
        EachEntry(ZelCsConfDataParserParticipantListTypeGetParticipants(ZelCsConfDataParserParticipantTableTypeGetUpdates(t)),
                  [](const ZelCsConfDataParserParticipantType *e) {
                      CHECK(*ZelCsConfDataParserParticipantTypeGetInfoType(e) <= 3u);
                      // The client type as the tables read it: a name it knows, or None.
                      const ZelString *text = ZelCsConfDataParserParticipantTypeGetClientType(e);
                      const ZelCsConfDataParticipantType type = ZelCsConfDataParticipantTypeFromString(text);
                      CHECK(static_cast<ZelUint>(type) <= 4u);
                      if (type != ZEL_CSCONFDATAPARTICIPANTTYPE_None)
                          CHECK(text->size == std::strlen(ZelCsConfDataParticipantTypeGetName(type)) &&
                                std::memcmp(text->buf, ZelCsConfDataParticipantTypeGetName(type), text->size) == 0);
                  });
    if (const auto *t = ZelCsConfDataParserMessageGetRouterTable(m))
        EachEntry(ZelCsConfDataParserRouterListTypeGetRouters(ZelCsConfDataParserRouterTableTypeGetUpdates(t)),
                  [](const ZelCsConfDataParserRouterType *e) {
                      CHECK(*ZelCsConfDataParserRouterTypeGetInfoType(e) <= 3u);
                      const auto *o = ZelCsConfDataParserRouterTypeGetVideoBlockOnJoin(e);
                      CHECK(o == nullptr || *ZelCsConfDataParserOnJoinRequestTypeGetIndication(o) <= 2u);
                  });
    ZelString out;
    ZelStringConstructDefault(&out, ZelFuzzHeap());
    // Received texts may hold what XML cannot write; then the writer refuses, never crashes.
    (void)ZelCsConfDataParserConfDataMessageEncodeRoot(m, 0, &out);
    ZelStringDestruct(&out);
    ZelCsConfDataParserMessageDestroy(m);
    return 0;
}
