#pragma once
// Readable gtest output for values: the type and the text, in UTF-8.
#include "platform/Cp1251.h"
#include "platform/OleVariant.h"

#include <ostream>

inline void PrintTo(const COleVariant& v, std::ostream* os) {
    *os << "vt=" << v.vt;
    if (v.vt == VT_BYTEARRAY)
        *os << " bytes=" << v.parray.size();
    else if (auto t = VariantToText(v))
        *os << " \"" << cp1251::ToUtf8(*t) << "\"";
    if (v.vt == VT_R8)
        *os << " (" << v.dblVal << ")";
}
