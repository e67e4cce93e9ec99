// link: zel_mediapayload zel_rtp zel_base
// The one-byte header-extension parser over arbitrary blocks (held in a block of exactly their
// size), with every parse callback of the system on IDs that the input's first byte chooses:
// each element a callback accepts leaves a property of its kind's size; rewriting the elements
// that parsed and parsing the rewrite sets the same properties.
#include <cstdint>
#include <cstring>
#include <vector>

#include "MediaPayload/ZelEnergyRanker.h"
#include "MediaPayload/ZelMediaPayload.h"
#include "MediaPayload/ZelRtpExtensionHeader.h"
#include "Os/ZelOs.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

struct Kind {
    ZelRtpExtensionHeaderParseCallback callback;
    ZelMediaFormatKey tag;
    ZelUint propertyLength;
};
const Kind kKinds[] = {
    {ZelTfrcExtensionHeaderParse, ZEL_MEDIAPAYLOAD_TAG_Tfrc, 8},
    {ZelSessionSequenceExtensionHeaderParse, ZEL_MEDIAPAYLOAD_TAG_SessionSequence, 4},
    {ZelSelSourceGenerationExtensionHeaderParse, ZEL_MEDIAPAYLOAD_TAG_SelSourceGeneration, 3},
    {ZelSelSourceIdentifierExtensionHeaderParse, ZEL_MEDIAPAYLOAD_TAG_SelSourceIdentifier, 20},
    {ZelEnergyExtensionHeaderParse, ZEL_MEDIAPAYLOAD_TAG_Energy, 2},
};

// Collects what was accepted, for the rewrite.
struct Seen {
    std::vector<std::pair<ZelUint, std::vector<std::uint8_t>>> elements;
};
struct Slot {
    const Kind *kind;
    ZelUint id;
    Seen *seen;
};

ZelBool Dispatch(ZelRtpExtensionHeaderParser *parser, const ZelDataBuffer *element, ZelMediaPayload *payload,
                 void *context)
{
    auto *slot = static_cast<Slot *>(context);
    CHECK(element->length >= 1 && element->length <= 16);
    const ZelBool accepted = slot->kind->callback(parser, element, payload, nullptr);
    if (accepted) {
        const ZelMediaDescription *d = ZelMediaPayloadGetEntry(payload, slot->kind->tag);
        CHECK(d != nullptr && d->data.length == slot->kind->propertyLength && d->tag == slot->kind->tag);
        slot->seen->elements.push_back({slot->id, std::vector<std::uint8_t>(element->data, element->data + element->length)});
    }
    return accepted;
}

std::vector<std::vector<std::uint8_t>> Properties(const ZelMediaPayload *p)
{
    std::vector<std::vector<std::uint8_t>> out;
    for (const Kind &k : kKinds) {
        const ZelMediaDescription *d = ZelMediaPayloadGetEntry(p, k.tag);
        out.push_back(d == nullptr ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(d->data.data, d->data.data + d->data.length));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelOsInitialize();
    CHECK(up);
    if (size == 0) return 0;
    // The first byte chooses which IDs carry which kind (some none).
    Seen seen;
    Slot slots[ZEL_RTP_EXTENSION_MaxId];
    ZelRtpExtensionHeaderParser parser;
    ZelRtpExtensionHeaderParserConstruct(&parser);
    for (ZelUint id = 1; id <= ZEL_RTP_EXTENSION_MaxId; ++id) {
        const ZelUint choice = (data[0] + id * 7) % 6;
        if (choice == 5) continue;
        slots[id - 1] = {&kKinds[choice], id, &seen};
        CHECK(ZelRtpExtensionHeaderParserSetCallback(&parser, id, Dispatch, &slots[id - 1]));
    }
    std::vector<std::uint8_t> exact(data + 1, data + size);
    const ZelDataBuffer block = {nullptr, exact.empty() ? nullptr : exact.data(), ZelUint(exact.size()), 0};
    ZelMediaPayload payload;
    CHECK(ZelMediaPayloadConstruct(&payload, ZelFuzzHeap()) != nullptr);
    const ZelBool any = ZelRtpExtensionHeaderParserParseExtension(&parser, &block, &payload);
    CHECK(any == !seen.elements.empty());

    // The accepted elements, written again and padded, parse to the same properties.
    ZelDataBuffer rewrite;
    CHECK(ZelDataBufferConstruct(&rewrite, 32, ZelFuzzHeap()) != nullptr);
    for (const auto &[id, bytes] : seen.elements)
        CHECK(ZelRtpExtensionHeaderWriteElement(&rewrite, id, bytes.data(), ZelUint(bytes.size())));
    CHECK(ZelRtpExtensionHeaderPad(&rewrite));
    CHECK(rewrite.length % 4 == 0);
    Seen again;
    for (Slot &s : slots) s.seen = &again;
    ZelMediaPayload second;
    CHECK(ZelMediaPayloadConstruct(&second, ZelFuzzHeap()) != nullptr);
    ZelRtpExtensionHeaderParserParseExtension(&parser, &rewrite, &second);
    CHECK(again.elements == seen.elements);
    CHECK(Properties(&second) == Properties(&payload));
    ZelMediaPayloadDestruct(&second);
    ZelDataBufferDestruct(&rewrite);
    ZelMediaPayloadDestruct(&payload);
    return 0;
}
