#include "engine/core/timing_function.h"

#include "engine/core/debug.h"
#include "engine/core/param_tokenizer.h"

#include <cmath>
#include <cstring>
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

// Deeper nesting than this in one expression is cut off (as the constant 0) so that damaged
// text cannot exhaust the stack.
constexpr int kMaxDepth = 200;

template <typename T>
void Append(std::vector<std::uint8_t>* out, const T& value) {
    std::size_t at = out->size();
    out->resize(at + sizeof(T));
    std::memcpy(out->data() + at, &value, sizeof(T));
}

struct ExprToken {
    std::size_t start;
    char op; // the operator character, or 0
    bool isFunction;
    int depth;
};

void CompileRange(std::string_view text, std::vector<std::uint8_t>* out, int nesting);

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

void CompileRange(std::string_view text, std::vector<std::uint8_t>* out, int nesting) {
    if (nesting > kMaxDepth) {
        DebugPrintf("TimingFunction: expression nested too deeply\n");
        AppendConstant({}, out);
        return;
    }
    std::vector<ExprToken> tokens;
    int depth = 0, deepest = 0;
    CParamTokenizer t(text, "()+-/*", "//", 256);
    for (;;) {
        const char* token = t.NextToken();
        if (!*token)
            break;
        ExprToken e{std::size_t(t.TokenStart() - text.data()), 0, false, depth};
        if (t.LastWasDelimiter()) {
            char c = token[0];
            if (c == '(') {
                if (++depth > deepest)
                    deepest = depth;
                continue;
            }
            if (c == ')') {
                --depth;
                continue;
            }
            e.op = c;
        } else {
            e.isFunction = EqualsNoCase(token, "function");
            if (!e.isFunction)
                continue;
        }
        tokens.push_back(e);
    }
    for (int limit = 0; limit <= deepest; ++limit) {
        const ExprToken* op = nullptr;
        const ExprToken* function = nullptr;
        for (const ExprToken& e : tokens) {
            if (e.depth > limit)
                continue;
            if (e.op && (!op || TimingOperatorPrecedence(e.op) >= TimingOperatorPrecedence(op->op)))
                op = &e;
            if (e.isFunction && !function)
                function = &e;
        }
        if (op) {
            std::size_t headerAt = out->size();
            TimingNodeHeader h;
            h.kind = std::uint32_t(TimingOperatorKind(op->op));
            h.rightOffset = 0;
            Append(out, h);
            CompileRange(text.substr(0, op->start), out, nesting + 1);
            std::int32_t offset = std::int32_t(out->size() - headerAt);
            std::memcpy(out->data() + headerAt + offsetof(TimingNodeHeader, rightOffset), &offset, sizeof(offset));
            CompileRange(text.substr(op->start + 1), out, nesting + 1);
            return;
        }
        if (function) {
            TimingNodeHeader h;
            h.kind = TIMING_WAVE;
            h.rightOffset = -1;
            Append(out, h);
            std::string waveText(text.substr(function->start));
            ParseTimingWave(waveText.c_str(), out);
            return;
        }
    }
    AppendConstant(text, out);
}

float ReadFloat(const std::uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Evaluates the node at p; with end set, every read is checked against it and a damaged node
// gives 0.
float EvaluateAt(const std::uint8_t* p, const std::uint8_t* end, float t, int depth) {
    if (depth > kMaxDepth + 1)
        return 0.0f;
    if (end && std::size_t(end - p) < sizeof(TimingNodeHeader))
        return 0.0f;
    TimingNodeHeader h;
    std::memcpy(&h, p, sizeof(h));
    const std::uint8_t* body = p + sizeof(h);
    switch (h.kind) {
        case TIMING_CONSTANT:
            return h.value;
        case TIMING_WAVE: {
            if (end && std::size_t(end - body) < sizeof(TimingWave))
                return 0.0f;
            TimingWave w;
            std::memcpy(&w, body, sizeof(w));
            if (end && std::size_t(end - body - sizeof(w)) / sizeof(float) < w.pointCount)
                return 0.0f;
            return w.Evaluate(t, body + sizeof(w));
        }
        case TIMING_PRODUCT:
        case TIMING_SUM:
        case TIMING_DIFFERENCE:
        case TIMING_QUOTIENT: {
            if (h.rightOffset < std::int32_t(sizeof(h)))
                return 0.0f;
            if (end && std::size_t(end - p) <= std::size_t(h.rightOffset))
                return 0.0f;
            float left = EvaluateAt(body, end, t, depth + 1);
            float right = EvaluateAt(p + h.rightOffset, end, t, depth + 1);
            switch (h.kind) {
                case TIMING_PRODUCT:
                    return left * right;
                case TIMING_SUM:
                    return left + right;
                case TIMING_DIFFERENCE:
                    return left - right;
                default:
                    return left / right;
            }
        }
        default:
            return 0.0f;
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
    std::string_view view(text ? text : "");
    CompileRange(view, out, 0);
}

float EvaluateTimingNode(const std::uint8_t* node, float t) {
    if (!node)
        return 0.0f;
    return EvaluateAt(node, nullptr, t, 0);
}

float EvaluateTimingBuffer(std::span<const std::uint8_t> buffer, float t) {
    if (buffer.empty())
        return 0.0f;
    return EvaluateAt(buffer.data(), buffer.data() + buffer.size(), t, 0);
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
