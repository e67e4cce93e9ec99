// The module pairs of the library's table whose modules are not built yet (see
// TesmoStubModule.h): the local renderer registry.
#ifndef TESMO_CLIENT_STUBS_TESMO_MODULE_STUBS_H
#define TESMO_CLIENT_STUBS_TESMO_MODULE_STUBS_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

ZelBool TesmoLocalRendererInitialize(void);
void TesmoLocalRendererUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
