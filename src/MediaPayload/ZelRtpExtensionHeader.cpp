#include "MediaPayload/ZelRtpExtensionHeader.h"

#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"

#define ZEL_FILE_ "MediaPayload/ZelRtpExtensionHeader"

namespace {

ZelUint RoundUp4(ZelUint n) { return (n + 3u) & ~3u; }

ZelAllocator *StorageAllocator(const ZelDataBuffer *b)
{
    return b->impl != nullptr ? b->impl->allocator : ZelAllocatorGetDefault();
}

// Stores a property of the given bytes under the tag; false (nothing stored) when the tag is
// present or memory runs out.
bool SetProperty(ZelMediaPayload *payload, ZelMediaFormatKey tag, const void *bytes, ZelUint length)
{
    if (ZelMediaPayloadGetEntry(payload, tag) != nullptr) return false;
    ZelMediaDescription d;
    if (ZelMediaDescriptionConstruct(&d, tag, length, ZelMediaPayloadGetAllocator(payload)) == nullptr) return false;
    memcpy(d.data.data, bytes, length);
    const bool stored = ZelMediaPayloadSetEntry(payload, tag, &d);
    ZelMediaDescriptionDestruct(&d);
    return stored;
}

ZelUint Uint24(const ZelUint8 *p) { return (ZelUint(p[0]) << 16) | (ZelUint(p[1]) << 8) | p[2]; }

// The URIs of one host setting. Every set made stays alive, so that a pointer handed out earlier
// keeps its text.
struct UriSet {
    std::string tfrc, sessionSequence, energy, selSourceGeneration, selSourceIdentifier;
    explicit UriSet(const std::string &host)
        : tfrc("http://" + host + "/022009/extheaders.htm#tfrc"),
          sessionSequence("http://" + host + "/022009/extheaders.htm#session-seq"),
          energy("http://" + host + "/022009/extheaders.htm#energy"),
          selSourceGeneration("http://" + host + "/052012/extheaders.htm#sel-source-generation"),
          selSourceIdentifier("http://" + host + "/052012/extheaders.htm#sel-source-identifier")
    {
    }
};

struct Uris {
    std::mutex mutex;
    std::vector<std::unique_ptr<UriSet>> sets;
    std::atomic<const UriSet *> current{nullptr};
};

Uris &TheUris()
{
    static Uris uris;
    return uris;
}

const UriSet &CurrentUris()
{
    Uris &u = TheUris();
    if (const UriSet *set = u.current.load(std::memory_order_acquire)) return *set;
    std::lock_guard<std::mutex> lock(u.mutex);
    if (u.current.load(std::memory_order_relaxed) == nullptr) {
        u.sets.push_back(std::make_unique<UriSet>(ZEL_RTP_EXTENSION_DefaultUriHost));
        u.current.store(u.sets.back().get(), std::memory_order_release);
    }
    return *u.current.load(std::memory_order_relaxed);
}

} // namespace

