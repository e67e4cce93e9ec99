// link: zel_signalingroots zel_signaling zel_xml zel_base xml2
// The signalling base types on the wire: writing a message header, a media source and show
// parameters (with the short names, as messages carry them), and reading the same bytes back
// into values, side by side with libxml2 reading the same bytes into its document tree.
// Run: taskset -c N build/bench/bench/ZelProtocol_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelProtocolRootsXsd.h"
#include "ZelBenchHeap.h"

// libxml2's reader, declared here: its headers need an include path of their own.
extern "C" {
struct _xmlDoc;
// With C linkage the linker matches by name alone, so a parameter list that differs from the
// library's is not reported. Keep both signatures in step by hand.
_xmlDoc *xmlReadMemory(const char *buffer, int size, const char *url, const char *encoding, int options);
void xmlFreeDoc(_xmlDoc *doc);
}

namespace {

// These texts only seed the samples. The loops work on what the encoder writes from the value read
// here, so the measured length can differ from the literal's.
const char kHeader[] = "<header isFocus='true'><dialogId><local>4711</local><remote>815</remote></dialogId>"
                       "<auth algorithm='hmac-sha1'>c2VjcmV0IHRva2VuIHRleHQ=</auth></header>";
const char kSource[] = "<source id='12' idStr='camera-12' secondaryId='3' name='Front &amp; centre' type='video' "
                       "signal='main' dyn='true'><prop><nm>codec</nm><val>H264-SVC</val></prop>"
                       "<prop><nm>layers</nm><val>3</val></prop><ssrcMap connId='1'><ssrc>305419896</ssrc>"
                       "<ssrc>305419897</ssrc><ssrc>305419898</ssrc></ssrcMap><rc id='ptz'>"
                       "<parameter id='pan' mode='relative' min='-180' max='180'/>"
                       "<parameter id='zoom' mode='absolute' min='1' max='10'/></rc></source>";
const char kParams[] = "<params><ws><w>1280</w><h>720</h></ws><fps>30</fps><pr>27648000</pr><pref>1</pref>"
                       "<bw>2500000</bw><mws><w>320</w><h>180</h></mws><mfps>7</mfps><mpr>403200</mpr>"
                       "<mbw>150000</mbw><tsto>50</tsto><cid>2</cid></params>";

template <class T>
using Encoder = ZelBool (*)(const T *, const char *, const char *, const char *, const char *, ZelUint32, ZelString *);

// One row ties a schema, a text and an encoder together through untyped pointers. The type the
// schema reads into has to be the type write casts to; a row that mixes two types still compiles.
struct Kind {
    const ZelXsdSchema *schema;
    const char *source;
    const char *name;
    bool (*write)(const void *, const char *, ZelString *);
};

// The encoder is a template argument, so each instantiation is an ordinary function whose address
// fits Kind::write.
template <class T, Encoder<T> encode>
bool WriteAs(const void *value, const char *name, ZelString *out)
{
    return encode(static_cast<const T *>(value), name, "", "", ZELPROTOCOL_NAMESPACE, 1, out);
}

// The row number is the benchmark argument: 0 is header, 1 source, 2 params. A new row is measured
// only once the DenseRange(0, 2) registrations are widened too.
const Kind kKinds[] = {
    {&ZelProtocolRootsHeaderSchema, kHeader, "header", WriteAs<ZelProtocolHeaderInfo, ZelProtocolHeaderInfoEncode>},
    {&ZelProtocolRootsSourceSchema, kSource, "source", WriteAs<ZelProtocolSource, ZelProtocolSourceEncode>},
    {&ZelProtocolRootsParamsSchema, kParams, "params", WriteAs<ZelProtocolShowParameters, ZelProtocolShowParametersEncode>},
};

// The value comes from MallocHeap and belongs to the caller, who returns it through the schema's
// elements[0]->destroy with that same heap. Null means the bytes did not read.
void *Read(const Kind &k, const std::string &bytes)
{
    return ZelXsdParseBuffer(bytes.data(), bytes.size(), k.schema, zelbench::MallocHeap());
}

// The kind's value and the bytes it writes.
struct Sample {
    const Kind &kind;
    void *value;
    std::string bytes;
    // A failed read and a failed write both leave bytes empty; value is null only after a failed
    // read.
    explicit Sample(const Kind &k) : kind(k), value(Read(k, k.source))
    {
        ZelString out;
        ZelStringConstructDefault(&out, zelbench::MallocHeap());
        if (value != nullptr && k.write(value, k.name, &out)) bytes.assign(ZelStringCStr(&out), ZelStringLength(&out));
        ZelStringDestruct(&out);
    }
    ~Sample()
    {
        if (value != nullptr) kind.schema->elements[0]->destroy(value, zelbench::MallocHeap());
    }
};

void BM_Encode(benchmark::State &state)
{
    Sample s(kKinds[state.range(0)]);
    // One test covers both failures, ahead of the loop, so that write is not handed the null value
    // of a failed read.
    if (s.bytes.empty()) {
        state.SkipWithError("the sample does not read");
        return;
    }
    ZelString out;
    ZelStringConstructDefault(&out, zelbench::MallocHeap());
    for (auto _ : state) {
        // The string is emptied rather than constructed anew, so each round writes one message
        // from length zero.
        ZelStringEraseN(&out, 0, ZelStringLength(&out));
        benchmark::DoNotOptimize(s.kind.write(s.value, s.kind.name, &out));
    }
    ZelStringDestruct(&out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
    state.SetLabel(s.kind.name);
}
BENCHMARK(BM_Encode)->DenseRange(0, 2);

void BM_Parse(benchmark::State &state)
{
    Sample s(kKinds[state.range(0)]);
    for (auto _ : state) {
        void *v = Read(s.kind, s.bytes);
        if (v == nullptr) {
            state.SkipWithError("the written bytes do not read");
            return;
        }
        // Freeing the value belongs to the timed round, as xmlFreeDoc does in the libxml2 loop, so
        // both figures cover building and releasing.
        s.kind.schema->elements[0]->destroy(v, zelbench::MallocHeap());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
    state.SetLabel(s.kind.name);
}
BENCHMARK(BM_Parse)->DenseRange(0, 2);

void BM_Libxml2Read(benchmark::State &state)
{
    Sample s(kKinds[state.range(0)]);
    for (auto _ : state) {
        // The input is the encoder's output, the same bytes BM_Parse reads, and not the literal
        // from kKinds.
        _xmlDoc *doc = xmlReadMemory(s.bytes.data(), static_cast<int>(s.bytes.size()), nullptr, nullptr, 0);
        if (doc == nullptr) {
            state.SkipWithError("libxml2 does not read the written bytes");
            return;
        }
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
    state.SetLabel(s.kind.name);
}
BENCHMARK(BM_Libxml2Read)->DenseRange(0, 2);

} // namespace
