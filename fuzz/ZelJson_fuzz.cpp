// link: zel_web zel_xml zel_base
// Parses arbitrary text as JSON. What parses is written, and the written text must parse again
// to an equal tree; a copy writes the same text as its source; a number reads as strtod reads
// its text. Nothing may crash, leak, recurse without bound or read past the text.
#include "Web/ZelJson.h"

#include <cstring>
#include <locale.h>
#include <string>

#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

bool Equal(const ZelJson *a, const ZelJson *b);

struct Lookup {
    const ZelJson *other;
    bool equal;
};

bool Equal(const ZelJson *a, const ZelJson *b)
{
    if (ZelJsonGetType(a) != ZelJsonGetType(b)) return false;
    switch (ZelJsonGetType(a)) {
    case ZEL_JSONTYPE_Object: {
        ZelSizeT na = 0, nb = 0;
        ZelJsonObjectForEach(a, [](const ZelString *, const ZelJson *, void *d) { return ++*static_cast<ZelSizeT *>(d), ZelBool(true); }, &na);
        ZelJsonObjectForEach(b, [](const ZelString *, const ZelJson *, void *d) { return ++*static_cast<ZelSizeT *>(d), ZelBool(true); }, &nb);
        if (na != nb) return false;
        Lookup l{b, true};
        ZelJsonObjectForEach(
            a,
            [](const ZelString *name, const ZelJson *v, void *d) {
                auto *l = static_cast<Lookup *>(d);
                std::string key(ZelStringCStr(name), ZelStringLength(name));
                if (key.find('\0') != std::string::npos) return ZelBool(true); // not addressable by C text
                const ZelJson *o = ZelJsonObjectGetMember(l->other, key.c_str());
                l->equal = o != nullptr && Equal(v, o);
                return ZelBool(l->equal);
            },
            &l);
        return l.equal;
    }
    case ZEL_JSONTYPE_Array:
        if (ZelJsonArrayGetSize(a) != ZelJsonArrayGetSize(b)) return false;
        for (ZelSizeT i = 0; i < ZelJsonArrayGetSize(a); ++i)
            if (!Equal(ZelJsonArrayAt(a, i), ZelJsonArrayAt(b, i))) return false;
        return true;
    case ZEL_JSONTYPE_Number: {
        // A number reads as strtod reads its text in the C locale, bit for bit.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        const double mine = ZelJsonGetNumber(a);
        const double theirs = strtod_l(ZelStringCStr(static_cast<const ZelString *>(a->payload)), nullptr, c);
        CHECK(std::memcmp(&mine, &theirs, sizeof mine) == 0);
    }
        [[fallthrough]];
    case ZEL_JSONTYPE_String: {
        const ZelString *sa = static_cast<const ZelString *>(a->payload);
        const ZelString *sb = static_cast<const ZelString *>(b->payload);
        return ZelStringEqual(sa, sb);
    }
    default:
        return true;
    }
}

std::string Write(const ZelJson *j)
{
    ZelString s;
    ZelStringConstructDefault(&s, ZelFuzzHeap());
    CHECK(ZelJsonSerialize(j, &s));
    std::string out(ZelStringCStr(&s), ZelStringLength(&s));
    ZelStringDestruct(&s);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size); // zero-terminated by c_str()
    ZelJson j;
    if (ZelJsonConstruct(&j, text.c_str(), ZelFuzzHeap()) == nullptr) return 0;
    std::string once = Write(&j);
    ZelJson again;
    CHECK(ZelJsonConstruct(&again, once.c_str(), ZelFuzzHeap()) != nullptr);
    CHECK(Equal(&j, &again));
    ZelJson copy;
    CHECK(ZelJsonConstructCopy(&copy, &j) != nullptr);
    CHECK(Write(&copy) == once);
    ZelJsonDestruct(&copy);
    ZelJsonDestruct(&again);
    ZelJsonDestruct(&j);
    return 0;
}
