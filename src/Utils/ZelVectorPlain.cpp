// The vector routines shared by every instance whose elements are plain values: compiled once
// here, with the element size as a run-time value.
#include "Utils/ZelVectorImpl.h"

namespace zel::vec {

ZEL_VECTOR_ROUTINES_(template, PlainElem)

} // namespace zel::vec
