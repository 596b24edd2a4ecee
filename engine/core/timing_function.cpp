#include "engine/core/timing_function.h"

#include "engine/core/debug.h"
#include "engine/core/param_tokenizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

const char* const kTypeNames[WAVE_TYPE_COUNT] = {
    "NULL",        "CONSTANT",     "NOISE",       "LINEAR_SPIKE", "LINEAR_RISE", "LINEAR_FALL",
    "LINEAR_WAVE", "SMOOTH_SPIKE", "SMOOTH_RISE", "SMOOTH_FALL",  "SMOOTH_WAVE", "FAST_SPIKE",
    "FAST_RISE",   "FAST_FALL",    "SLOW_SPIKE",  "SLOW_RISE",    "SLOW_FALL",
};

// The NOISE shape: the first eight values of the shared 15-bit generator from its initial
// state, over 32767, so that they are the same on every run and every machine.
const float kNoise[8] = {41 / 32767.0f,    18467 / 32767.0f, 6334 / 32767.0f,  26500 / 32767.0f,
                         19169 / 32767.0f, 15724 / 32767.0f, 11478 / 32767.0f, 29358 / 32767.0f};
const float kLinearSpike[] = {0.0f, 1.0f, 0.0f};
const float kLinearRise[] = {0.0f, 1.0f};
const float kLinearFall[] = {1.0f, 0.0f};
const float kLinearWave[] = {0.5f, 1.0f, 0.5f, 0.0f, 0.5f};
const float kSmoothSpike[] = {0.0f, 0.3f, 0.7f, 1.0f, 0.7f, 0.3f, 0.0f};
const float kSmoothRise[] = {0.0f, 0.3f, 0.7f, 1.0f};
const float kSmoothFall[] = {1.0f, 0.7f, 0.3f, 0.0f};
const float kSmoothWave[] = {0.5f, 0.8f, 1.0f, 0.8f, 0.5f, 0.2f, 0.0f, 0.2f, 0.5f};
const float kFastSpike[] = {0.0f, 0.5f, 0.9f, 1.0f, 0.9f, 0.5f, 0.0f};
const float kFastRise[] = {0.0f, 0.5f, 0.9f, 1.0f};
const float kFastFall[] = {1.0f, 0.9f, 0.5f, 0.0f};
const float kSlowSpike[] = {0.0f, 0.1f, 0.5f, 1.0f, 0.5f, 0.1f, 0.0f};
const float kSlowRise[] = {0.0f, 0.1f, 0.5f, 1.0f};
const float kSlowFall[] = {1.0f, 0.5f, 0.1f, 0.0f};

struct Shape {
    const float* points;
    std::uint32_t count;
};

template <std::size_t N>
constexpr Shape MakeShape(const float (&p)[N]) {
    return {p, std::uint32_t(N)};
}

const Shape kShapes[WAVE_TYPE_COUNT] = {
    {nullptr, 0},           {nullptr, 0},           MakeShape(kNoise),      MakeShape(kLinearSpike),
    MakeShape(kLinearRise), MakeShape(kLinearFall), MakeShape(kLinearWave), MakeShape(kSmoothSpike),
    MakeShape(kSmoothRise), MakeShape(kSmoothFall), MakeShape(kSmoothWave), MakeShape(kFastSpike),
    MakeShape(kFastRise),   MakeShape(kFastFall),   MakeShape(kSlowSpike),  MakeShape(kSlowRise),
    MakeShape(kSlowFall),
};

template <typename T>
void Append(std::vector<std::uint8_t>* out, const T& value) {
    std::size_t at = out->size();
    out->resize(at + sizeof(T));
    std::memcpy(out->data() + at, &value, sizeof(T));
}

void AppendConstant(std::string_view text, std::vector<std::uint8_t>* out) {
    // The constant is read whole (its fraction kept), after any parentheses around it.
    CParamTokenizer t(text, "()", "//", 256);
    const char* token = t.NextToken();
    while (t.LastWasDelimiter())
        token = t.NextToken();
    TimingNodeHeader h;
    h.kind = TIMING_CONSTANT;
    h.rightOffset = -1;
    h.value = float(ParseFloatC(token));
    Append(out, h);
}

// An operator or a "function" keyword, with the parenthesis depth at it counted from the start
// of the whole text (stray closing parentheses take it below zero).
struct ExprToken {
    std::size_t start;
    char op; // 0 for "function"
    int depth;
};

constexpr int kNoToken = std::numeric_limits<int>::max();
constexpr std::size_t kNone = std::size_t(-1);

