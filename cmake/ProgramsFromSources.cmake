# brevolt_programs_from_sources(<kind>): one program per .cpp file of the current folder,
# built by brevolt_<kind>(<name> <source> LIBS ...). Each file names the libraries it links
# in a "// libs:" line at its top.
function(brevolt_programs_from_sources kind)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(source ${sources})
        get_filename_component(name ${source} NAME_WE)
        file(STRINGS ${source} libs_line REGEX "^// libs:" LIMIT_COUNT 1)
        string(REGEX REPLACE "^// libs:[ ]*" "" libs "${libs_line}")
        separate_arguments(libs)
        cmake_language(CALL brevolt_${kind} ${name} ${source} LIBS ${libs})
    endforeach()
endfunction()
