// What the random module's tests look at: the unread part of the default generator's buffer.
#ifndef ZEL_CRYPTO_RANDOM_SOURCE_INTERNAL_H
#define ZEL_CRYPTO_RANDOM_SOURCE_INTERNAL_H

#include <cstddef>

namespace zel::crypto {

// Bytes of the 500-byte buffer not yet handed out (0 when it is empty).
size_t RandomBufferRemaining();

} // namespace zel::crypto

#endif