// The depths of one class of tokens (kNoToken for tokens of other classes), with range minimum
// and the first or last token of a range no deeper than a given depth, so that splitting a long
// chain does not rescan it for every operator.
class DepthTree {
public:
    explicit DepthTree(std::size_t count) {
        while (m_size < count)
            m_size *= 2;
        m_min.assign(2 * m_size, kNoToken);
    }
    void Set(std::size_t i, int depth) { m_min[m_size + i] = depth; }
    void Build() {
        for (std::size_t i = m_size - 1; i >= 1; --i)
            m_min[i] = std::min(m_min[2 * i], m_min[2 * i + 1]);
    }
    int Min(std::size_t a, std::size_t b) const {
        int m = kNoToken;
        for (a += m_size, b += m_size; a < b; a /= 2, b /= 2) {
            if (a & 1)
                m = std::min(m, m_min[a++]);
            if (b & 1)
                m = std::min(m, m_min[--b]);
        }
        return m;
    }
    // The first (last) token in [a, b) whose depth is at most limit; kNone when there is none.
    std::size_t First(std::size_t a, std::size_t b, int limit) const { return Find(1, 0, m_size, a, b, limit, false); }
    std::size_t Last(std::size_t a, std::size_t b, int limit) const { return Find(1, 0, m_size, a, b, limit, true); }

private:
    std::size_t Find(std::size_t node, std::size_t lo, std::size_t hi, std::size_t a, std::size_t b, int limit,
                     bool last) const {
        if (hi <= a || b <= lo || m_min[node] > limit)
            return kNone;
        if (hi - lo == 1)
            return lo;
        std::size_t mid = lo + (hi - lo) / 2;
        std::size_t found =
            last ? Find(2 * node + 1, mid, hi, a, b, limit, last) : Find(2 * node, lo, mid, a, b, limit, last);
        if (found != kNone)
            return found;
        return last ? Find(2 * node, lo, mid, a, b, limit, last) : Find(2 * node + 1, mid, hi, a, b, limit, last);
    }

    std::size_t m_size = 1;
    std::vector<int> m_min;
};

// Part of the text: tokens [first, last), characters [begin, end), and the depth at its start.
struct ExprRange {
    std::size_t first, last, begin, end;
    int base;
};

// A range to compile, or (patchAt set) an operator header whose right operand starts here.
struct CompileStep {
    ExprRange range;
    std::size_t patchAt;
};

float ReadFloat(const std::uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Evaluates the node at root; with end set, every read is checked against it and a damaged node
// gives 0. A chain of operators is a tree as deep as the chain is long, so the walk keeps its
// own stack rather than recursing.
float EvaluateAt(const std::uint8_t* root, const std::uint8_t* end, float t) {
    struct Pending {
        const std::uint8_t* right;
        std::uint32_t kind;
        bool leftDone;
        float left;
    };
    constexpr std::size_t kLocal = 32;
    Pending local[kLocal];
    std::vector<Pending> spill;
    std::size_t depth = 0;
    auto top = [&]() -> Pending& { return depth <= kLocal ? local[depth - 1] : spill[depth - kLocal - 1]; };
    auto pop = [&] {
        if (depth > kLocal)
            spill.pop_back();
        --depth;
    };

    const std::uint8_t* p = root;
    for (;;) {
        // Down the left operands to a leaf.
        float value = 0.0f;
        const std::uint8_t* valueEnd = end; // where the node just evaluated ends
        for (;;) {
            if (end && std::size_t(end - p) < sizeof(TimingNodeHeader))
                break;
            TimingNodeHeader h;
            std::memcpy(&h, p, sizeof(h));
            const std::uint8_t* body = p + sizeof(h);
            if (h.kind == TIMING_CONSTANT) {
                value = h.value;
                valueEnd = body;
                break;
            }
            if (h.kind == TIMING_WAVE) {
                if (end && std::size_t(end - body) < sizeof(TimingWave))
                    break;
                TimingWave w;
                std::memcpy(&w, body, sizeof(w));
                if (end && std::size_t(end - body - sizeof(w)) / sizeof(float) < w.pointCount)
                    break;
                value = w.Evaluate(t, body + sizeof(w));
                valueEnd = body + sizeof(w) + std::size_t(w.pointCount) * sizeof(float);
                break;
            }
            if (h.kind < TIMING_PRODUCT || h.kind > TIMING_QUOTIENT || h.rightOffset < std::int32_t(sizeof(h)))
                break;
            if (end && std::size_t(end - p) <= std::size_t(h.rightOffset))
                break;
            Pending next{p + h.rightOffset, h.kind, false, 0.0f};
            if (depth < kLocal)
                local[depth] = next;
            else
                spill.push_back(next);
            ++depth;
            p = body;
        }
        // Up through the operators whose operands are both known.
        for (;;) {
            if (depth == 0)
                return value;
            Pending& op = top();
            if (!op.leftDone) {
                // In a sound buffer the right operand starts where the left one ends; checking it
                // keeps every node read once, whatever a damaged buffer's offsets say.
                if (end && valueEnd != op.right) {
                    value = 0.0f;
                    valueEnd = end;
                    pop();
                    continue;
                }
                op.left = value;
                op.leftDone = true;
                p = op.right;
                break;
            }
            switch (op.kind) {
                case TIMING_PRODUCT:
                    value = op.left * value;
                    break;
                case TIMING_SUM:
                    value = op.left + value;
                    break;
                case TIMING_DIFFERENCE:
                    value = op.left - value;
                    break;
                default:
                    value = op.left / value;
                    break;
            }
            pop();
        }
    }
}

} // namespace

