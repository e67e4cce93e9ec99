// Stand-in until the local renderer registry lands: the registry registers no log category and
// holds nothing before a renderer is added, so there is nothing to bring up.
#include "TesmoClient/Stubs/TesmoModuleStubs.h"

ZelBool TesmoLocalRendererInitialize(void) { return true; }

void TesmoLocalRendererUninitialize(void) {}
