#pragma once
// Bezier splines stored with a level: paths of cubic segments that script cameras find by
// number and move along, uniformly in segment parameter or by arc length. Every live spline is
// in one process-wide list.

#include "engine/core/bounded_object.h"
#include "engine/core/box.h"
#include "engine/core/orientation.h"
#include "engine/core/vector.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// 40 bytes in the level data, packed: position, outHandle, inHandle, f32 length.
struct BezierControlPoint {
    TVector position;    // the point on the path
    TVector outHandle;   // control point leaving this point
    TVector inHandle;    // control point arriving at this point
    float length = 0.0f; // length of the segment that starts here
};
static_assert(sizeof(BezierControlPoint) == 40);

class CBezierSpline : public CBoundedObject {
public:
    // Size of the record head before the points: i32 id, u8 closed, f32 total length, six f32
    // box (copied into the bounded object's box), u32 point count.
    static constexpr std::size_t kRecordHeadSize = 37;
    static constexpr std::size_t kPointSize = 40;
    // Category bits the spline adds to its bounded-object word.
    static constexpr std::uint32_t kCategoryFlags = 0x1000200;

    CBezierSpline();
    ~CBezierSpline() override;
    CBezierSpline(const CBezierSpline&) = delete;
    CBezierSpline& operator=(const CBezierSpline&) = delete;

    // Splines draw nothing in the debug view.
    void Render(CSceneRendererInterface*) override {}

    // Reads a spline record of size bytes; false (and the spline unchanged) when the record is
    // shorter than its head or than its point count says.
    bool Load(const std::uint8_t* record, std::size_t size);
    // Carries every position and handle by o, then recomputes the box.
    void Transform(const COrientation& o);
    // The box over every position and handle; a zero box at the origin without points.
    void UpdateBounds();

    // Closed: the number of points; open: points - 1; 0 without points.
    std::uint32_t SegmentCount() const;
    // The cubic between points[i mod n] and points[(i + 1) mod n] at t; the origin without points.
    void EvaluateSegment(TVector* out, std::uint32_t i, float t) const;
    // u in 0..1 spread evenly over the segments. Without a segment: the only point, or the
    // origin when there is none.
    TVector* EvaluateUniform(TVector* out, float u) const;
    // u a fraction of the total length, by the stored segment lengths. A spline of no length
    // falls back to EvaluateUniform.
    TVector* EvaluateByLength(TVector* out, float u) const;

    std::int32_t Id() const { return m_id; }
    void SetId(std::int32_t id) { m_id = id; }
    bool IsClosed() const { return m_closed != 0; }
    float TotalLength() const { return m_totalLength; }
    const std::vector<BezierControlPoint>& Points() const { return m_points; }
    std::vector<BezierControlPoint>& Points() { return m_points; }
    const TBox& Box() const { return box; }
    std::uint32_t CategoryFlags() const { return categoryFlags; }

    // Test and tool helper: sets the points and the closed flag directly.
    void SetPoints(std::vector<BezierControlPoint> points, bool closed, float totalLength);

private:
    std::int32_t m_id = -1;
    std::uint8_t m_closed = 0;
    float m_totalLength = 0.0f;
    std::vector<BezierControlPoint> m_points;
};

// The first spline in the global list (construction order) with this id; null when none.
CBezierSpline* FindSplineById(std::int32_t id);
// The live splines in construction order.
const std::vector<CBezierSpline*>& AllSplines();