const char* TimingWaveTypeName(int type) {
    return type >= 0 && type < WAVE_TYPE_COUNT ? kTypeNames[type] : nullptr;
}

float SampleWaveTable(const float* points, std::uint32_t count, float u) {
    if (count == 0)
        return 0.0f;
    if (u >= 1.0f)
        return points[count - 1];
    if (!(u > 0.0f) || count == 1)
        return points[0];
    float f = float(count - 1) * u;
    std::uint32_t i = std::uint32_t(f);
    if (i >= count - 1)
        return points[count - 1];
    return points[i] + (points[i + 1] - points[i]) * (f - float(i));
}

float SampleBuiltinWave(int type, float u) {
    if (type == WAVE_CONSTANT)
        return 1.0f;
    if (type <= WAVE_NULL || type >= WAVE_TYPE_COUNT)
        return 0.0f;
    return SampleWaveTable(kShapes[type].points, kShapes[type].count, u);
}

float TimingWave::Evaluate(float t, const void* points) const {
    float u = (t - phase) * rate;
    if (flags & FLAG_PERIODIC)
        u = u - std::floor(u);
    if (flags & FLAG_MASKED) {
        u = u * maskRate;
        if (u > 1.0f)
            return 0.0f;
    }
    if (!(u >= 0.0f && u < 1.0f))
        return 0.0f;
    if (pointCount == 0 || !points)
        return SampleBuiltinWave(type, u) * amplitude;
    const auto* bytes = static_cast<const std::uint8_t*>(points);
    if (pointCount == 1)
        return ReadFloat(bytes) * amplitude;
    // The points may be unaligned inside the compiled buffer: interpolate from copies.
    float f = float(pointCount - 1) * u;
    std::uint32_t i = std::uint32_t(f);
    if (i >= pointCount - 1)
        return ReadFloat(bytes + (pointCount - 1) * sizeof(float)) * amplitude;
    float a = ReadFloat(bytes + i * sizeof(float)), b = ReadFloat(bytes + (i + 1) * sizeof(float));
    return (a + (b - a) * (f - float(i))) * amplitude;
}

void ParseTimingWave(const char* text, std::vector<std::uint8_t>* out) {
    if (!text)
        text = "";
    TimingWave wave;
    std::vector<float> points;
    CParamTokenizer t(text, "()=,", "//", 256);
    for (;;) {
        const char* token = t.NextToken();
        if (!*token)
            break;
        if (!EqualsNoCase(token, "type"))
            continue;
        t.NextToken();
        if (!t.LastWasDelimiter())
            break;
        const char* value = t.NextToken();
        if (!*value)
            break;
        if (std::strcmp(value, "(") == 0) {
            points.clear();
            for (;;) {
                const char* v = t.NextToken();
                if (!*v || std::strcmp(v, ")") == 0)
                    break;
                points.push_back(float(ParseFloatC(v)));
                if (std::strcmp(t.NextToken(), ",") != 0)
                    break;
            }
            continue;
        }
        wave.type = WAVE_NULL;
        for (int i = 0; i < WAVE_TYPE_COUNT; ++i)
            if (EqualsNoCase(value, kTypeNames[i]))
                wave.type = std::uint16_t(i);
    }
    if (HasParam(text, "P"))
        wave.flags |= TimingWave::FLAG_PERIODIC;
    if (HasParam(text, "period")) {
        float period = GetParamFloat(text, "period");
        if (!(period > 0.0f))
            period = 1.0f;
        wave.period = period;
        wave.rate = 1.0f / period;
    }
    if (HasParam(text, "amp"))
        wave.amplitude = GetParamFloat(text, "amp");
    if (HasParam(text, "phase"))
        wave.phase = GetParamFloat(text, "phase");
    float mask = GetParamFloat(text, "mask");
    if (mask > 0.0f) {
        wave.flags |= TimingWave::FLAG_MASKED;
        wave.maskRate = wave.period / mask;
    }
    wave.pointCount = std::uint32_t(points.size());
    Append(out, wave);
    for (float p : points)
        Append(out, p);
}

