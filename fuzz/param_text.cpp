// libs: brevolt_core
// Property text and timing expressions from data files: every getter and the timing compiler
// over arbitrary text.
#include "engine/core/param_tokenizer.h"
#include "engine/core/timing_function.h"

#include "fuzz/fuzz_seeds.h"

#include <string>
#include <vector>

namespace {

fuzzseeds::Seeds MakeSeeds() {
    return fuzzseeds::FromTexts({
        "Speed = 5\nName = \"Hello \\\r\nworld\"\nDir = (1, 2, 3)\nColor = 255, 0, 0\nFlag = true\n",
        "// comment\nfog = { Density = 0.5 inner = { x } }\nfog = { second }\n",
        "function( type=SMOOTH_SPIKE, P, period=2, amp=3 ) + 1",
        "2 * (function( type=(0, 2, 1), mask=0.5, phase=1 ) - 0.5) / 3",
        "1+1-2*3/4+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1",
        "((((((((((1+(2*(3-function( type=LINEAR_WAVE, P )))))))))))))) ) 4)",
    });
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input has no terminator, so it is copied into a string that adds one. The parsers take a
    // plain char pointer, so a zero byte inside the input ends the text they see.
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* t = text.c_str();
    // A small buffer cuts most tokens, so every piece boundary gets exercised.
    CParamTokenizer small(t, ",=()", "//", 4);
    // An empty token marks the end of the text, so the loop finishes only if the tokenizer keeps
    // moving forward.
    while (*small.NextToken()) {
    }
    // Most keys are names from the seeds in lower case; "=" is a separator and no name at all.
    // Results are dropped, as only a crash or a hang counts here.
    for (const char* key : {"speed", "name", "dir", "color", "flag", "fog", "inner", "="}) {
        HasParam(t, key);
        GetParamFloat(t, key);
        GetParamBool(t, key);
        GetParamString(t, key);
        TVector v;
        GetParamVector(&v, t, key);
        float v4[4];
        GetParamVector4(v4, t, key);
        TColor c;
        GetParamColor(&c, t, key);
        std::string s;
        GetParamQuotedString(t, key, &s);
        GetParamBlock(t, key, &s, 1);
        DupParamBlock(t, key);
        std::vector<const char*> where;
        FindParamOccurrences(t, key, &where);
    }
    TimingFunction f;
    // The result is not looked at, so Evaluate also runs after text that did not compile. The
    // times include one below zero and one past the seeds' period of 2.
    f.Compile(t);
    for (float time : {-1.0f, 0.0f, 0.5f, 3.0f})
        f.Evaluate(time);
    return 0;
}
