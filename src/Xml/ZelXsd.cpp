#include "Xml/ZelXsd.h"

#include "Os/ZelAssert.h"

extern "C" {

ZelBool ZelXsdParticleIsSkippable(const ZelXsdParticle *particle)
{
    if (particle->minOccurs == 0) return true;
    if (particle->kind == ZEL_XSDPARTICLEKIND_Group || particle->kind == ZEL_XSDPARTICLEKIND_GroupRef) {
        const ZelXsdCompositorCell *cell =
            particle->kind == ZEL_XSDPARTICLEKIND_Group ? particle->groupCell : particle->groupRefCell;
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

} // extern "C"
