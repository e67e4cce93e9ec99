// link: zel_jingle zel_protocolstack zel_signaling zel_mediatransport zel_transport zel_xml zel_base zel_fuzztransport
// The Jingle translation's readers over what a peer sends: the crypto lines of an RTP
// description, its source descriptions, and an ICE-UDP transport with its candidates. The first
// input byte picks the root (0 description, 1 transport, 2 source); the rest, up to its first
// zero byte, is the document. A line that does not translate is refused; what is taken must be
// whole: a key has its suite's lengths and writes a line that reads back as the same key, a
// source writes a description that reads back as the same source.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) return 0;
    Once();
    const std::string document(reinterpret_cast<const char *>(data + 1), strnlen(reinterpret_cast<const char *>(data + 1), size - 1));
    ZelAllocator *heap = ZelFuzzHeap();
    switch (data[0] % 3) {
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
