// The content of a disco#info answer from the identities and features the answerer declares.
#include "Xsd/ZelXmppDiscoInfoXsd.h"

extern "C" ZelXmppDiscoInfoQueryS0 *ZelXmppDiscoInfoQueryS0Construct(ZelXmppDiscoInfoQueryS0 *x,
                                                                     const ZelVector_ZelXmppDiscoInfoIdentity *identities,
                                                                     const ZelVector_ZelXmppDiscoInfoFeature *features,
                                                                     ZelAllocator *allocator)
{
    if (ZelXmppDiscoInfoQueryS0ConstructDefault(x, allocator) == nullptr) return nullptr;
    // Identities are stored before features, and a failure of the first skips the second. Both
    // vectors go to the setters unchecked, null included.
    if (ZelXmppDiscoInfoQueryS0SetIdentity(x, identities) == nullptr ||
        ZelXmppDiscoInfoQueryS0SetFeature(x, features) == nullptr) {
        // Gives back whatever was already stored, so a null result leaves the caller nothing to
        // destruct.
        ZelXmppDiscoInfoQueryS0Destruct(x);
        return nullptr;
    }
    return x;
}
