// Media sources as signalling announces them: the source record with its SSRC maps, properties
// and remote controls, the receiver's show parameters, and their conversions to and from the
// generated signalling schema types. Also the signalling-core module's initialisation pair.
#ifndef ZEL_SIGNALING_SOURCE_H
#define ZEL_SIGNALING_SOURCE_H

#include "Os/ZelAllocator.h"
#include "Signaling/ZelIdentity.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelPropertyInline.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"
#include "Xsd/ZelProtocolXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One SSRC map of a source: plain data. */
typedef struct ZelSsrcMap {
    ZelUint32 primarySsrc;
    ZelUint32 secondarySsrc; /* valid when hasSecondarySsrc */
    ZelUint16 connectionId;  /* valid when hasConnectionId */
    ZelBool hasSecondarySsrc;
    ZelBool hasConnectionId;
} ZelSsrcMap;

ZEL_VECTOR_DECLARE(ZelSsrcMap)

typedef struct ZelRemoteControlParameter {
    ZelString id;
    ZelString mode;
    ZelBool hasRange;
    ZelFloat64 min; /* valid when hasRange */
    ZelFloat64 max; /* valid when hasRange */
    ZelAllocator *allocator;
} ZelRemoteControlParameter;

/* A node of the parameter map: the balanced-tree family's layout (Utils/ZelBalancedTree.h). */
typedef struct ZelRemoteControlParameterNode ZelRemoteControlParameterNode;
struct ZelRemoteControlParameterNode {
    ZelRemoteControlParameter value;
    ZelRemoteControlParameterNode *left;
    ZelRemoteControlParameterNode *right;
    ZelRemoteControlParameterNode *parent; /* NULL for the root */
    ZelRemoteControlParameterNode **link;  /* the field that points at this node */
    ZelInt height;                         /* 1 for a leaf */
};

/* Parameters keyed by id, ascending by ZelStringCompare, unique ids. */
typedef struct ZelRemoteControlParameterMap {
    ZelRemoteControlParameterNode *root;
    ZelSizeT count;
    ZelAllocator *allocator;
} ZelRemoteControlParameterMap;

typedef struct ZelRemoteControl {
    ZelString id; /* empty: the source has no remote control */
    ZelRemoteControlParameterMap parameters;
    ZelAllocator *allocator;
} ZelRemoteControl;

typedef struct ZelSource {
    ZelString id;
    ZelString name;
    ZelSourceType type;
    ZelString signal;
    ZelRemoteControl remoteControl;
    ZelVector_ZelProperty properties;
    ZelVector_ZelSsrcMap ssrcMaps; /* never empty */
    ZelBool dynamic;
    ZelAllocator *allocator;
} ZelSource;

ZEL_VECTOR_DECLARE(ZelSource)

/* Presence bits of the show parameters. */
enum {
    ZEL_SHOWPARAMETERS_Preference = 1u << 0,
    ZEL_SHOWPARAMETERS_WindowSize = 1u << 1,
    ZEL_SHOWPARAMETERS_FramesPerSec = 1u << 2,
    ZEL_SHOWPARAMETERS_PixelRate = 1u << 3,
    ZEL_SHOWPARAMETERS_Bandwidth = 1u << 4,
    ZEL_SHOWPARAMETERS_MinWindowSize = 1u << 5,
    ZEL_SHOWPARAMETERS_MinFramesPerSec = 1u << 6,
    ZEL_SHOWPARAMETERS_MinPixelRate = 1u << 7,
    ZEL_SHOWPARAMETERS_MinBandwidth = 1u << 8,
    ZEL_SHOWPARAMETERS_TemporalSpatialTradeoff = 1u << 9,
    ZEL_SHOWPARAMETERS_ConnectionId = 1u << 10,
};

typedef struct ZelSourceShowParameters {
    ZelUint32 presence;
    ZelUint32 preference;
    ZelUint32 windowWidth;
    ZelUint32 windowHeight;
    ZelUint32 framesPerSec;
    ZelUint32 pixelRate;
    ZelUint32 bandwidth;
    ZelUint32 minWindowWidth;
    ZelUint32 minWindowHeight;
    ZelUint32 minFramesPerSec;
    ZelUint32 minPixelRate;
    ZelUint32 minBandwidth;
    ZelUint32 temporalSpatialTradeoff;
    ZelUint32 connectionId;
} ZelSourceShowParameters;

