#include "Utils/ZelStringVector.h"

#include "Utils/ZelVectorImpl.h"

ZEL_VECTOR_DEFINE(ZelString, ::zel::ZelStringTraits, "Utils/ZelStringVector")
ZEL_VECTOR_DEFINE_EQUAL(ZelString, ::zel::ZelStringTraits)
