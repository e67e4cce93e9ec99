// link: zel_jingle zel_protocolstack zel_signaling zel_mediatransport zel_transport zel_xml zel_base zel_testtransport xml2
// A session-initiate of a video and an audio connection (VP8 with its feedback, red, rtx, OPUS
// with its parameters and red, SDES keys, header extensions, candidates with related addresses,
// sources) on the wire, both ways: capabilities translated to contents and written as the bytes
// of the jingle element, and the same bytes read and translated into capabilities; side by side
// with libxml2 (the engine of lxml) reading the same bytes into its tree and writing the tree
// out again. Report libxml2's time over ours for reading, and for reading plus writing.
// Run: taskset -c N build/bench/bench/ZelJingleTranslate_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/Jingle/ZelJingleTranslation.h"
#include "ZelBenchHeap.h"
#include "common/ZelFakeTransport.h"

// libxml2's reader and writer, declared here: its headers need an include path of their own.
extern "C" {
struct _xmlDoc;
_xmlDoc *xmlReadMemory(const char *buffer, int size, const char *url, const char *encoding, int options);
void xmlDocDumpMemory(_xmlDoc *doc, unsigned char **mem, int *size);
void xmlFreeDoc(_xmlDoc *doc);
extern void (*xmlFree)(void *);
}

namespace {

const char kOffer[] =
    "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s1'>"
    "<content creator='initiator' name='2'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>"
    "<payload-type clockrate='90000' id='100' name='VP8'>"
    "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack'/><rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack' subtype='pli'/>"
    "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='ccm' subtype='fir'/><rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='goog-remb'/>"
    "</payload-type>"
    "<payload-type clockrate='90000' id='116' name='red'><parameter name='bindings' value='100'/></payload-type>"
    "<payload-type clockrate='90000' id='96' name='rtx'><parameter name='rtx-time' value='3000'/><parameter name='apt' value='100'/></payload-type>"
    "<payload-type clockrate='90000' id='117' name='ulpfec'/>"
    "<encryption><crypto crypto-suite='AES_CM_128_HMAC_SHA1_80' key-params='inline:EBESExQVFhcYGRobHB0eH+Dh4uPk5ebn6Onq6+zt|2^31' tag='1'/>"
    "<crypto crypto-suite='AES_CM_128_HMAC_SHA1_80' key-params='inline:EBESExQVFhcYGRobHB0eH+Dh4uPk5ebn6Onq6+zt|2^20|9:4'"
    " session-params='KDR=3 WSH=128' tag='2'/></encryption>"
    "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='cam' cname='alice@example.com' content='interactive video'>"
    "<ssrc id='4000000000'/><ssrc id='17'/></source>"
    "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='screen' cname='alice@example.com' content='non-interactive video'>"
    "<ssrc id='6'/></source>"
    "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='2' uri='urn:ietf:params:rtp-hdrext:toffset' senders='both'/>"
    "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='3' uri='http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time'"
    " senders='initiator'/>"
    "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='transport-cc'/></description>"
    "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' pwd='vpw' ufrag='vu' usertcpmux='false'>"
    "<candidate component='1' foundation='7' generation='0' id='1' ip='192.0.2.10' network='0' port='5000' priority='2130706431'"
    " protocol='UDP' type='host'/>"
    "<candidate component='1' foundation='7' generation='0' id='2' ip='198.51.100.1' network='0' port='61000' priority='2130706431'"
    " protocol='UDP' rel-addr='10.0.0.5' rel-port='5000' type='srflx'/>"
    "<candidate component='2' foundation='7' generation='0' id='3' ip='192.0.2.10' network='0' port='5001' priority='2130706431'"
    " protocol='UDP' type='host'/>"
    "<candidate component='2' foundation='7' generation='0' id='4' ip='2001:db8::7' network='0' port='5003' priority='2130706431'"
    " protocol='UDP' rel-addr='fd00::1' rel-port='5001' type='srflx'/></transport></content>"
    "<content creator='initiator' name='3'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
    "<payload-type channels='2' clockrate='48000' id='111' name='OPUS'><parameter name='minptime' value='10'/>"
    "<parameter name='useinbandfec' value='1'/><rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='transport-cc'/></payload-type>"
    "<payload-type channels='2' clockrate='48000' id='63' name='red'><parameter name='bindings' value='111/111'/></payload-type>"
    "<payload-type clockrate='8000' id='0' name='PCMU'/>"
    "<encryption><crypto crypto-suite='AES_256_CM_HMAC_SHA1_80'"
    " key-params='inline:EBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi/g4eLj5OXm5+jp6uvs7Q==|2^31' tag='1'/></encryption>"
    "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='mic' cname='alice@example.com' content='interactive audio'>"
    "<ssrc id='5'/></source>"
    "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='1' uri='urn:ietf:params:rtp-hdrext:ssrc-audio-level' senders='both'/>"
    "</description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' pwd='apw' ufrag='au' usertcpmux='false'>"
    "<candidate component='1' foundation='7' generation='0' id='5' ip='192.0.2.10' network='0' port='6000' priority='2130706431'"
    " protocol='UDP' type='host'/>"
    "<candidate component='2' foundation='7' generation='0' id='6' ip='192.0.2.10' network='0' port='6001' priority='2130706431'"
    " protocol='UDP' type='host'/></transport></content></jingle>";

// The library initialised, a transport manager with a UDP transport, the offer's capabilities
// and the bytes that the translation writes for them: the document both sides read.
struct Fixture {
    ZelAllocator *heap = zelbench::MallocHeap();
    ZelFakeTransport udp{"UDP", "Fake UDP", true};
    ZelTransportManager manager;
    ZelCapabilities caps;
    std::string bytes;

