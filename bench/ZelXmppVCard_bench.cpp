// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base expat
// vCards per second: a vCard with a 64 KiB photo (base64 in lines of 76 characters, as clients
// publish it) decoded by ZelXmppVCardCreateFromXml against libexpat's SAX parser with handlers
// that copy names, attributes and text as a value builder would; and the removal of white space
// from a 100 KB BINVAL as the own vCard's publication does it (one compacting pass over the
// photo's unshared copy) against erasing each blank in place, the copy counted in both.
// Run: taskset -c N build/bench/bench/ZelXmppVCard_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/ZelXmppVCardDocument.h"
#include "ZelExpatBench.h"
#include "ZelXsdBench.h"

namespace {

// base64 text of about `bytes` characters, broken into lines of 76 with CR LF and an indent.
std::string Base64Lines(std::size_t bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    unsigned x = 12345;
    for (std::size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        s += kAlphabet[(x >> 16) % 64];
        if (i % 76 == 75) s += "\r\n    ";
    }
    return s;
}

std::string PhotoVCard(std::size_t bytes)
{
    return "<vCard xmlns='vcard-temp'><FN>Bench Person</FN><N><FAMILY>Person</FAMILY><GIVEN>Bench</GIVEN></N>"
           "<TEL><WORK/><VOICE/><NUMBER>+47 100 00 000</NUMBER></TEL><EMAIL><INTERNET/><USERID>bench@example.org</USERID></EMAIL>"
           "<PHOTO><TYPE>image/png</TYPE><BINVAL>\n    " +
           Base64Lines(bytes) + "\n  </BINVAL></PHOTO></vCard>";
}

const std::string &Photo64k()
{
    static const std::string doc = PhotoVCard(64 * 1024);
    return doc;
}

void BM_VCardPhotoDecode(benchmark::State &state)
{
    ZelXmlInitialize();
    ZelString text;
    ZelStringConstructCStr(&text, Photo64k().c_str(), zelbench::MallocHeap());
    for (auto _ : state) {
        ZelXmppVCard *card = ZelXmppVCardCreateFromXml(&text, ZEL_XSDPARSERFLAG_TreatSeqAsAll, zelbench::MallocHeap());
        if (card == nullptr) {
            state.SkipWithError("decoding failed");
            break;
        }
        ZelXmppVCardDestroy(card);
    }
    ZelStringDestruct(&text);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Photo64k().size()));
    ZelXmlUninitialize();
}
BENCHMARK(BM_VCardPhotoDecode);

void BM_ExpatVCardPhotoDecode(benchmark::State &state) { zelbench::ExpatParseCopying(state, {Photo64k()}); }
BENCHMARK(BM_ExpatVCardPhotoDecode);

// One compacting pass: each iteration compacts a new reference of the decoded vCard, whose
// photo is unshared (its BINVAL copied) before the blanks go.
void BM_BinvalCompactingPass(benchmark::State &state)
{
    ZelXmlInitialize();
    ZelString text;
    ZelStringConstructCStr(&text, PhotoVCard(100 * 1000).c_str(), zelbench::MallocHeap());
    ZelXmppVCard *card = ZelXmppVCardCreateFromXml(&text, ZEL_XSDPARSERFLAG_TreatSeqAsAll, zelbench::MallocHeap());
    ZelStringDestruct(&text);
    if (card == nullptr) state.SkipWithError("decoding failed");
    for (auto _ : state) {
        if (card == nullptr) break;
        ZelXmppVCard copy;
        ZelXmppVCardConstructCopy(&copy, card);
        if (!ZelXmppVCardCompactPhotos(&copy)) state.SkipWithError("compacting failed");
        ZelXmppVCardDestruct(&copy);
    }
    ZelXmppVCardDestroy(card);
    ZelXmlUninitialize();
}
BENCHMARK(BM_BinvalCompactingPass);

// The erase-in-place reading: scan from the start and erase each blank where it stands, on a
// copy of the same BINVAL text.
void BM_BinvalEraseInPlace(benchmark::State &state)
{
    const std::string binval = "\n    " + Base64Lines(100 * 1000) + "\n  ";
    ZelString source;
    ZelStringConstructCStrLen(&source, binval.data(), static_cast<ZelUint>(binval.size()), zelbench::MallocHeap());
    for (auto _ : state) {
        ZelString s;
        ZelStringConstructCopy(&s, &source);
        for (ZelUint i = 0; i < ZelStringLength(&s);) {
            const char c = ZelStringCStr(&s)[i];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ZelStringEraseN(&s, i, 1);
            } else {
                ++i;
            }
        }
        benchmark::DoNotOptimize(ZelStringLength(&s));
        ZelStringDestruct(&s);
    }
    ZelStringDestruct(&source);
}
BENCHMARK(BM_BinvalEraseInPlace);

} // namespace
