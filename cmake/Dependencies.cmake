# Third-party packages, all from Debian (scripts/install-deps installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)

pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)

if(BREVOLT_TESTS AND NOT BREVOLT_FUZZ)
    find_package(GTest REQUIRED)
endif()
if(BREVOLT_BENCH)
    find_package(benchmark REQUIRED)
endif()

# Texture codecs.
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(LZO REQUIRED IMPORTED_TARGET lzo2)
