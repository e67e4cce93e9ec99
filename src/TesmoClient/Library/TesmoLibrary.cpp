// The shared library libtesmoclient.so is made of every module's static library, linked whole;
// this file gives the library target a translation unit of its own, and holds the library's
// one static constructor and its destructor: the crypto primitives are chosen and proven when
// the library is loaded, before any caller can use them, and released when it is unloaded.
#include "Crypto/ZelCrypto.h"

namespace {

__attribute__((constructor)) void TesmoLibraryLoad() { ZelCryptoLoad(); }

__attribute__((destructor)) void TesmoLibraryUnload() { ZelCryptoUnload(); }

} // namespace
