/*
 * Fills location records in storage owned by the caller; the default, copy and assign forms all
 * end in the one constructor that writes the fields.
 */
#include "Utils/ZelLocation.h"

extern "C" {

ZelLocation *ZelLocationConstructDefault(ZelLocation *location) { return ZelLocationConstruct(location, 0.0, 0.0, 0.0); }

ZelLocation *ZelLocationConstruct(ZelLocation *location, double latitude, double longitude, double altitude)
{
    location->latitude = latitude;
    location->longitude = longitude;
    location->altitude = altitude;
    return location;
}

ZelLocation *ZelLocationConstructCopy(ZelLocation *location, const ZelLocation *other)
{
    return ZelLocationConstruct(location, other->latitude, other->longitude, other->altitude);
}

// The three values are read before the first write, so assigning a location to itself changes
// nothing.
ZelLocation *ZelLocationAssign(ZelLocation *location, const ZelLocation *other)
{
    return ZelLocationConstructCopy(location, other);
}

} // extern "C"
