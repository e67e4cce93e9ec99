/* The endpoint's library-wide calls: the library's initialisation and uninitialisation, its
   version texts and the experimental options. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_ENDPOINT_H
#define TESMO_CLIENT_TESMO_ENDPOINT_H

#include "Utils/ZelExport.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Brings every module of the library up (counted: later calls only count). Ignores SIGPIPE on
   every call. False, with nothing left up and the count unchanged, when a module fails. Called
   from one thread, before any public object is constructed. */
ZEL_EXPORT ZelBool TesmoEndpointInitialize(void);
/* Counts down; the last call releases every module, the last one first. Never more often than
   TesmoEndpointInitialize succeeded (the process stops on a surplus call). */
ZEL_EXPORT void TesmoEndpointUninitialize(void);
/* The options as JSON, percent-decoded first ("%7B%7D" is "{}"). False, with the earlier options
   kept, when the text is not JSON or the library is not initialised. */
ZEL_EXPORT ZelBool TesmoEndpointSetExperimentalOptions(const char *options);
/* "4.1.14.10" and "RELEASE_4_1_14_10"; valid while the library is initialised (NULL before). */
ZEL_EXPORT const ZelString *TesmoEndpointGetVersion(void);
ZEL_EXPORT const ZelString *TesmoEndpointGetBuildTag(void);

#ifdef __cplusplus
}
#endif

#endif
