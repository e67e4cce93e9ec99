// A log listener that writes every admitted record to the Android system log, with priority
// INFO and the tag "tesmo-sdk", one log entry per formatted piece: one per record in the columns
// form, one per piece in the plain form, optionally wrapped in ANSI colour entries.
#ifndef ZEL_OS_ANDROID_LOG_LISTENER_H
#define ZEL_OS_ANDROID_LOG_LISTENER_H

#include "Os/ZelLog.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelAndroidLogListener {
    ZelLogListener listener; /* data points back at this record */
    ZelUint8 columns;        /* 1 (the default): the columns form; 0: the plain form */
    ZelUint8 plain;          /* 1: no colour sequences even when colour is on */
    ZelUint8 colour;         /* 1: each record wrapped in its level's colour */
} ZelAndroidLogListener;

ZelAndroidLogListener *ZelAndroidLogListenerConstruct(ZelAndroidLogListener *x, ZelAllocator *allocator);
void ZelAndroidLogListenerDestruct(ZelAndroidLogListener *x);
void ZelAndroidLogListenerSetColumns(ZelAndroidLogListener *x, ZelBool flag);
void ZelAndroidLogListenerSetPlain(ZelAndroidLogListener *x, ZelBool flag);
void ZelAndroidLogListenerSetColour(ZelAndroidLogListener *x, ZelBool flag);
ZelLogListener *ZelAndroidLogListenerGetListener(ZelAndroidLogListener *x);

#ifdef __cplusplus
}
#endif

#endif
