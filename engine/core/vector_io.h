#pragma once
// A vector in a binary record: three f32, x, y, z.

#include "engine/core/byte_io.h"
#include "engine/core/vector.h"

inline TVector ReadVector(ByteReader& in) {
    TVector v;
    v.x = in.F32();
    v.y = in.F32();
    v.z = in.F32();
    return v;
}

inline void WriteVector(ByteWriter& out, const TVector& v) {
    out.F32(v.x);
    out.F32(v.y);
    out.F32(v.z);
}
