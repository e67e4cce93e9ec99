// link: zel_cncp zel_signaling zel_xml zel_base xml2
// The one-call parse of the three event packages (participants, meshes, selected participants)
// over arbitrary text: a conference sends these documents, so every byte is outside input. The
// first input byte picks the parser flags (bit 0: none, or sequences in any order with checked
// values whose failure fails the parse) and the writer's compact flag (bit 1); the rest, up to
// its first zero byte, is the document, which each package reads in turn. Nothing may crash,
// leak or read out of bounds. A package read is written; when libxml2 takes the document as
// well-formed it takes the written text too; read in document order (flags 0), the written text
// reads back into a package that writes a text which is a fixpoint of reading and writing (the
// first writing may differ from the second: readers normalise line breaks, attributes take their
// defaults, and foreign content is rebuilt with its namespace declarations after its attributes).
#include <cstdint>
#include <cstring>
#include <string>

#include "Cncp/ZelMeshPackage.h"
#include "Cncp/ZelParticipantPackage.h"
#include "Cncp/ZelSelectedParticipantPackage.h"
#include "Xml/ZelXsdParser.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"
#include "ZelFuzzLibxml.h"

namespace {

template <class P>
struct Package {
    P *(*parse)(const char *, ZelUint32, ZelAllocator *);
    ZelBool (*write)(const P *, ZelUint32, ZelString *);
    void (*destroy)(P *);

    // The document read as a package and written again; false when it does not read.
    bool Rewrite(const std::string &document, ZelUint32 flags, ZelUint32 compact, std::string *written) const
    {
        P *p = parse(document.c_str(), flags, ZelFuzzHeap());
        if (p == nullptr) return false;
        ZelString out;
        ZelStringConstructDefault(&out, ZelFuzzHeap());
        const bool ok = write(p, compact, &out);
        destroy(p);
        *written = ok ? std::string(ZelStringCStr(&out), ZelStringLength(&out)) : std::string();
        ZelStringDestruct(&out);
        return ok;
    }

    void Check(const std::string &document, ZelUint32 flags, ZelUint32 compact) const
    {
        std::string first, second, third;
        if (!Rewrite(document, flags, compact, &first)) return;
        if (ZelFuzzWellFormed(document.data(), document.size())) CHECK(ZelFuzzWellFormed(first.data(), first.size()));
        // Read in any order, a sequence whose required member is missing still reads, so the
        // written text need not read back; in document order it must.
        if (flags != 0) return;
        CHECK(Rewrite(first, flags, compact, &second));
        CHECK(Rewrite(second, flags, compact, &third));
        CHECK(third == second);
    }
};

const Package<ZelPartPkgParticipantPackage> kParticipants = {ZelPartPkgContentCreateFromXml, ZelPartPkgContentEncodeRoot,
                                                             ZelPartPkgContentDestroy};
const Package<ZelMeshPkgMeshPackage> kMeshes = {ZelMeshPkgContentCreateFromXml, ZelMeshPkgContentEncodeRoot,
                                                ZelMeshPkgContentDestroy};
const Package<ZelSelPartPkgSelectedParticipantPackage> kSelected = {ZelSelPartPkgContentCreateFromXml,
                                                                    ZelSelPartPkgContentEncodeRoot, ZelSelPartPkgContentDestroy};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) return 0;
    const ZelUint32 flags =
        (data[0] & 1u) != 0 ? (ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError)
                            : 0u;
    const ZelUint32 compact = (data[0] & 2u) != 0 ? 1u : 0u;
    const std::string document(reinterpret_cast<const char *>(data + 1),
                               strnlen(reinterpret_cast<const char *>(data + 1), size - 1));
    kParticipants.Check(document, flags, compact);
    kMeshes.Check(document, flags, compact);
    kSelected.Check(document, flags, compact);
    return 0;
}
