/*
 * Compiles timing expressions to byte buffers and checks what they evaluate to at given times. A
 * buffer is a tree of nodes: a header, then the left operand directly behind it, then the right
 * operand at an offset stored in the header. Most value checks go through Eval, which runs two
 * evaluators over the same bytes. Other tests read headers and wave records straight from the
 * buffer, or cut and forge buffers to see that evaluation ends in 0 instead of reading past the
 * end.
 */
#include "engine/core/param_tokenizer.h"
#include "engine/core/rand15.h"
#include "engine/core/timing_function.h"

#include "platform/debug/debug.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Evaluates the text twice: through the function object, and through the raw node pointer, which
// is given no buffer size. The two must agree exactly, not just closely, so a change to one
// evaluator has to be made in the other as well.
float Eval(const char* text, float t) {
    TimingFunction f;
    f.Compile(text);
    float checked = f.Evaluate(t);
    float unchecked = EvaluateTimingNode(f.bytes.data(), t);
    EXPECT_EQ(checked, unchecked) << text;
    return checked;
}

// Copies the header out because a byte offset need not be aligned for it. The caller must leave
// room for a whole header after the offset.
TimingNodeHeader HeaderAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    TimingNodeHeader h;
    std::memcpy(&h, b.data() + at, sizeof(h));
    return h;
}

} // namespace