/* Sources. Constructors return NULL, nothing held, on failure. */
ZelSource *ZelSourceConstruct(ZelSource *source, ZelSourceType type, const ZelString *id, ZelAllocator *allocator);
ZelSource *ZelSourceConstructCopy(ZelSource *source, const ZelSource *other);
void ZelSourceDestruct(ZelSource *source);
/* NULL on failure: the source stays valid and destructible. */
ZelSource *ZelSourceAssign(ZelSource *source, const ZelSource *other);
/* Replaces the value of the first property of that name, or appends a copy. */
ZelBool ZelSourceSetProperty(ZelSource *source, const ZelProperty *property);
ZelUint32 ZelSourceGetPrimarySsrc(const ZelSource *source);
ZelBool ZelSourceHasSecondarySsrc(const ZelSource *source);
ZelUint32 ZelSourceGetSecondarySsrc(const ZelSource *source);
void ZelSourceSetSecondarySsrc(ZelSource *source, ZelUint32 ssrc);
void ZelSourceSetConnectionId(ZelSource *source, ZelUint16 id);

/* Remote controls. */
ZelRemoteControl *ZelRemoteControlConstruct(ZelRemoteControl *control, const ZelString *id, ZelAllocator *allocator);
ZelRemoteControl *ZelRemoteControlConstructCopy(ZelRemoteControl *control, const ZelRemoteControl *other);
void ZelRemoteControlDestruct(ZelRemoteControl *control);
/* NULL on failure: the control keeps its old id and parameters. */
ZelRemoteControl *ZelRemoteControlAssign(ZelRemoteControl *control, const ZelRemoteControl *other);
/* Each inserts unless a parameter of that id exists (then nothing changes and the result is
   true); false when memory runs out. */
ZelBool ZelRemoteControlAddParameter(ZelRemoteControl *control, const ZelString *id, const ZelString *mode);
ZelBool ZelRemoteControlAddParameterCStr(ZelRemoteControl *control, const char *id, const char *mode);
ZelBool ZelRemoteControlAddParameterWithRange(ZelRemoteControl *control, const ZelString *id, const ZelString *mode,
                                              ZelFloat64 min, ZelFloat64 max);
ZelSizeT ZelRemoteControlGetParameterCount(const ZelRemoteControl *control);
/* In ascending id order: the first, then the next, NULL after the last. */
const ZelRemoteControlParameter *ZelRemoteControlFirstParameter(const ZelRemoteControl *control);
const ZelRemoteControlParameter *ZelRemoteControlNextParameter(const ZelRemoteControlParameter *parameter);
const ZelRemoteControlParameter *ZelRemoteControlFindParameter(const ZelRemoteControl *control, const char *id);

/* Show parameters. */
ZelBool ZelSourceShowParametersEqual(const ZelSourceShowParameters *a, const ZelSourceShowParameters *b);
void ZelSourceShowParametersSetDefaults(ZelSourceShowParameters *parameters);

/* Conversions with the signalling schema; each builds a new value on the allocator, NULL on
   failure (nothing held). */
ZelSource *ZelSourceConstructFromProtocol(ZelSource *source, const ZelProtocolSource *value, ZelAllocator *allocator);
ZelProtocolSource *ZelProtocolSourceConstructFromGeneric(ZelProtocolSource *value, const ZelSource *source,
                                                         ZelAllocator *allocator);
ZelProtocolSsrcMap *ZelProtocolSsrcMapConstructFromGeneric(ZelProtocolSsrcMap *value, const ZelSsrcMap *map,
                                                           ZelAllocator *allocator);
ZelRemoteControl *ZelRemoteControlConstructFromProtocol(ZelRemoteControl *control, const ZelProtocolRemoteControl *value,
                                                        ZelAllocator *allocator);
ZelProtocolRemoteControl *ZelProtocolRemoteControlConstructFromGeneric(ZelProtocolRemoteControl *value,
                                                                       const ZelRemoteControl *control,
                                                                       ZelAllocator *allocator);
ZelProtocolShowParameters *ZelProtocolShowParametersConstructFromGeneric(ZelProtocolShowParameters *value,
                                                                         const ZelSourceShowParameters *parameters,
                                                                         ZelAllocator *allocator);
ZelSourceShowParameters *ZelSourceShowParametersConstructFromProtocol(ZelSourceShowParameters *parameters,
                                                                      const ZelProtocolShowParameters *value);

/* Identity lists: one element appended per element of the input, in order (a failed element is
   skipped); the output vector, or NULL when the input is NULL. */
ZelVector_ZelIdentity *ZelVector_ZelIdentityAppendFromProtocol(ZelVector_ZelIdentity *out,
                                                               const ZelVector_ZelProtocolIdentity *identities);
ZelVector_ZelProtocolIdentity *ZelVector_ZelProtocolIdentityAppendFromIdentities(ZelVector_ZelProtocolIdentity *out,
                                                                                 const ZelVector_ZelIdentity *identities);

/* The signalling-core module: counted; the first call runs the table, the last uninitialise
   runs it backwards. */
ZelBool ZelSignalingInitialize(void);
void ZelSignalingUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
