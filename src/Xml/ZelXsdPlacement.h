// Values that the schema parser keeps in its own frames (C++ only). Most values that the parser
// makes live only until their parent holds a copy: the string or number of a particle or an
// attribute use, the simple value converted for it. Their create and destroy callbacks still run,
// in the same order, but the storage can be the parser's: before such a create the parser offers
// room in the frame that will hold the value, and a create of a plain value (a string or a
// number: nothing in it points into itself, so it may also be moved byte by byte) builds it
// there instead of allocating. The value keeps the allocator it was given, so what is copied out
// of it is what a value of its own allocation would give. The parser destroys such a value
// through the same destroy callback, given PlacedValues() for an allocator: the value is ended
// and nothing is freed. A create that knows nothing of the offer allocates as before.
#ifndef ZEL_XML_XSD_PLACEMENT_H
#define ZEL_XML_XSD_PLACEMENT_H

#include <cstddef>
#include <new>

#include "Os/ZelAllocator.h"

namespace zel::xsd {

// The room a frame offers: enough for a string record or any number.
constexpr ZelSizeT kPlacementSize = 32;
constexpr ZelSizeT kPlacementAlign = 8;

struct Placement {
    void *storage; // room for a string or a number
    bool taken;
    // A handle's count block that the parser kept from a value it dropped (made on the parser's
    // allocator, nothing built on it any more), for the create of a handle to build on instead of
    // allocating one; the create that takes it sets it to null. The destroy of such a handle puts
    // its block in `returned` when nothing else holds it, instead of giving it back.
    void *block;
    void *returned;
};

// The offer for the create that the parser calls next on this thread (null when none): a create
// takes it at most once (`taken`), and the parser withdraws it as the create returns. Creates do
// not call other descriptor creates, so the one the parser calls is the one that sees it.
extern constinit thread_local Placement *tOfferedPlacement;

// The allocator that the parser hands to a destroy callback for a value made in its storage; it
// never allocates nor frees.
extern ZelAllocator placedValues;
inline ZelAllocator *PlacedValues() { return &placedValues; }

// The text blocks that a parse keeps for reuse (the parser's spare blocks), open on this thread
// while the parse runs (null otherwise). The records that a parse builds copy their string
// members into them instead of allocating, and a record's string member that is destroyed during
// the parse (a stanza that its handler did not keep) gives its block back to them instead of
// freeing it: a block of the parse's allocator goes round between the stanzas. A block is a
// string's own block (capacity + 1 bytes); the parser frees what is kept when it is destroyed.
struct TextBlocks {
    ZelAllocator *allocator; // the only allocator whose blocks are kept
    char **blocks;
    ZelUint *capacity;       // of each kept block, in text bytes
    ZelUint32 *count;        // blocks kept
    ZelUint32 room;          // at most this many
    ZelUint largest;         // a larger block is freed, not kept
};
extern constinit thread_local TextBlocks *tTextBlocks;
// The least room of a block made for a member's text while a parse runs (see CopyIntoKeptBlock).
constexpr ZelUint kKeptBlockText = 63;

// Room of `size` bytes aligned to `align` from the offer, taken; null when there is none or it is
// too small.
inline void *TakePlacement(ZelSizeT size, ZelSizeT align)
{
    Placement *offer = tOfferedPlacement;
    if (offer == nullptr || offer->storage == nullptr || offer->taken || size > kPlacementSize || align > kPlacementAlign)
        return nullptr;
    offer->taken = true;
    return offer->storage;
}

} // namespace zel::xsd

#endif
