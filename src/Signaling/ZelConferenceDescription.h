// A conference as the conference control announces it: its id, an optional name and an optional
// profile of default media modes with per-participant overrides.
#ifndef ZEL_SIGNALING_CONFERENCE_DESCRIPTION_H
#define ZEL_SIGNALING_CONFERENCE_DESCRIPTION_H

#include "Os/ZelAllocator.h"
#include "Signaling/ZelRoomProperties.h"
#include "Utils/ZelString.h"
#include "Utils/ZelUnordered.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelConferenceProfileParticipant {
    ZelString name;
    ZelProfileSourceRestrictions sourceRestrictions;
    ZelAllocator *allocator;
} ZelConferenceProfileParticipant;

ZelConferenceProfileParticipant *ZelConferenceProfileParticipantConstructCopy(ZelConferenceProfileParticipant *p,
                                                                              const ZelConferenceProfileParticipant *other);
ZelConferenceProfileParticipant *ZelConferenceProfileParticipantAssign(ZelConferenceProfileParticipant *p,
                                                                       const ZelConferenceProfileParticipant *other);
void ZelConferenceProfileParticipantDestruct(ZelConferenceProfileParticipant *p);

ZEL_UNORDERED_DECLARE(ZelString, ZelConferenceProfileParticipant)
ZEL_VECTOR_DECLARE(ZelConferenceProfileParticipant)

/* The profile part of a description: default modes and participants keyed by name. */
typedef struct ZelConferenceProfile {
    ZelProfileSourceRestrictions sourceRestrictions;
    ZelAllocator *restrictionsAllocator;
    ZelUnordered_ZelString__ZelConferenceProfileParticipant participants;
    ZelAllocator *allocator; /* of the participant records */
} ZelConferenceProfile;

typedef struct ZelConferenceDescription {
    ZelString id;
    ZelString name; /* valid when hasName */
    ZelConferenceProfile profile;
    ZelBool hasName;
    ZelBool hasProfile;
} ZelConferenceDescription;

/* Empty name, every mode Default, no participant, no flag. NULL on failure. */
ZelConferenceDescription *ZelConferenceDescriptionConstruct(ZelConferenceDescription *description, const char *id,
                                                            ZelAllocator *allocator);
ZelConferenceDescription *ZelConferenceDescriptionConstructCopy(ZelConferenceDescription *description,
                                                                const ZelConferenceDescription *other);
void ZelConferenceDescriptionDestruct(ZelConferenceDescription *description);
/* Replaces the modes of the participant of that name, or adds one on the profile's allocator;
   false only when the insertion runs out of memory (the map unchanged). */
ZelBool ZelConferenceDescriptionSetProfileParticipant(ZelConferenceProfile *profile, const ZelString *name,
                                                      const ZelProfileSourceRestrictions *restrictions);
/* Appends each participant in the map's order, skipping any the vector cannot take. */
ZelVector_ZelConferenceProfileParticipant *ZelConferenceDescriptionGetProfileParticipants(
    const ZelConferenceProfile *profile, ZelVector_ZelConferenceProfileParticipant *participants);

#ifdef __cplusplus
}
#endif

#endif
