// link: zel_jingle zel_protocolstack zel_signaling zel_mediatransport zel_transport zel_xml zel_base zel_fuzztransport
// The Jingle translation's readers over what a peer sends: whole jingle elements whose contents
// become capabilities, the crypto lines of an RTP description, its source descriptions, and an
// ICE-UDP transport with its candidates. The first input byte picks the root (0 description,
// 1 transport, 2 source, 3 jingle); the rest, up to its first zero byte, is the document. What
// does not translate is refused; what is taken must be whole: a key has its suite's lengths and
// writes a line that reads back as the same key, a source writes a description that reads back
// as the same source, every content with an RTP payload type or ICE credentials gives a
// connection, and capabilities written as contents read back as the same capabilities.
#include <cstdint>
#include <cstring>
#include <string>

#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/Jingle/ZelJingleTranslation.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"
#include "common/ZelFakeTransport.h"

namespace {

struct Setup {
    Setup()
    {
        ZelXmlInitialize();
        ZelProtocolStackInitialize();
        ZelTransportManagerConstruct(&manager, ZelFuzzHeap());
        ZelTransportManagerRegisterTransport(&manager, udp.transport());
    }
    ZelFakeTransport udp{"UDP", "Fake UDP", true};
    ZelTransportManager manager;
};

Setup &Once()
{
    static Setup setup;
    return setup;
}

bool SameKey(const ZelMasterKey &a, const ZelMasterKey &b)
{
    return ZelStringEqual(&a.key, &b.key) && ZelStringEqual(&a.salt, &b.salt) && a.keyDerivationRate == b.keyDerivationRate &&
           a.replayWindowSize == b.replayWindowSize && a.hasMki == b.hasMki && (!a.hasMki || ZelStringEqual(&a.mki, &b.mki));
}

void Crypto(const ZelJingleRtpCryptoElementType *crypto)
{
    ZelAllocator *heap = ZelFuzzHeap();
    ZelComponent rtp, rtcp;
    ZelComponentConstruct(&rtp, ZEL_COMPONENT_RTP, nullptr, heap);
    ZelComponentConstruct(&rtcp, ZEL_COMPONENT_RTCP, nullptr, heap);
    ZelMasterKey key;
    if (ZelMasterKeyConstructFromJingle(crypto, &rtp, &rtcp, 0, &key, heap)) {
        const char *suiteName = ZelCryptoSuiteFindByParameters(&rtp);
        CHECK(suiteName != nullptr);
        const ZelCryptoSuite *suite = ZelCryptoSuiteFind(suiteName);
        CHECK(key.keyLength == suite->keyBits / 8 && ZelStringLength(&key.key) == key.keyLength);
        CHECK(key.saltLength == 14 && ZelStringLength(&key.salt) == 14);
        ZelJingleRtpCryptoElementType written;
        if (ZelJingleRtpCryptoElementTypeConstructFromGeneric(&key, &rtp, 1, &written, heap)) {
            ZelComponent rtp2;
            ZelComponentConstruct(&rtp2, ZEL_COMPONENT_RTP, nullptr, heap);
            ZelMasterKey back;
            CHECK(ZelMasterKeyConstructFromJingle(&written, &rtp2, nullptr, 0, &back, heap));
            CHECK(SameKey(key, back));
            ZelMasterKeyDestruct(&back);
            ZelComponentDestruct(&rtp2);
            ZelJingleRtpCryptoElementTypeDestruct(&written);
        }
        ZelMasterKeyDestruct(&key);
    } else {
        CHECK(rtp.encryption == nullptr && rtp.authentication == nullptr && rtcp.authentication == nullptr);
    }
    ZelComponentDestruct(&rtp);
    ZelComponentDestruct(&rtcp);
}

void Source(const ZelJingleSource *in)
{
    ZelAllocator *heap = ZelFuzzHeap();
    ZelSource source;
    if (!ZelSourceConstructFromJingle(in, &source, heap)) return;
    ZelJingleSource written;
    CHECK(ZelJingleSourceConstructFromGeneric(&source, &written, heap));
    ZelSource back;
    CHECK(ZelSourceConstructFromJingle(&written, &back, heap));
    CHECK(ZelStringEqual(&back.id, &source.id) && ZelStringEqual(&back.name, &source.name) && back.type == source.type);
    CHECK(ZelSourceGetPrimarySsrc(&back) == ZelSourceGetPrimarySsrc(&source) && back.dynamic == source.dynamic);
    ZelSourceDestruct(&back);
    ZelJingleSourceDestruct(&written);
    ZelSourceDestruct(&source);
}

void Transport(const ZelJingleTransport *transport)
{
    ZelAllocator *heap = ZelFuzzHeap();
    ZelConnection connection;
    if (ZelConnectionConstruct(&connection, 1, ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVPF, heap) == nullptr) return;
    CHECK(ZelConnectionReadJingleTransport(&connection, transport, &Once().manager));
    const ZelSizeT components = static_cast<ZelSizeT>(connection.components.end - connection.components.begin);
    CHECK(components <= 2);
    if (components != 0) CHECK(connection.components.begin[0].id == ZEL_COMPONENT_RTP || components == 1);
    ZelUint32 id = 1;
    ZelJingleTransport written;
    CHECK(ZelJingleTransportConstructFromConnection(&connection, &id, &written, heap));
    ZelJingleTransportDestruct(&written);
    ZelConnectionDestruct(&connection);
}

// What a round trip must keep of capabilities: connections with their payload types and keys,
// and the sources.
std::string Summary(const ZelCapabilities &caps)
{
    std::string s;
    for (const ZelConnection *c = caps.connections.begin; c != caps.connections.end; ++c) {
        s += "c" + std::to_string(c->id) + "/" + std::to_string(c->mediaType) + "/" + std::to_string(c->hasUsername) +
             std::to_string(c->hasPassword) + std::to_string(c->rtcpMux);
        for (const ZelPayload *p = c->payloads.begin; p != c->payloads.end; ++p) {
            const ZelMediaImpl *m = ZelMediaGetImpl(&p->media);
            s += " p" + std::to_string(p->payloadType) + ":" + std::to_string(m->clockRate) + ":" +
                 std::to_string(m->associatedMedia.end - m->associatedMedia.begin);
        }
        if (c->srtp != nullptr) s += " k" + std::to_string(c->srtp->masterKeys.end - c->srtp->masterKeys.begin);
        s += " h" + std::to_string(c->extensionHeaders.end - c->extensionHeaders.begin) + "\n";
    }
    for (const ZelSource *src = caps.sources.begin; src != caps.sources.end; ++src)
        s += "s" + std::string(ZelStringCStr(&src->id)) + "/" + std::to_string(ZelSourceGetPrimarySsrc(src)) + "\n";
    return s;
}

// The contents written from capabilities, read back.
bool WrittenAndRead(const ZelCapabilities &caps, ZelCapabilities *back)
{
    ZelAllocator *heap = ZelFuzzHeap();
    ZelVector_ZelJingleContent contents;
    if (ZelJingleContentsConstructFromCapabilities(&contents, &caps, heap) == nullptr) return false;
    CHECK(ZelCapabilitiesConstructFromJingle(back, &contents, &Once().manager, heap) != nullptr);
    ZelVector_ZelJingleContentDestruct(&contents);
    return true;
}

void Jingle(const ZelJingle *jingle)
{
    ZelAllocator *heap = ZelFuzzHeap();
    const ZelJingleS0Impl *s0 = ZelJingleS0GetImpl_(&ZelJingleGetImpl_(jingle)->S0);
    const ZelVector_ZelJingleContent *contents = (s0->presence[0] & 1u) != 0 ? &s0->content : nullptr;
    // Every content with an RTP payload type or ICE credentials is a connection.
    ZelSizeT connections = 0;
    bool describedSources = false; // a source description of the system's own kind
    for (const ZelJingleContent *c = contents != nullptr ? contents->begin : nullptr; contents != nullptr && c != contents->end; ++c) {
        const ZelJingleContentS0Impl *cs = ZelJingleContentS0GetImpl_(&ZelJingleContentGetImpl_(c)->S0);
        // A content with no description (a removal's) is read as nothing; without a transport it
        // is no connection, whatever its payload types.
        if ((cs->presence[0] & 1u) == 0) continue;
        if ((cs->presence[0] & 2u) == 0) {
            const ZelJingleRtpDescriptionS0Impl *only = ZelJingleRtpDescriptionS0GetImpl_(&ZelJingleRtpDescriptionGetImpl_(&cs->description)->S0);
            describedSources = describedSources || only->Source.begin != only->Source.end;
            continue;
        }
        const ZelJingleRtpDescriptionS0Impl *ds = ZelJingleRtpDescriptionS0GetImpl_(&ZelJingleRtpDescriptionGetImpl_(&cs->description)->S0);
        bool counted = (ZelJingleTransportAttrsGetImpl_(&ZelJingleTransportGetImpl_(&cs->transport)->attrs)->presence[0] & 3u) != 0;
        for (const ZelJingleRtpPayloadElementType *p = ds->PayloadType.begin; !counted && p != ds->PayloadType.end; ++p)
            counted = ZelJingleRtpPayloadElementTypeAttrsGetImpl_(&ZelJingleRtpPayloadElementTypeGetImpl_(p)->attrs)->Id <= 127;
        connections += counted;
        describedSources = describedSources || ds->Source.begin != ds->Source.end;
    }
    ZelCapabilities caps;
    CHECK(ZelCapabilitiesConstructFromJingle(&caps, contents, &Once().manager, heap) != nullptr);
    CHECK(static_cast<ZelSizeT>(caps.connections.end - caps.connections.begin) == connections);
    CHECK(caps.bandwidth == 100000000u);
    // Only a peer that describes its sources the system's way is left to ask for what it shows.
    CHECK(!caps.complete || (describedSources && caps.hasSources));
    // What is written reads back as itself from the second writing on (the first keeps only the
    // first video and audio connection).
    ZelCapabilities once;
    if (WrittenAndRead(caps, &once)) {
        ZelCapabilities twice;
        CHECK(WrittenAndRead(once, &twice));
        CHECK(Summary(once) == Summary(twice));
        ZelCapabilitiesDestruct(&twice);
        ZelCapabilitiesDestruct(&once);
    }
    ZelCapabilitiesDestruct(&caps);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) return 0;
    Once();
    const std::string document(reinterpret_cast<const char *>(data + 1), strnlen(reinterpret_cast<const char *>(data + 1), size - 1));
    ZelAllocator *heap = ZelFuzzHeap();
    switch (data[0] % 4) {
    case 0: {
        auto *d = static_cast<ZelJingleRtpDescription *>(ZelXsdParseBuffer(document.data(), document.size(), &ZelJingleRtpDescriptionSchema, heap));
        if (d == nullptr) return 0;
        const ZelJingleRtpDescriptionS0Impl *c = ZelJingleRtpDescriptionS0GetImpl_(&ZelJingleRtpDescriptionGetImpl_(d)->S0);
        if ((c->presence[0] & 2u) != 0) {
            const ZelJingleRtpEncryptionElementTypeS0Impl *e =
                ZelJingleRtpEncryptionElementTypeS0GetImpl_(&ZelJingleRtpEncryptionElementTypeGetImpl_(&c->Encryption)->S0);
            for (const ZelJingleRtpCryptoElementType *x = e->Crypto.begin; x != e->Crypto.end; ++x) Crypto(x);
        }
        for (const ZelJingleSource *s = c->Source.begin; s != c->Source.end; ++s) Source(s);
        ZelJingleRtpDescriptionSchema.elements[0]->destroy(d, heap);
        break;
    }
    case 1: {
        auto *t = static_cast<ZelJingleTransport *>(ZelXsdParseBuffer(document.data(), document.size(), &ZelJingleTransportSchema, heap));
        if (t == nullptr) return 0;
        Transport(t);
        ZelJingleTransportSchema.elements[0]->destroy(t, heap);
        break;
    }
    case 3: {
        auto *j = static_cast<ZelJingle *>(ZelXsdParseBuffer(document.data(), document.size(), &ZelJingleJingleSchema, heap));
        if (j == nullptr) return 0;
        Jingle(j);
        ZelJingleJingleSchema.elements[0]->destroy(j, heap);
        break;
    }
    default: {
        auto *s = static_cast<ZelJingleSource *>(ZelXsdParseBuffer(document.data(), document.size(), &ZelJingleSourceSchema, heap));
        if (s == nullptr) return 0;
        Source(s);
        ZelJingleSourceSchema.elements[0]->destroy(s, heap);
        break;
    }
    }
    return 0;
}
