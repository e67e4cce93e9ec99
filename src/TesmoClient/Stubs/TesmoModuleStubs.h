// The module pairs of the library's table whose modules are not built yet (see
// TesmoStubModule.h): the VP8 and audio codec plug-ins, the SRTP crypto plug-in, the TLS
// transport and the local renderer registry.
#ifndef TESMO_CLIENT_STUBS_TESMO_MODULE_STUBS_H
#define TESMO_CLIENT_STUBS_TESMO_MODULE_STUBS_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

ZelBool ZelVp8PlugInInitialize(void);
void ZelVp8PlugInUninitialize(void);
ZelBool ZelOpusPlugInInitialize(void);
void ZelOpusPlugInUninitialize(void);
ZelBool ZelSpeexPlugInInitialize(void);
void ZelSpeexPlugInUninitialize(void);
ZelBool ZelRedPlugInInitialize(void);
void ZelRedPlugInUninitialize(void);
ZelBool ZelL16PlugInInitialize(void);
void ZelL16PlugInUninitialize(void);
ZelBool ZelSrtpPlugInInitialize(void);
void ZelSrtpPlugInUninitialize(void);
ZelBool ZelCsTlsInitialize(void);
void ZelCsTlsUninitialize(void);
ZelBool TesmoLocalRendererInitialize(void);
void TesmoLocalRendererUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
