// The generic device's construction and the calls through which it reaches each kind of device
// object. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_DEVICE_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_DEVICE_INTERNAL_H

#include "TesmoClient/TesmoDevice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a kind of device offers the generic handle. Each kind's module registers its calls when
   it initialises; a kind without calls has no id or name and cannot be shown. */
typedef struct TesmoDeviceKindCalls_ {
    const ZelString *(*getId)(const ZelSharedPtr *device);
    const ZelString *(*getName)(const ZelSharedPtr *device);
    /* Kinds that can be shown in a local renderer; NULL for the others. */
    ZelBool (*addToLocalRenderer)(const ZelSharedPtr *device, const ZelSharedPtr *renderer, ZelBool isStatic);
    ZelBool (*removeFromLocalRenderer)(const ZelSharedPtr *device, const ZelSharedPtr *renderer);
} TesmoDeviceKindCalls_;

/* calls (kept by address; NULL withdraws them, back to what the library has built in: the remote
   speaker's and renderer's id and name) for the kind; types outside the eleven are ignored. */
void TesmoDeviceSetKindCalls_(TesmoDeviceType type, const TesmoDeviceKindCalls_ *calls);

/* A new generic handle on the typed handle (one use reference of its own); NULL, nothing held,
   when either allocation fails. */
TesmoDevice *TesmoDeviceConstruct_(TesmoDevice *device, const ZelSharedPtr *typed, TesmoDeviceType type,
                                   ZelAllocator *allocator);
/* The deleter: releases the wrapped handle and returns the record. */
void TesmoDeviceImplDelete_(void *record, ZelAllocator *allocator);

#ifdef __cplusplus
}
#endif

#endif
