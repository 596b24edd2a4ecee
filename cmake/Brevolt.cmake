# Shared compile options and the helpers that turn a source folder into a library,
# a test suite, a benchmark or a fuzz target.

add_library(brevolt_options INTERFACE)
target_include_directories(brevolt_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(brevolt_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(BREVOLT_WERROR)
    target_compile_options(brevolt_options INTERFACE -Werror)
endif()
if(BREVOLT_SANITIZE)
    target_compile_options(brevolt_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                                                     -fno-omit-frame-pointer -O1)
    target_link_options(brevolt_options INTERFACE -fsanitize=address,undefined)
endif()
if(BREVOLT_FUZZ)
    target_compile_options(brevolt_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                                     -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(brevolt_options INTERFACE -fsanitize=address,undefined)
endif()

# brevolt_library(<name> <folder>... DEPS ...): every .cpp under the folders becomes one static
# library. A library without sources yet becomes an interface library, so the layering stays
# declared. scripts/check-layering reads these calls: keep each on its own lines, one call each.
function(brevolt_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    set(sources)
    foreach(folder ${ARG_UNPARSED_ARGUMENTS})
        file(GLOB_RECURSE folder_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
        list(APPEND sources ${folder_sources})
        set_property(GLOBAL APPEND PROPERTY BREVOLT_LIBRARY_FOLDERS_${name} ${folder})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY BREVOLT_LIBRARIES ${name})
    if(sources)
        add_library(${name} STATIC ${sources})
        target_link_libraries(${name} PUBLIC brevolt_options ${ARG_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE brevolt_options ${ARG_DEPS})
    endif()
endfunction()

# brevolt_header_check(): every header of the libraries compiles on its own, with only what
# its own library links. One generated source per header, one object library per library,
# all under the target brevolt_header_check (not part of "all"; scripts/test builds it).
function(brevolt_header_check)
    add_custom_target(brevolt_header_check)
    get_property(libraries GLOBAL PROPERTY BREVOLT_LIBRARIES)
    foreach(library ${libraries})
        get_property(folders GLOBAL PROPERTY BREVOLT_LIBRARY_FOLDERS_${library})
        set(sources)
        foreach(folder ${folders})
            file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${folder}/*.h)
            foreach(header ${headers})
                string(MAKE_C_IDENTIFIER ${header} stem)
                set(source ${CMAKE_BINARY_DIR}/header_check/${stem}.cpp)
                file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
                list(APPEND sources ${source})
            endforeach()
        endforeach()
        if(sources)
            add_library(${library}_header_check OBJECT EXCLUDE_FROM_ALL ${sources})
            target_link_libraries(${library}_header_check PRIVATE ${library})
            add_dependencies(brevolt_header_check ${library}_header_check)
        endif()
    endforeach()
endfunction()

# brevolt_test_suite(<folder under tests/> <library>): one GoogleTest executable per library.
# Suites whose names start with "Gl" need an OpenGL context and run as separate ctest entries
# labelled "gl": once on the default Mesa rasterizer (llvmpipe here) and once on softpipe, as GL
# leaves some rasterization choices to the implementation and the pixels must not depend on them.
function(brevolt_test_suite folder lib)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
    if(NOT sources)
        return()
    endif()
    string(REPLACE "/" "_" suite ${folder})
    set(exe test_${suite})
    add_executable(${exe} ${sources})
    target_link_libraries(${exe} PRIVATE ${lib} brevolt_testsupport GTest::gtest GTest::gmock)
    set(env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
            "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
            "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
            "BREVOLT_CONFIG_DIR=${CMAKE_BINARY_DIR}/test-config"
            "SDL_AUDIODRIVER=dummy")
    add_test(NAME ${suite} COMMAND ${exe} --gtest_filter=-Gl* WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${suite} PROPERTIES ENVIRONMENT "${env}" LABELS unit)
    add_test(NAME ${suite}_gl COMMAND ${exe} --gtest_filter=Gl* WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${suite}_gl PROPERTIES ENVIRONMENT "${env}" LABELS gl)
    # Its own configuration folder: it runs beside the entry above.
    set(softpipe_env ${env})
    list(FILTER softpipe_env EXCLUDE REGEX "^BREVOLT_CONFIG_DIR=")
    list(APPEND softpipe_env "BREVOLT_CONFIG_DIR=${CMAKE_BINARY_DIR}/test-config-softpipe" "LIBGL_ALWAYS_SOFTWARE=1"
                "GALLIUM_DRIVER=softpipe")
    add_test(NAME ${suite}_gl_softpipe COMMAND ${exe} --gtest_filter=Gl* WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${suite}_gl_softpipe PROPERTIES ENVIRONMENT "${softpipe_env}" LABELS gl)
endfunction()

# brevolt_benchmark(<name> <source> LIBS ...)
function(brevolt_benchmark name source)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    add_executable(bench_${name} ${source})
    target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

# brevolt_fuzzer(<name> <source> LIBS ...): a libFuzzer target; only in the fuzz preset.
function(brevolt_fuzzer name source)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    add_executable(fuzz_${name} ${source})
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()
