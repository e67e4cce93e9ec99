// A geographic position as the platform's location service reports it.
#ifndef ZEL_UTILS_LOCATION_H
#define ZEL_UTILS_LOCATION_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Holds plain values and owns nothing, so it needs no destructor. Values are stored as given,
// without range checks.
typedef struct ZelLocation {
    double latitude;
    double longitude;
    double altitude;
} ZelLocation;

ZelLocation *ZelLocationConstructDefault(ZelLocation *location);
// Writes all three fields, so the storage may be uninitialised, and returns location.
ZelLocation *ZelLocationConstruct(ZelLocation *location, double latitude, double longitude, double altitude);
ZelLocation *ZelLocationConstructCopy(ZelLocation *location, const ZelLocation *other);
ZelLocation *ZelLocationAssign(ZelLocation *location, const ZelLocation *other);

#ifdef __cplusplus
}
#endif

#endif
