// Hand-written operations of the import test schema, compiled with its generated code.
#include "Xsd/ZelXsdImportXsd.h"

extern "C" ZelInt ZelXsdImportEnvelopeTypeGetPercent(const ZelXsdImportEnvelopeType *x, ZelInt fallback)
{
    const ZelXsdImportEnvelopeTypeS0 *content = &ZelXsdImportEnvelopeTypeGetImpl_(x)->content;
    return ZelXsdImportEnvelopeTypeS0HasPercent(content) ? ZelXsdImportEnvelopeTypeS0GetImpl_(content)->percent : fallback;
}
