// ZelEnergyRanker: ranks the audio sources of a conference by loudness. Each sender and receiver
// of audio is a candidate; every audio frame updates its candidate with the frame's energy (dBFS,
// 0 loudest, -127 silence) and voice-activity flag, and the ranker keeps the loudest candidates
// that are still active in rank order, at most three of them. A candidate whose flag never
// changes counts as always active. Lock order: the candidate's mutex, then the ranker's.
//
// The energy of a sent frame travels in the energy header extension: one data byte, the voice
// flag in its top bit and the level as a 7-bit two's-complement value in the others.
#ifndef ZEL_MEDIAPAYLOAD_ENERGY_RANKER_H
#define ZEL_MEDIAPAYLOAD_ENERGY_RANKER_H

#include "MediaPayload/ZelRtpExtensionHeader.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A candidate not updated for longer than this is passed by any candidate behind it. */
#define ZEL_ENERGY_RANKER_Timeout ((ZelTime)500000000)

typedef struct ZelEnergyRankerCandidate ZelEnergyRankerCandidate;

typedef struct ZelEnergyRankerNode {
    struct ZelEnergyRankerNode *previous; /* toward rank 1 */
    struct ZelEnergyRankerNode *next;
    ZelEnergyRankerCandidate *candidate;
} ZelEnergyRankerNode;

typedef struct ZelEnergyRanker {
    ZelMutex mutex; /* recursive; guards the list and the ranks of listed candidates */
    ZelAllocator *allocator;
    ZelEnergyRankerNode *first; /* rank 1 */
    ZelEnergyRankerNode *last;
    ZelUint maxRanked; /* 3 */
} ZelEnergyRanker;

struct ZelEnergyRankerCandidate {
    ZelAllocator *allocator;
    ZelEnergyRanker *ranker; /* NULL once the ranker is gone */
    ZelInt rank;             /* 1 to maxRanked, or -1 */
    ZelInt8 energy;          /* last level, dBFS */
    ZelBool voice;           /* the flag as used for ranking */
    ZelTime lastUpdate;
    ZelEnergyRankerNode *node; /* set while ranked */
    ZelString name;            /* for log records */
    ZelMutex mutex;            /* recursive */
    ZelBool flagVaries;        /* the flag has been seen to change */
    ZelBool firstUpdate;
    ZelBool firstFlag;
};

/* NULL when the mutex cannot be made. */
ZelEnergyRanker *ZelEnergyRankerConstruct(ZelEnergyRanker *x, ZelAllocator *allocator);
/* Its candidates are left unranked and without ranker; none may be updated meanwhile. */
void ZelEnergyRankerDestruct(ZelEnergyRanker *x);

/* Unranked, -127 dBFS. NULL when its mutex cannot be made. */
ZelEnergyRankerCandidate *ZelEnergyRankerCandidateConstruct(ZelEnergyRankerCandidate *x, ZelEnergyRanker *ranker,
                                                            ZelAllocator *allocator);
void ZelEnergyRankerCandidateDestruct(ZelEnergyRankerCandidate *x);
/* The candidate leaves its ranker for good, listed or not: unranked, later updates rank nothing
   and its destruction touches no ranker (which may be gone by then). */
void ZelEnergyRankerCandidateLeave(ZelEnergyRankerCandidate *x);
/* False when the copy fails (the old name stays). */
ZelBool ZelEnergyRankerCandidateSetName(ZelEnergyRankerCandidate *x, const char *name);
/* Records a frame's energy and flag and moves the candidate up past quieter or timed-out ones;
   rankChanged tells whether its own rank changed. Always true. */
ZelBool ZelEnergyRankerUpdateCandidate(ZelEnergyRankerCandidate *x, ZelInt8 energy, ZelBool voice, ZelBool *rankChanged);
/* Takes a listed candidate out; those behind it move up. Its own rank member stays. */
void ZelEnergyRankerRemoveCandidate(ZelEnergyRanker *x, ZelEnergyRankerCandidate *candidate);

/* Appends the 1-byte energy element: (energy & 0x7F) | (voice << 7). */
ZelBool ZelEnergyExtensionHeaderWrite(ZelInt8 energy, ZelBool voice, ZelDataBuffer *extension, ZelUint id);
/* Parse callback: sets "#ENG" from a 1-byte element. */
ZelBool ZelEnergyExtensionHeaderParse(ZelRtpExtensionHeaderParser *parser, const ZelDataBuffer *element,
                                      ZelMediaPayload *payload, void *context);
/* The level of an "#ENG" property: the low 7 bits of byte 0 as a signed value. */
ZelInt8 ZelEnergyPropertyGetLevel(const ZelMediaDescription *property);

#ifdef __cplusplus
}
#endif

#endif
