/*
 * Defines the functions of the string-to-pointer map; plain traits serve the pointer values.
 */
#include "Utils/ZelUnorderedStringVoidPtrMap.h"

#include "Utils/ZelUnorderedImpl.h"

ZEL_UNORDERED_DEFINE(ZelString, ZelVoidPtr, ::zel::ZelStringTraits, ::zel::PlainTraits<ZelVoidPtr>,
                     "Utils/ZelUnorderedStringVoidPtrMap")
