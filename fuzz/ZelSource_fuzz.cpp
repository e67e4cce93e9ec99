// link: zel_signalingroots zel_signaling zel_mediatransport zel_transport zel_xml zel_base
// Media sources read from arbitrary source documents (peers send them): the parser builds the
// schema value and ZelSourceConstructFromProtocol turns it into a source. Nothing may crash, leak
// or read out of bounds; a source always has an SSRC map and a known type. A source that was read
// is written back and read again; from the second reading on, the source is a fixpoint (the first
// writing fills in the SSRC maps a document may leave out).
#include <cstdint>
#include <string>

#include "Signaling/ZelSource.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelProtocolRootsXsd.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

bool SameSource(const ZelSource &a, const ZelSource &b)
{
    if (!ZelStringEqual(&a.id, &b.id) || !ZelStringEqual(&a.name, &b.name) || !ZelStringEqual(&a.signal, &b.signal) ||
        a.type != b.type || a.dynamic != b.dynamic || !ZelStringEqual(&a.remoteControl.id, &b.remoteControl.id))
        return false;
    if (ZelVector_ZelSsrcMapSize(&a.ssrcMaps) != ZelVector_ZelSsrcMapSize(&b.ssrcMaps)) return false;
    for (std::size_t i = 0; i < ZelVector_ZelSsrcMapSize(&a.ssrcMaps); ++i) {
        const ZelSsrcMap &x = a.ssrcMaps.begin[i], &y = b.ssrcMaps.begin[i];
        if (x.primarySsrc != y.primarySsrc || x.hasSecondarySsrc != y.hasSecondarySsrc ||
            x.secondarySsrc != y.secondarySsrc || x.hasConnectionId != y.hasConnectionId || x.connectionId != y.connectionId)
            return false;
    }
    if (ZelVector_ZelPropertySize(&a.properties) != ZelVector_ZelPropertySize(&b.properties)) return false;
    for (std::size_t i = 0; i < ZelVector_ZelPropertySize(&a.properties); ++i) {
        if (!ZelStringEqual(&a.properties.begin[i].name, &b.properties.begin[i].name) ||
            !ZelStringEqual(&a.properties.begin[i].value, &b.properties.begin[i].value))
            return false;
    }
    const ZelRemoteControlParameter *p = ZelRemoteControlFirstParameter(&a.remoteControl);
    const ZelRemoteControlParameter *q = ZelRemoteControlFirstParameter(&b.remoteControl);
    for (; p != nullptr && q != nullptr; p = ZelRemoteControlNextParameter(p), q = ZelRemoteControlNextParameter(q)) {
        if (!ZelStringEqual(&p->id, &q->id) || !ZelStringEqual(&p->mode, &q->mode) || p->hasRange != q->hasRange) return false;
    }
    return p == nullptr && q == nullptr;
}

// The source written as a document and read back; false when a step fails (the writer refuses
// characters XML does not allow).
bool Reread(const ZelSource &source, ZelSource *out)
{
    ZelProtocolSource value;
    CHECK(ZelProtocolSourceConstructFromGeneric(&value, &source, ZelFuzzHeap()) != nullptr);
    ZelString text;
    ZelStringConstructDefault(&text, ZelFuzzHeap());
    const bool written = ZelProtocolSourceEncode(&value, "source", "", ZELPROTOCOL_NAMESPACE, "", 0, &text);
    ZelProtocolSourceDestruct(&value);
    bool ok = false;
    if (written) {
        void *parsed = ZelXsdParseBuffer(ZelStringCStr(&text), ZelStringLength(&text), &ZelProtocolRootsSourceSchema, ZelFuzzHeap());
        CHECK(parsed != nullptr);
        ok = ZelSourceConstructFromProtocol(out, static_cast<ZelProtocolSource *>(parsed), ZelFuzzHeap()) != nullptr;
        CHECK(ok);
        ZelProtocolRootsSourceSchema.elements[0]->destroy(parsed, ZelFuzzHeap());
    }
    ZelStringDestruct(&text);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    void *parsed = ZelXsdParseBuffer(reinterpret_cast<const char *>(data), size, &ZelProtocolRootsSourceSchema, ZelFuzzHeap());
    if (parsed == nullptr) return 0;
    ZelSource first;
    const bool read = ZelSourceConstructFromProtocol(&first, static_cast<ZelProtocolSource *>(parsed), ZelFuzzHeap()) != nullptr;
    ZelProtocolRootsSourceSchema.elements[0]->destroy(parsed, ZelFuzzHeap());
    if (!read) return 0;
    CHECK(!ZelVector_ZelSsrcMapEmpty(&first.ssrcMaps));
    CHECK(static_cast<unsigned>(first.type) < ZEL_SOURCETYPE_MAX);
    ZelSource second, third;
    if (Reread(first, &second)) {
        if (Reread(second, &third)) {
            CHECK(SameSource(second, third));
            ZelSourceDestruct(&third);
        }
        ZelSourceDestruct(&second);
    }
    ZelSourceDestruct(&first);
    return 0;
}
