// The vector routines shared by every instance whose element operations come as a table of
// calls (ZEL_VECTOR_DEFINE_TABLE): compiled once here, with the element size and operations as
// run-time values.
#include "Utils/ZelVectorImpl.h"

namespace zel::vec {

ZEL_VECTOR_ROUTINES_(template, TableElem)

} // namespace zel::vec