void CompileTimingFunction(const char* text, std::vector<std::uint8_t>* out) {
    // The text is tokenized once. Each range splits at the right-most of its loosest operators
    // at the shallowest depth that has an operator or a wave (or at least its own start depth);
    // without an operator the first wave there is the node, and without either a constant.
    std::string_view view(text ? text : "");
    std::vector<ExprToken> tokens;
    int depth = 0, deepest = 0;
    CParamTokenizer t(view, "()+-/*", "//", 256);
    for (;;) {
        const char* token = t.NextToken();
        if (!*token)
            break;
        ExprToken e{std::size_t(t.TokenStart() - view.data()), 0, depth};
        if (t.LastWasDelimiter()) {
            char c = token[0];
            if (c == '(') {
                deepest = std::max(deepest, ++depth);
                continue;
            }
            if (c == ')') {
                --depth;
                continue;
            }
            e.op = c;
        } else if (!EqualsNoCase(token, "function")) {
            continue;
        }
        tokens.push_back(e);
    }
    if (deepest > kTimingMaxNesting) {
        DebugPrintf("TimingFunction: expression nested too deeply\n");
        AppendConstant({}, out);
        return;
    }

    std::size_t n = tokens.size();
    DepthTree loose(n), tight(n), waves(n);
    for (std::size_t i = 0; i < n; ++i) {
        DepthTree& tree = !tokens[i].op ? waves : TimingOperatorPrecedence(tokens[i].op) ? loose : tight;
        tree.Set(i, tokens[i].depth);
    }
    loose.Build();
    tight.Build();
    waves.Build();

    std::vector<CompileStep> steps{{{0, n, 0, view.size(), 0}, kNone}};
    while (!steps.empty()) {
        CompileStep step = steps.back();
        steps.pop_back();
        if (step.patchAt != kNone) {
            std::int32_t offset = std::int32_t(out->size() - step.patchAt);
            std::memcpy(out->data() + step.patchAt + offsetof(TimingNodeHeader, rightOffset), &offset, sizeof(offset));
            continue;
        }
        const ExprRange& r = step.range;
        int shallowest = std::min({loose.Min(r.first, r.last), tight.Min(r.first, r.last), waves.Min(r.first, r.last)});
        if (shallowest == kNoToken) {
            AppendConstant(view.substr(r.begin, r.end - r.begin), out);
            continue;
        }
        int limit = std::max(r.base, shallowest);
        std::size_t k = loose.Last(r.first, r.last, limit);
        if (k == kNone)
            k = tight.Last(r.first, r.last, limit);
        if (k != kNone) {
            const ExprToken& op = tokens[k];
            std::size_t headerAt = out->size();
            TimingNodeHeader h;
            h.kind = std::uint32_t(TimingOperatorKind(op.op));
            h.rightOffset = 0;
            Append(out, h);
            // Left operand first: the steps run last in, first out.
            steps.push_back({{k + 1, r.last, op.start + 1, r.end, op.depth}, kNone});
            steps.push_back({{}, headerAt});
            steps.push_back({{r.first, k, r.begin, op.start, r.base}, kNone});
            continue;
        }
        std::size_t f = waves.First(r.first, r.last, limit);
        TimingNodeHeader h;
        h.kind = TIMING_WAVE;
        h.rightOffset = -1;
        Append(out, h);
        std::string waveText(view.substr(tokens[f].start, r.end - tokens[f].start));
        ParseTimingWave(waveText.c_str(), out);
    }
}

float EvaluateTimingNode(const std::uint8_t* node, float t) {
    if (!node)
        return 0.0f;
    return EvaluateAt(node, nullptr, t);
}

float EvaluateTimingBuffer(std::span<const std::uint8_t> buffer, float t) {
    if (buffer.empty())
        return 0.0f;
    return EvaluateAt(buffer.data(), buffer.data() + buffer.size(), t);
}

void AppendTimingFunctionUsage(std::string* s) {
    std::string types;
    for (int i = 0; i < WAVE_TYPE_COUNT; ++i) {
        if (i)
            types += '|';
        types += kTypeNames[i];
    }
    *s += "function( type=" + types + ", [P], [period=n], [amp=n], [phase=n], [mask=n] )";
}

int TimingOperatorPrecedence(char c) {
    switch (c) {
        case '*':
        case '/':
            return 0;
        case '+':
        case '-':
            return 1;
        default:
            return -1;
    }
}

int TimingOperatorKind(char c) {
    switch (c) {
        case '*':
            return TIMING_PRODUCT;
        case '+':
            return TIMING_SUM;
        case '-':
            return TIMING_DIFFERENCE;
        case '/':
            return TIMING_QUOTIENT;
        default:
            return -1;
    }
}
