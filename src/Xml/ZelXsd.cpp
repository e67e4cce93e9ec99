/*
 * Answers whether a particle or model group may match nothing, and turns doubles into text and
 * back in the C locale, so that the decimal separator is a point whatever locale the process runs
 * in. The two optionality functions call each other down nested groups, so the records must not
 * lead back to themselves through required particles.
 */
#include "Xml/ZelXsd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "Os/ZelAssert.h"

namespace {

locale_t CLocale()
{
    // Made on the first call and not freed; C++ runs this initialization once even when threads
    // race.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

} // namespace

extern "C" {

ZelBool ZelXsdParticleIsSkippable(const ZelXsdParticle *particle)
{
    if (particle->minOccurs == 0) return true;
    if (particle->kind == ZEL_XSDPARTICLEKIND_Group || particle->kind == ZEL_XSDPARTICLEKIND_GroupRef) {
        const ZelXsdCompositorCell *cell =
            particle->kind == ZEL_XSDPARTICLEKIND_Group ? particle->groupCell : particle->groupRefCell;
        // A missing cell or compositor leaves the particle required.
        return cell != nullptr && cell->compositor != nullptr && ZelXsdCompositorIsOptional(cell->compositor);
    }
    return false;
}

ZelBool ZelXsdCompositorIsOptional(const ZelXsdCompositor *compositor)
{
    switch (compositor->kind) {
    case ZEL_XSDCOMPOSITORKIND_Sequence:
    case ZEL_XSDCOMPOSITORKIND_All:
        for (ZelUint32 i = 0; i < compositor->count; ++i)
            if (!ZelXsdParticleIsSkippable(compositor->particles[i])) return false;
        return true;
    case ZEL_XSDCOMPOSITORKIND_Choice:
        for (ZelUint32 i = 0; i < compositor->count; ++i)
            if (ZelXsdParticleIsSkippable(compositor->particles[i])) return true;
        return false;
    default:
        ZEL_ASSERT_TEXT(false, "ZEL_FALSE", "ZelXsdCompositorIsOptional", "Xml/ZelXsdParser");
        return false;
    }
}

double ZelXsdStrToDouble(const char *s, char **end, ZelBool *outOfRange)
{
    // strtod_l sets errno only on failure, so an old ERANGE would be mistaken for this call's.
    errno = 0;
    const double value = strtod_l(s, end, CLocale());
    const int err = errno;
    errno = 0;
    if (outOfRange != nullptr) *outOfRange = err == ERANGE;
    return value;
}

ZelString *ZelXsdAppendDouble(ZelString *out, const char *format, double value)
{
    // The thread formats in the C locale for this one call.
    char buf[512];
    const locale_t previous = uselocale(CLocale());
    const int n = std::snprintf(buf, sizeof buf, format, value);
    uselocale(previous);
    // snprintf returns the length it needed: 512 or more means truncated text, which is not
    // appended.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return nullptr;
    return ZelStringAppendCStrLen(out, buf, static_cast<ZelUint>(n));
}

} // extern "C"
