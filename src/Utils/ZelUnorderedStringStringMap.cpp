/*
 * Defines the functions of the string-to-string map, string traits serving key and value alike.
 */
#include "Utils/ZelUnorderedStringStringMap.h"

#include "Utils/ZelUnorderedImpl.h"

ZEL_UNORDERED_DEFINE(ZelString, ZelString, ::zel::ZelStringTraits, ::zel::ZelStringTraits,
                     "Utils/ZelUnorderedStringStringMap")