    Fixture()
    {
        if (!ZelXmlInitialize() || !ZelProtocolStackInitialize() || ZelTransportManagerConstruct(&manager, heap) == nullptr ||
            !ZelTransportManagerRegisterTransport(&manager, udp.transport()) || !Read(kOffer, sizeof kOffer - 1, &caps) ||
            !Write(caps, &bytes) || caps.connections.end - caps.connections.begin != 2) {
            std::abort();
        }
    }

    bool Read(const char *text, std::size_t size, ZelCapabilities *out)
    {
        void *jingle = ZelXsdParseBuffer(text, size, &ZelJingleJingleSchema, heap);
        if (jingle == nullptr) return false;
        const ZelJingleS0Impl *s0 = ZelJingleS0GetImpl_(&ZelJingleGetImpl_(static_cast<ZelJingle *>(jingle))->S0);
        const bool ok = ZelCapabilitiesConstructFromJingle(out, (s0->presence[0] & 1u) != 0 ? &s0->content : nullptr, &manager, heap) != nullptr;
        ZelJingleJingleSchema.elements[0]->destroy(jingle, heap);
        return ok;
    }

    bool Write(const ZelCapabilities &from, std::string *out)
    {
        ZelVector_ZelJingleContent contents;
        if (ZelJingleContentsConstructFromCapabilities(&contents, &from, heap) == nullptr) return false;
        ZelJingle j;
        bool ok = ZelJingleConstructWithValues(&j, ZEL_JINGLEATTRSACTION_SessionInitiate, "s1", heap) != nullptr;
        if (ok) {
            ZelString text;
            ZelStringConstructDefault(&text, heap);
            ok = ZelJingleSetContent(&j, &contents) != nullptr && ZelJingleJingleEncodeRoot(&j, 0, &text);
            out->assign(ZelStringCStr(&text), ZelStringLength(&text));
            ZelStringDestruct(&text);
            ZelJingleDestruct(&j);
        }
        ZelVector_ZelJingleContentDestruct(&contents);
        return ok;
    }
};

Fixture &Shared()
{
    static Fixture f;
    return f;
}

// Capabilities to contents to bytes.
void BM_JingleTranslateAndWrite(benchmark::State &state)
{
    Fixture &f = Shared();
    std::string out;
    for (auto _ : state) {
        if (!f.Write(f.caps, &out)) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

// Bytes to contents to capabilities.
void BM_JingleReadAndTranslate(benchmark::State &state)
{
    Fixture &f = Shared();
    for (auto _ : state) {
        ZelCapabilities caps;
        if (!f.Read(f.bytes.data(), f.bytes.size(), &caps)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(caps.connections.begin);
        ZelCapabilitiesDestruct(&caps);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

// The reading alone, without the translation: where the time of reading goes.
void BM_JingleParse(benchmark::State &state)
{
    Fixture &f = Shared();
    for (auto _ : state) {
        void *jingle = ZelXsdParseBuffer(f.bytes.data(), f.bytes.size(), &ZelJingleJingleSchema, f.heap);
        if (jingle == nullptr) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(jingle);
        ZelJingleJingleSchema.elements[0]->destroy(jingle, f.heap);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

// Both ways: read and translate, then translate and write.
void BM_JingleRoundTrip(benchmark::State &state)
{
    Fixture &f = Shared();
    std::string out;
    for (auto _ : state) {
        ZelCapabilities caps;
        if (!f.Read(f.bytes.data(), f.bytes.size(), &caps) || !f.Write(caps, &out)) state.SkipWithError("round trip failed");
        ZelCapabilitiesDestruct(&caps);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

// libxml2 reading the same bytes into its tree.
void BM_Libxml2Read(benchmark::State &state)
{
    Fixture &f = Shared();
    for (auto _ : state) {
        _xmlDoc *doc = xmlReadMemory(f.bytes.data(), static_cast<int>(f.bytes.size()), "noname.xml", nullptr, 0);
        if (doc == nullptr) state.SkipWithError("libxml2 refused the document");
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

// libxml2 reading the same bytes and writing its tree out again.
void BM_Libxml2ReadAndWrite(benchmark::State &state)
{
    Fixture &f = Shared();
    for (auto _ : state) {
        _xmlDoc *doc = xmlReadMemory(f.bytes.data(), static_cast<int>(f.bytes.size()), "noname.xml", nullptr, 0);
        if (doc == nullptr) {
            state.SkipWithError("libxml2 refused the document");
            break;
        }
        unsigned char *mem = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc, &mem, &size);
        benchmark::DoNotOptimize(mem);
        xmlFree(mem);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

} // namespace

BENCHMARK(BM_JingleTranslateAndWrite);
BENCHMARK(BM_JingleReadAndTranslate);
BENCHMARK(BM_JingleParse);
BENCHMARK(BM_JingleRoundTrip);
BENCHMARK(BM_Libxml2Read);
BENCHMARK(BM_Libxml2ReadAndWrite);