TEST(TimingFunction, WavesAndPeriods) {
    // Time becomes u = (t - phase) / period, and without P a u outside 0 to 1 gives 0. With period
    // 2, t = 3 gives u = 1.5, which P wraps to 0.5. The points (0, 2, 1) sit at u = 0, 0.5 and 1,
    // so u = 0.75 is halfway between 2 and 1, that is 1.5.
    struct Case {
        const char* text;
        float t, expected;
    } cases[] = {
        {"function( type=LINEAR_RISE, period=2 )", 1, 0.5f},
        {"function( type=LINEAR_RISE, period=2 )", 2, 0.0f}, // u = 1 is outside
        {"function( type=LINEAR_RISE, P, period=2 )", 2, 0.0f},
        {"function( type=LINEAR_RISE, P, period=2 )", 3, 0.5f},
        {"function( type=LINEAR_RISE, period=2 )", -0.5f, 0.0f},
        {"function( type=linear_spike, amp=4 )", 0.25f, 2.0f},
        {"function( type=SMOOTH_WAVE, phase=1 )", 1.5f, 0.5f},
        {"function( type=SMOOTH_WAVE, phase=1 )", 0.5f, 0.0f}, // before the phase
        {"function( type=CONSTANT, amp=3 )", 0.9f, 3.0f},
        {"function( type=NOTATYPE, amp=3 )", 0.5f, 0.0f},       // the NULL wave
        {"function( type=LINEAR_RISE, period=0 )", 0.5f, 0.5f}, // period 0 becomes 1
        {"function( type=LINEAR_RISE, period=-3 )", 0.5f, 0.5f},
        // A mask of 0.5 runs u twice as fast and is 0 for the second half of each period.
        {"function( type=LINEAR_RISE, P, mask=0.5 )", 0.25f, 0.5f},
        {"function( type=LINEAR_RISE, P, mask=0.5 )", 1.25f, 0.5f},
        {"function( type=LINEAR_RISE, P, mask=0.5 )", 0.75f, 0.0f},
        {"function( type=(0, 2, 1) )", 0.25f, 1.0f},
        {"function( type=(0, 2, 1) )", 0.75f, 1.5f},
        {"function( type=(5), amp=2 )", 0.3f, 10.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(Eval(c.text, c.t), c.expected) << c.text << " at " << c.t;
}

TEST(TimingFunction, OperatorsAndConstants) {
    // The rows run at t = 0.5. With period 2 the rise is at 0.25, so 2 * (0.25 + 1) is 2.5. In "1
    // +" the missing operand counts as 0.
    struct Case {
        const char* text;
        float expected;
    } cases[] = {
        {"", 0.0f},
        {"0.5", 0.5f}, // constants keep their fraction
        {"10 - 4 - 3", 3.0f},
        {"2 + 3 * 4", 14.0f},
        {"2 * 3 + 4", 10.0f},
        {"(2 + 3) * 4", 20.0f},
        {"8 / 4 / 2", 1.0f},
        {"((1.5))", 1.5f},
        {"// a comment line\n 2.25", 2.25f},
        {"1 +", 1.0f},
        {"function( type=CONSTANT, amp=2 ) * 3 + 1", 7.0f},
        {"2 * (function( type=LINEAR_RISE, period=2 ) + 1)", 2.5f},
        {"function( type=LINEAR_RISE ) - function( type=LINEAR_FALL )", 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(Eval(c.text, 0.5f), c.expected) << c.text;

    // 'a - b - c' is (a - b) - c: the root splits at the second minus.
    std::vector<std::uint8_t> b;
    CompileTimingFunction("5 - 2 - 1", &b);
    TimingNodeHeader root = HeaderAt(b, 0);
    EXPECT_EQ(root.kind, TIMING_DIFFERENCE);
    // A header takes 12 bytes and the left operand follows at once, so offset 12 holds the node
    // for 5 - 2.
    EXPECT_EQ(HeaderAt(b, 12).kind, TIMING_DIFFERENCE);
    TimingNodeHeader right = HeaderAt(b, std::size_t(root.rightOffset));
    EXPECT_EQ(right.kind, TIMING_CONSTANT);
    EXPECT_EQ(right.value, 1.0f);
}

TEST(TimingFunction, NoisePointsAreTheSharedSequence) {
    SRand15(1);
    float expected[8];
    for (float& e : expected)
        e = float(Rand15()) / 32767.0f;
    // Stepping by sevenths lands on the eight points themselves, so no blending between neighbours
    // hides a wrong one.
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(SampleBuiltinWave(WAVE_NOISE, float(i) / 7.0f), expected[i]) << i;
}

TEST(TimingFunction, WaveRecordAndHelpers) {
    std::vector<std::uint8_t> b;
    ParseTimingWave("function( type=(0, 1, 0.5), P, period=4, amp=2, phase=1, mask=2 )", &b);
    // A 28-byte record is followed by three points of 4 bytes each.
    ASSERT_EQ(b.size(), 28u + 12u);
    TimingWave w;
    std::memcpy(&w, b.data(), sizeof(w));
    EXPECT_EQ(w.pointCount, 3u);
    EXPECT_EQ(w.flags, TimingWave::FLAG_PERIODIC | TimingWave::FLAG_MASKED);
    EXPECT_EQ(w.period, 4.0f);
    // The rate is the reciprocal of the period: 1 / 4.
    EXPECT_EQ(w.rate, 0.25f);
    EXPECT_EQ(w.amplitude, 2.0f);
    EXPECT_EQ(w.phase, 1.0f);
    // This equals period over mask, 4 / 2, just as the mask of 0.5 on a period of 1 doubles the
    // speed above.
    EXPECT_EQ(w.maskRate, 2.0f);

    const float pts[3] = {1, 3, 2};
    EXPECT_EQ(SampleWaveTable(pts, 3, -1), 1.0f);
    // Three points make two spans, so 0.25 * 2 = 0.5 falls halfway between 1 and 3.
    EXPECT_EQ(SampleWaveTable(pts, 3, 0.25f), 2.0f);
    EXPECT_EQ(SampleWaveTable(pts, 3, 1), 2.0f);
    EXPECT_EQ(SampleWaveTable(pts, 1, 0.5f), 1.0f);
    // 0 / 0 is NaN, which fails ordered comparisons; it has to end at the first point and not
    // become an array index.
    EXPECT_EQ(SampleWaveTable(pts, 3, 0.0f / 0.0f), 1.0f);

    // The lower number binds tighter, and -1 means the character is no operator.
    EXPECT_EQ(TimingOperatorPrecedence('*'), 0);
    EXPECT_EQ(TimingOperatorPrecedence('-'), 1);
    EXPECT_EQ(TimingOperatorPrecedence('x'), -1);
    EXPECT_EQ(TimingOperatorKind('/'), 5);
    EXPECT_EQ(TimingOperatorKind('+'), 3);
    std::string usage;
    AppendTimingFunctionUsage(&usage);
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test.
    EXPECT_EQ(usage.rfind("function( type=NULL|CONSTANT|NOISE|", 0), 0u);
    EXPECT_NE(usage.find("SLOW_FALL, [P], [period=n], [amp=n], [phase=n], [mask=n] )"), std::string::npos);
}

TEST(TimingFunction, OperatorChainsOfAnyLengthCompile) {
    // Long chains must not count as nesting or run out of stack. Five thousand times "+2*3" adds 6
    // each: 1 + 30000 = 30001. Whole numbers of this size are exact in a float, so exact
    // comparison holds.
    struct Case {
        const char* term;
        int count;
        float expected;
    } cases[] = {
        {"+1", 300, 301.0f},     {"+1", 1000, 1001.0f}, {"+1", 10000, 10001.0f},
        {"-1", 10000, -9999.0f}, {"*1", 10000, 1.0f},   {"+2*3", 5000, 30001.0f},
    };
    for (const Case& c : cases) {
        std::string chain = "1";
        for (int i = 0; i < c.count; ++i)
            chain += c.term;
        EXPECT_EQ(Eval(chain.c_str(), 0), c.expected) << c.count << " x " << c.term;
    }
}

TEST(TimingFunction, NestingIsLimited) {
    // (1+(1+(...(1+1)...))) nested n deep is n + 1; a wave's own parentheses count as nesting.
    auto nested = [](int n) {
        std::string text = "1+1";
        for (int i = 0; i < n; ++i)
            text = "(1+" + text + ")";
        return text;
    };
    auto nestedWave = [](int n) {
        // The wave's own parentheses are the last level, so n - 1 outer pairs make a depth of n.
        return std::string(std::size_t(n - 1), '(') + "function( type=CONSTANT, amp=2 )" +
               std::string(std::size_t(n - 1), ')');
    };
    const char* refusal = "TimingFunction: expression nested too deeply\n";
    {
        platform::DebugCapture capture;
        // The innermost 1+1 is 2 and each level adds 1, so n levels give n + 2.
        EXPECT_EQ(Eval(nested(kTimingMaxNesting).c_str(), 0), float(kTimingMaxNesting + 2));
        EXPECT_EQ(Eval(nestedWave(kTimingMaxNesting).c_str(), 0.5f), 2.0f);
        EXPECT_EQ(capture.Text(), "");
    }
    // One level past the limit is refused as a whole: a single constant node of 0 remains, and the
    // message appears exactly once. The last text never closes its parentheses, so the refusal
    // cannot depend on finding the end.
    for (const std::string& text :
         {nested(kTimingMaxNesting + 1), nestedWave(kTimingMaxNesting + 1), std::string(5000, '(') + "1"}) {
        platform::DebugCapture capture;
        std::vector<std::uint8_t> b;
        CompileTimingFunction(text.c_str(), &b);
        ASSERT_EQ(b.size(), sizeof(TimingNodeHeader));
        EXPECT_EQ(HeaderAt(b, 0).kind, TIMING_CONSTANT);
        EXPECT_EQ(EvaluateTimingBuffer(b, 0.5f), 0.0f);
        EXPECT_EQ(capture.Text(), refusal);
    }
    // Stray closing parentheses are not nesting.
    EXPECT_EQ(Eval("1)+2))+3)))", 0), 6.0f);
}

TEST(TimingFunction, DamagedBuffersEvaluateToZero) {
    std::vector<std::uint8_t> b;
    CompileTimingFunction("1 + 2", &b);
    b.resize(b.size() - 4); // the cut right operand reads as 0
    EXPECT_EQ(EvaluateTimingBuffer(b, 0), 1.0f);
    // Eight bytes cannot hold even the 12-byte root header.
    b.resize(8);
    EXPECT_EQ(EvaluateTimingBuffer(b, 0), 0.0f);
    std::vector<std::uint8_t> wave;
    CompileTimingFunction("function( type=(1, 2, 3) )", &wave);
    // One missing byte cuts the last point short, and then the whole wave reads as 0.
    wave.resize(wave.size() - 1);
    EXPECT_EQ(EvaluateTimingBuffer(wave, 0.5f), 0.0f);
    EXPECT_EQ(EvaluateTimingBuffer({}, 0.5f), 0.0f);

    // Sixty-four sums whose two operands are the same node: read as a tree that would be 2^64
    // evaluations; the right operand does not follow the left one, so the buffer is damaged.
    std::vector<std::uint8_t> shared;
    for (int i = 0; i < 64; ++i) {
        // The right offset counts from the node's own start, so 12 names the node directly behind
        // the header, which is already the left operand.
        TimingNodeHeader h{TIMING_SUM, 12, 0.0f};
        shared.resize(shared.size() + sizeof(h));
        std::memcpy(shared.data() + shared.size() - sizeof(h), &h, sizeof(h));
    }
    // The leaf gives the last sum a real operand, so the sharing is all that is wrong with this
    // buffer.
    TimingNodeHeader leaf{TIMING_CONSTANT, -1, 1.0f};
    shared.resize(shared.size() + sizeof(leaf));
    std::memcpy(shared.data() + shared.size() - sizeof(leaf), &leaf, sizeof(leaf));
    EXPECT_EQ(EvaluateTimingBuffer(shared, 0), 0.0f);
}