extern "C" {

ZelBool ZelRtpExtensionHeaderWriteElement(ZelDataBuffer *extension, ZelUint id, const ZelUint8 *data, ZelUint length)
{
    if (id < ZEL_RTP_EXTENSION_MinId || id > ZEL_RTP_EXTENSION_MaxId) return false;
    if (length < 1 || length > ZEL_RTP_EXTENSION_MaxDataLength) return false;
    const ZelUint at = extension->length;
    if (!ZelDataBufferReserveExclusive(extension, RoundUp4(at + 1 + length), StorageAllocator(extension))) return false;
    extension->data[at] = static_cast<ZelUint8>(id << 4 | (length - 1));
    memcpy(extension->data + at + 1, data, length);
    extension->length = at + 1 + length;
    extension->bitPos = 8 * extension->length;
    return true;
}

ZelBool ZelRtpExtensionHeaderPad(ZelDataBuffer *extension)
{
    // From the end of what was written (the bit position, or the length when bytes were placed
    // without moving it) up to the next 32-bit boundary.
    const ZelUint endBits = extension->bitPos > 8 * extension->length ? extension->bitPos : 8 * extension->length;
    const ZelUint paddedBits = (endBits + 31u) & ~31u;
    const ZelUint padded = paddedBits / 8;
    if (paddedBits != endBits) {
        if (ZelDataBufferGetCapacity(extension) < padded || !ZelDataBufferIsExclusive(extension)) {
            if (!ZelDataBufferReserveExclusive(extension, padded, StorageAllocator(extension))) return false;
        }
        if (endBits % 8 != 0) extension->data[endBits / 8] &= static_cast<ZelUint8>(0xFF00u >> (endBits % 8));
        const ZelUint clearFrom = (endBits + 7) / 8;
        if (padded > clearFrom) memset(extension->data + clearFrom, 0, padded - clearFrom);
    }
    extension->length = padded;
    extension->bitPos = paddedBits;
    return true;
}

ZelRtpExtensionHeaderParser *ZelRtpExtensionHeaderParserConstruct(ZelRtpExtensionHeaderParser *parser)
{
    memset(static_cast<void *>(parser), 0, sizeof *parser);
    return parser;
}

ZelBool ZelRtpExtensionHeaderParserSetCallback(ZelRtpExtensionHeaderParser *parser, ZelUint id,
                                               ZelRtpExtensionHeaderParseCallback callback, void *context)
{
    if (id < ZEL_RTP_EXTENSION_MinId || id > ZEL_RTP_EXTENSION_MaxId) return false;
    parser->entries[id - 1].callback = callback;
    parser->entries[id - 1].context = context;
    return true;
}

ZelBool ZelRtpExtensionHeaderParserParseExtension(ZelRtpExtensionHeaderParser *parser, const ZelDataBuffer *extension,
                                                  ZelMediaPayload *payload)
{
    const ZelUint8 *d = extension->data;
    const ZelUint n = extension->length;
    ZelBool result = false;
    ZelUint pos = 0;
    while (pos < n) {
        const ZelUint8 byte = d[pos++];
        const ZelUint id = byte >> 4;
        const ZelUint fieldLength = byte & 0x0F;
        if (id == 0) {
            if (fieldLength == 0) continue;
            ZEL_LOG_DEBUG(zelMediaPayloadLogCategory, ZEL_FILE_, "Non-padding extension header byte %x has ID field 0",
                          static_cast<unsigned>(byte));
            break;
        }
        if (id == 15) {
            ZEL_LOG_DEBUG(zelMediaPayloadLogCategory, ZEL_FILE_, "Extension ID 15 encountered; terminating parse");
            break;
        }
        if (n - pos < fieldLength + 1) {
            ZEL_LOG_DEBUG(zelMediaPayloadLogCategory, ZEL_FILE_,
                          "Extension header length is wrong: field length is %lu, only %lu bytes remain in compound header",
                          static_cast<unsigned long>(fieldLength), static_cast<unsigned long>(n - pos));
            break;
        }
        const ZelRtpExtensionHeaderParserEntry &entry = parser->entries[id - 1];
        if (entry.callback != nullptr) {
            ZelDataBuffer element;
            ZelDataBufferConstructView(&element, extension, pos);
            element.length = fieldLength + 1;
            if (entry.callback(parser, &element, payload, entry.context)) result = true;
            ZelDataBufferDestruct(&element);
        } else {
            ZEL_LOG_DEBUG(zelMediaPayloadLogCategory, ZEL_FILE_, "Extension header had unknown ID %u", id);
        }
        pos += fieldLength + 1;
    }
    return result;
}

void ZelUint24ToOctets(ZelUint value, ZelUint8 *octets)
{
    ZEL_ASSERT_TEXT(value <= 0xFFFFFF, "value <= 0xFFFFFF", "ZelUint24ToOctets", ZEL_FILE_);
    octets[0] = static_cast<ZelUint8>(value >> 16);
    octets[1] = static_cast<ZelUint8>(value >> 8);
    octets[2] = static_cast<ZelUint8>(value);
}

ZelBool ZelTfrcExtensionHeaderWrite(const ZelTfrcExtensionHeader *header, ZelDataBuffer *extension, ZelUint id)
{
    ZelUint8 data[7];
    ZelUint24ToOctets(header->roundTripTime, data);
    ZelDataBufferStore32_(data + 3, header->sendTime);
    return ZelRtpExtensionHeaderWriteElement(extension, id, data, sizeof data);
}

ZelBool ZelSessionSequenceExtensionHeaderWrite(ZelUint value, ZelDataBuffer *extension, ZelUint id)
{
    ZelUint8 data[3];
    ZelUint24ToOctets(value, data);
    return ZelRtpExtensionHeaderWriteElement(extension, id, data, sizeof data);
}

ZelBool ZelTfrcExtensionHeaderParse(ZelRtpExtensionHeaderParser *, const ZelDataBuffer *element, ZelMediaPayload *payload,
                                    void *)
{
    if (element->length != 7) return false;
    const ZelUint words[2] = {Uint24(element->data), ZelDataBufferLoad32_(element->data + 3)};
    return SetProperty(payload, ZEL_MEDIAPAYLOAD_TAG_Tfrc, words, sizeof words);
}

ZelBool ZelSessionSequenceExtensionHeaderParse(ZelRtpExtensionHeaderParser *, const ZelDataBuffer *element,
                                               ZelMediaPayload *payload, void *)
{
    if (element->length != 3) return false;
    const ZelUint value = Uint24(element->data);
    return SetProperty(payload, ZEL_MEDIAPAYLOAD_TAG_SessionSequence, &value, sizeof value);
}

ZelBool ZelSelSourceGenerationExtensionHeaderParse(ZelRtpExtensionHeaderParser *, const ZelDataBuffer *element,
                                                   ZelMediaPayload *payload, void *)
{
    if (element->length != 3) return false;
    return SetProperty(payload, ZEL_MEDIAPAYLOAD_TAG_SelSourceGeneration, element->data, 3);
}

ZelBool ZelSelSourceIdentifierExtensionHeaderParse(ZelRtpExtensionHeaderParser *, const ZelDataBuffer *element,
                                                   ZelMediaPayload *payload, void *)
{
    if (element->length < 1 || element->length > 16) return false;
    ZelUint8 value[20] = {};
    memcpy(value, element->data, element->length);
    const ZelUint length = element->length;
    memcpy(value + 16, &length, sizeof length);
    return SetProperty(payload, ZEL_MEDIAPAYLOAD_TAG_SelSourceIdentifier, value, sizeof value);
}

ZelBool ZelRtpExtensionHeaderSetUriHost(const char *host)
{
    if (host == nullptr || strlen(host) > 200) return false;
    Uris &u = TheUris();
    std::lock_guard<std::mutex> lock(u.mutex);
    u.sets.push_back(std::make_unique<UriSet>(host));
    u.current.store(u.sets.back().get(), std::memory_order_release);
    return true;
}

const char *ZelTfrcExtensionHeaderGetUri(void) { return CurrentUris().tfrc.c_str(); }
const char *ZelSessionSequenceExtensionHeaderGetUri(void) { return CurrentUris().sessionSequence.c_str(); }
const char *ZelSelSourceGenerationExtensionHeaderGetUri(void) { return CurrentUris().selSourceGeneration.c_str(); }
const char *ZelSelSourceIdentifierExtensionHeaderGetUri(void) { return CurrentUris().selSourceIdentifier.c_str(); }
const char *ZelEnergyExtensionHeaderGetUri(void) { return CurrentUris().energy.c_str(); }

} // extern "C"
