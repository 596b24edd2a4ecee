# Third-party packages, all from Debian (scripts/install-deps installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)

set(BREVOLT_PLATFORM_LIBS PkgConfig::SDL2 PkgConfig::EPOXY PkgConfig::EGL Threads::Threads)

if(BREVOLT_TESTS AND NOT BREVOLT_FUZZ)
    find_package(GTest REQUIRED)
endif()
if(BREVOLT_BENCH)
    find_package(benchmark REQUIRED)
endif()
