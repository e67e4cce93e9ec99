// The vector routines shared by every instance whose elements are plain values: compiled once
// here, with the element size as a run-time value.
#include "Utils/ZelVectorImpl.h"

namespace zel::vec {

ZEL_VECTOR_PLAIN_ROUTINES_(template)

} // namespace zel::vec
