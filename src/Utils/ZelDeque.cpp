// The pointer instance of the deque family.
#include "Utils/ZelDeque.h"

#include "Utils/ZelDequeImpl.h"

extern "C" {

ZEL_DEQUE_DEFINE(ZelVoidPtr, ::zel::PlainTraits<ZelVoidPtr>, "Utils/ZelDeque")

} // extern "C"
