// The user's codec registry: for each encoding name the encoder and the decoder plug-in that
// media sessions use for it. Names compare without regard to ASCII case, as encoding names do
// everywhere else ("opus" finds "OPUS"). The plug-in tables are those of the codec's media kind
// (audio or video); the registry only keeps them.
#ifndef ZEL_CLIENT_CODEC_REGISTRY_H
#define ZEL_CLIENT_CODEC_REGISTRY_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelCodecRegistryPlugIn {
    const void *operations; /* NULL: none registered */
    void *data;
} ZelCodecRegistryPlugIn;

typedef struct ZelCodecRegistryEntry {
    ZelString name;
    ZelCodecRegistryPlugIn encoder;
    ZelCodecRegistryPlugIn decoder;
} ZelCodecRegistryEntry;

typedef struct ZelCodecRegistryNode ZelCodecRegistryNode;
struct ZelCodecRegistryNode {
    ZelCodecRegistryEntry entry;
    ZelCodecRegistryNode *left;
    ZelCodecRegistryNode *right;
    ZelCodecRegistryNode *parent;
    ZelCodecRegistryNode **link;
    ZelInt height;
};

typedef struct ZelCodecRegistry {
    ZelMutex mutex; /* recursive */
    ZelCodecRegistryNode *root;
    ZelSizeT count;
    ZelAllocator *nodeAllocator;
    ZelAllocator *keyAllocator;
} ZelCodecRegistry;

/* Empty. NULL, nothing held, on failure. */
ZelCodecRegistry *ZelCodecRegistryConstruct(ZelCodecRegistry *registry, ZelAllocator *allocator);
void ZelCodecRegistryDestruct(ZelCodecRegistry *registry);

/* Inserts an entry for the name when none exists (its other pair empty) and overwrites the pair;
   a name already present keeps its other pair and the spelling it was first given. False, the
   registry unchanged, when memory runs out. */
ZelBool ZelCodecRegistrySetEncoder(ZelCodecRegistry *registry, const char *name, const void *operations, void *data);
ZelBool ZelCodecRegistrySetDecoder(ZelCodecRegistry *registry, const char *name, const void *operations, void *data);

/* The pair registered for the name into *out; false (out untouched) when the name has no entry or
   the entry has no such plug-in. */
ZelBool ZelCodecRegistryGetEncoder(ZelCodecRegistry *registry, const char *name, ZelCodecRegistryPlugIn *out);
ZelBool ZelCodecRegistryGetDecoder(ZelCodecRegistry *registry, const char *name, ZelCodecRegistryPlugIn *out);

ZelSizeT ZelCodecRegistryGetCount(ZelCodecRegistry *registry);

/* Negative, zero or positive as a orders before, with or after b: ASCII case folded, over the
   shorter length, then the shorter first. */
int ZelCodecRegistryCompareNames(const char *a, ZelSizeT aLength, const char *b, ZelSizeT bLength);

#ifdef __cplusplus
}
#endif

#endif
