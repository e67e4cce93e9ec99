/*
 * Brings the module up and down by walking one table of initialise and uninitialise pairs, with
 * one use count shared by both entry points, and keeps the log category index for callers to read.
 */
#include "Msdl/ZelMsdl.h"

#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelMisc.h"
#include "Utils/ZelUtils.h"
#include "Xml/ZelXmlNamespace.h"

namespace {

ZelInt gMsdlCount = 0;
ZelInt gMsdlLogCategory = -1;

// Registering again finds the existing name: the index stays the same across initialisations.
ZelBool ZelMsdlInitializeLogCategory_()
{
    gMsdlLogCategory = ZelLogRegisterCategory("ZelMsdl", "Session Configuration Exchange Language (MSDL)");
    return gMsdlLogCategory != -1;
}

// Order matters: the category is registered last, after the layers, and has no undo, so
// gMsdlLogCategory keeps its index after uninitialisation.
const ZelInitTableEntry kMsdlTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelXsdParserInitialize, ZelXsdParserUninitialize},
    {ZelMsdlInitializeLogCategory_, nullptr},
};

} // namespace

extern "C" {

ZelBool ZelMsdlInitialize(void)
{
    return ZelInitTableInitializeEx(kMsdlTable, ZEL_ARRAY_COUNT(kMsdlTable), &gMsdlCount);
}

void ZelMsdlUninitialize(void)
{
    ZelInitTableUninitializeEx(kMsdlTable, ZEL_ARRAY_COUNT(kMsdlTable), &gMsdlCount);
}

ZelInt ZelMsdlGetLogCategory(void) { return gMsdlLogCategory; }

} // extern "C"
