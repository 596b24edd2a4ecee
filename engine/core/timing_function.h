#pragma once
// Timing functions: a small expression language for how an effect's value changes over time
// (waves named by type, scaled, shifted, repeated and masked, combined with + - * /), compiled
// into a flat byte buffer of nodes in prefix order and evaluated every frame.
//
//   function( type=SMOOTH_SPIKE, P, period=2, amp=3 ) + 1
//
// A node is a 12-byte header {u32 kind, i32 rightOffset, f32 value}; a wave node's header is
// followed by a 28-byte TimingWave and its points; an operator's header is followed by its left
// operand, and its right operand starts rightOffset bytes after the header.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum TimingNodeKind : std::uint32_t {
    TIMING_CONSTANT = 0,
    TIMING_WAVE = 1,
    TIMING_PRODUCT = 2,
    TIMING_SUM = 3,
    TIMING_DIFFERENCE = 4,
    TIMING_QUOTIENT = 5,
};

struct TimingNodeHeader {
    std::uint32_t kind = TIMING_CONSTANT;
    std::int32_t rightOffset = -1; // leaves: -1
    float value = 0.0f;            // constants
};
static_assert(sizeof(TimingNodeHeader) == 12);

enum TimingWaveType : std::uint16_t {
    WAVE_NULL,
    WAVE_CONSTANT,
    WAVE_NOISE,
    WAVE_LINEAR_SPIKE,
    WAVE_LINEAR_RISE,
    WAVE_LINEAR_FALL,
    WAVE_LINEAR_WAVE,
    WAVE_SMOOTH_SPIKE,
    WAVE_SMOOTH_RISE,
    WAVE_SMOOTH_FALL,
    WAVE_SMOOTH_WAVE,
    WAVE_FAST_SPIKE,
    WAVE_FAST_RISE,
    WAVE_FAST_FALL,
    WAVE_SLOW_SPIKE,
    WAVE_SLOW_RISE,
    WAVE_SLOW_FALL,
    WAVE_TYPE_COUNT
};

// The name of a wave type as the text writes it ("NULL", "CONSTANT", ...); null out of range.
const char* TimingWaveTypeName(int type);

struct TimingWave {
    enum : std::uint8_t { FLAG_PERIODIC = 0x01, FLAG_MASKED = 0x02 };

    float phase = 0.0f; // start time
    float period = 1.0f;
    float rate = 1.0f; // 1 / period
    float amplitude = 1.0f;
    float maskRate = 1.0f; // period / mask
    std::uint16_t type = WAVE_NULL;
    std::uint8_t flags = 0;
    std::uint8_t pad = 0;
    std::uint32_t pointCount = 0; // custom points that follow the record

    void Reset() { *this = TimingWave(); }
    // The value at time t; points is where pointCount custom f32 points are stored (unaligned,
    // may be null when there are none).
    float Evaluate(float t, const void* points = nullptr) const;
};
static_assert(sizeof(TimingWave) == 28);

// Linear interpolation over count points spread evenly over 0..1; u >= 1 gives the last point,
// u <= 0 (or NaN) the first.
float SampleWaveTable(const float* points, std::uint32_t count, float u);
float SampleBuiltinWave(int type, float u);

// Parentheses (a wave's own included) may nest this deep; operator chains may be of any length.
constexpr int kTimingMaxNesting = 200;

// Appends the compiled expression; an empty text gives the single constant node 0, and so does
// text nested deeper than kTimingMaxNesting (refused with a debug line).
void CompileTimingFunction(const char* text, std::vector<std::uint8_t>* out);
// Appends one wave with its points, read from "function( ... )" text.
void ParseTimingWave(const char* text, std::vector<std::uint8_t>* out);
// The value at t of the node at node (the first node of a compiled buffer is the root). The
// buffer must come from CompileTimingFunction.
float EvaluateTimingNode(const std::uint8_t* node, float t);
// The same with every read checked against the buffer; 0 for an empty or damaged buffer.
float EvaluateTimingBuffer(std::span<const std::uint8_t> buffer, float t);

void AppendTimingFunctionUsage(std::string* s);
// '*' and '/' 0, '+' and '-' 1, anything else -1.
int TimingOperatorPrecedence(char c);
// '*' 2, '+' 3, '-' 4, '/' 5, anything else -1.
int TimingOperatorKind(char c);

// A compiled timing expression owned by the effect that uses it.
struct TimingFunction {
    std::vector<std::uint8_t> bytes;

    void Compile(const char* text) {
        bytes.clear();
        CompileTimingFunction(text, &bytes);
    }
    float Evaluate(float t) const { return EvaluateTimingBuffer(bytes, t); }
    bool IsEmpty() const { return bytes.empty(); }
};
