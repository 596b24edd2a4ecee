/*
 * Registers live splines in one list and turns a parameter along a path into a position. Points
 * arrive from a packed record through Load or directly through SetPoints; Load takes the box from
 * the record, while SetPoints and Transform recompute it. Both whole-path evaluators reduce u to a
 * segment number and a local t, then leave the cubic blend to EvaluateSegment.
 */
#include "engine/core/spline.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/vector_io.h"

#include <algorithm>
#include <cmath>

namespace {

// Built on first use, so a spline constructed during static initialization still finds a live
// list. The pointers don't own their splines.
std::vector<CBezierSpline*>& SplineList() {
    static std::vector<CBezierSpline*> list;
    return list;
}

} // namespace

const std::vector<CBezierSpline*>& AllSplines() {
    return SplineList();
}

CBezierSpline* FindSplineById(std::int32_t id) {
    for (CBezierSpline* s : SplineList())
        if (s->Id() == id)
            return s;
    return nullptr;
}

CBezierSpline::CBezierSpline() {
    categoryFlags |= kCategoryFlags;
    SplineList().push_back(this);
}

CBezierSpline::~CBezierSpline() {
    auto& list = SplineList();
    // Erasing shifts later entries down, which keeps construction order but invalidates iterators
    // held on AllSplines().
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end())
        list.erase(it);
}

bool CBezierSpline::Load(const std::uint8_t* record, std::size_t size) {
    if (!record || size < kRecordHeadSize) {
        DebugPrintf("CBezierSpline: spline record too short (%zu bytes)\n", size);
        return false;
    }
    ByteReader r(record, size);
    std::int32_t id = r.I32();
    std::uint8_t closed = r.U8();
    float total = r.F32();
    TBox readBox;
    readBox.min = ReadVector(r);
    readBox.max = ReadVector(r);
    std::uint32_t n = r.U32();
    // Dividing the space left avoids the overflow that n * kPointSize could have, and bounds n
    // before the allocation. A 117-byte record has room for (117 - 37) / 40 = 2 points, so a count
    // of 3 is refused.
    if (n > (size - kRecordHeadSize) / kPointSize) {
        DebugPrintf("CBezierSpline: spline %d names %u points but holds %zu bytes of them\n", id, n,
                    size - kRecordHeadSize);
        return false;
    }
    std::vector<BezierControlPoint> points(n);
    for (BezierControlPoint& p : points) {
        p.position = ReadVector(r);
        p.outHandle = ReadVector(r);
        p.inHandle = ReadVector(r);
        p.length = r.F32();
    }
    if (!r.Ok())
        return false;
    m_id = id;
    m_closed = closed;
    m_totalLength = total;
    box = readBox;
    m_points = std::move(points);
    return true;
}

void CBezierSpline::SetPoints(std::vector<BezierControlPoint> points, bool closed, float totalLength) {
    m_points = std::move(points);
    m_closed = closed ? 1 : 0;
    m_totalLength = totalLength;
    UpdateBounds();
}

void CBezierSpline::Transform(const COrientation& o) {
    for (BezierControlPoint& p : m_points) {
        TVector v;
        p.position = o.TransformPoint(p.position, v);
        p.inHandle = o.TransformPoint(p.inHandle, v);
        p.outHandle = o.TransformPoint(p.outHandle, v);
    }
    UpdateBounds();
}

void CBezierSpline::UpdateBounds() {
    if (m_points.empty()) {
        BoxClear(box);
        return;
    }
    // Starting from a real point keeps the origin from being drawn into the box.
    box.min = box.max = m_points[0].position;
    for (const BezierControlPoint& p : m_points) {
        box.ExtendByPoint(p.position);
        box.ExtendByPoint(p.inHandle);
        box.ExtendByPoint(p.outHandle);
    }
}

std::uint32_t CBezierSpline::SegmentCount() const {
    std::uint32_t n = std::uint32_t(m_points.size());
    if (n == 0)
        return 0;
    // A closed path has one more segment, from the last point back to the first: 4 points give 4
    // segments closed, 3 open.
    return m_closed ? n : n - 1;
}

void CBezierSpline::EvaluateSegment(TVector* out, std::uint32_t i, float t) const {
    std::size_t n = m_points.size();
    if (n == 0) {
        out->Set(0.0f, 0.0f, 0.0f);
        return;
    }
    const BezierControlPoint& a = m_points[i % n];
    const BezierControlPoint& b = m_points[(std::size_t(i) + 1) % n];
    float s = 1.0f - t;
    // The cubic Bernstein weights, which sum to 1; t = 0.5 gives 0.125, 0.375, 0.375, 0.125.
    float w0 = s * s * s, w1 = 3.0f * t * s * s, w2 = 3.0f * t * t * s, w3 = t * t * t;
    for (int k = 0; k < 3; ++k)
        (*out)[k] = w0 * a.position[k] + w1 * a.outHandle[k] + w2 * b.inHandle[k] + w3 * b.position[k];
}

TVector* CBezierSpline::EvaluateUniform(TVector* out, float u) const {
    std::uint32_t s = SegmentCount();
    if (s == 0) {
        // No segment to run along: the one point, or the origin.
        if (m_points.empty())
            out->Set(0.0f, 0.0f, 0.0f);
        else
            *out = m_points[0].position;
        return out;
    }
    // The whole part picks the segment and the fraction is its t: 3 segments at u = 0.5 give 1.5,
    // the middle of segment 1.
    float su = float(s) * u;
    float fl = std::floor(su);
    float t = su - fl;
    if (!(su >= 0.0f)) {
        // Before the start (or NaN): the start of the first segment.
        EvaluateSegment(out, 0, 0.0f);
        return out;
    }
    if (!m_closed && su >= float(s)) {
        EvaluateSegment(out, s - 1, 1.0f);
        return out;
    }
    // Closed splines wrap through the modulo of EvaluateSegment; keep the index in range first.
    double index = std::fmod(double(fl), double(s));
    EvaluateSegment(out, std::uint32_t(index), t);
    return out;
}

TVector* CBezierSpline::EvaluateByLength(TVector* out, float u) const {
    std::uint32_t s = SegmentCount();
    if (s == 0 || !(m_totalLength > 0.0f) || !std::isfinite(m_totalLength))
        return EvaluateUniform(out, u);
    if (!(u > 0.0f)) {
        EvaluateSegment(out, 0, 0.0f);
        return out;
    }
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < s; ++i) {
        // With lengths 1 and 3 of total 4, u = 0.5 passes the first quarter and lands in segment 1
        // at t = 0.25 / 0.75 = 1/3. Inside a segment t still runs by curve parameter, not by
        // distance.
        float fraction = m_points[i].length / m_totalLength;
        // Segments of zero length are passed over, which also keeps the division below from
        // dividing by zero.
        if (sum + fraction >= u && fraction > 0.0f) {
            EvaluateSegment(out, i, (u - sum) / fraction);
            return out;
        }
        sum += fraction;
    }
    // Reached when u exceeds the summed fractions. A closed spline stops at its end here, whereas
    // EvaluateUniform wraps.
    EvaluateSegment(out, s - 1, 1.0f);
    return out;
}
