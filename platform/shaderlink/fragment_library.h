#pragma once
// The compiled-in fragment library and the constant table the linker knows.

#include <cstddef>
#include <cstdint>

namespace platform::shaderlink {

struct FragmentSource {
    const char* set;
    const char* name;
    const char* code; // null: the name is known but this library has no code for it
};

struct ConstantName {
    const char* name;
    std::uint32_t elements;
};

const FragmentSource* FragmentLibrary(std::size_t& count);
const ConstantName* ConstantTable(std::size_t& count);

} // namespace platform::shaderlink
