# libsndfile for sephost, the one target that reads and writes audio files; the module libraries
# never link it. Defines the imported target `sndfile`.
#
# Native (Linux, -m32): Debian's libsndfile1-dev:i386, linked dynamically.
# Windows (MinGW): Debian's source package of the same version (scripts/fetch-libsndfile.sh puts
# it in build/deps/), cross-built once at configure time as a static library without external
# codecs (no FLAC, Vorbis, Opus or MPEG: WAV, W64, RF64 and AIFF need none) and kept in
# build/deps/ for every later configure.

if(NOT WIN32)
    # The 32-bit library, never the build machine's own: the compiler is told -m32 only later.
    find_library(SNDFILE_LIBRARY NAMES sndfile PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH)
    find_path(SNDFILE_INCLUDE_DIR sndfile.h)
    if(NOT SNDFILE_LIBRARY OR NOT SNDFILE_INCLUDE_DIR)
        message(FATAL_ERROR "libsndfile for i386 not found: install libsndfile1-dev:i386 "
                            "(scripts/setup.sh does)")
    endif()
    add_library(sndfile SHARED IMPORTED)
    set_target_properties(sndfile PROPERTIES IMPORTED_LOCATION "${SNDFILE_LIBRARY}"
                                             INTERFACE_INCLUDE_DIRECTORIES "${SNDFILE_INCLUDE_DIR}")
    return()
endif()

set(deps_dir "${PROJECT_SOURCE_DIR}/build/deps")
execute_process(COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/fetch-libsndfile.sh"
                RESULT_VARIABLE fetch_result)
if(NOT fetch_result EQUAL 0)
    message(FATAL_ERROR "could not fetch the libsndfile source (scripts/fetch-libsndfile.sh)")
endif()
file(STRINGS "${deps_dir}/libsndfile-source.version" sndfile_version)
string(REGEX REPLACE "-[^-]*$" "" sndfile_upstream "${sndfile_version}")
string(REGEX REPLACE "^[0-9]+:" "" sndfile_upstream "${sndfile_upstream}")
set(sndfile_source "${deps_dir}/libsndfile-${sndfile_upstream}")
set(sndfile_prefix "${deps_dir}/libsndfile-${sndfile_version}-i686-w64-mingw32")
set(sndfile_archive "${sndfile_prefix}/lib/libsndfile.a")

if(NOT EXISTS "${sndfile_archive}")
    message(STATUS "Building libsndfile ${sndfile_version} for i686-w64-mingw32 (once)")
    set(sndfile_build "${deps_dir}/libsndfile-mingw-build")
    file(REMOVE_RECURSE "${sndfile_build}" "${sndfile_prefix}")
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S "${sndfile_source}" -B "${sndfile_build}"
                "-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake"
                -DCMAKE_BUILD_TYPE=Release "-DCMAKE_INSTALL_PREFIX=${sndfile_prefix}"
                -DBUILD_SHARED_LIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF
                -DBUILD_TESTING=OFF -DBUILD_REGTEST=OFF -DENABLE_EXTERNAL_LIBS=OFF
                -DENABLE_MPEG=OFF -DENABLE_CPACK=OFF -DENABLE_PACKAGE_CONFIG=OFF
                -DINSTALL_PKGCONFIG_MODULE=OFF -DINSTALL_MANPAGES=OFF
                -DCMAKE_DISABLE_FIND_PACKAGE_Sndio=ON -DCMAKE_DISABLE_FIND_PACKAGE_ALSA=ON
                -DCMAKE_DISABLE_FIND_PACKAGE_Speex=ON -DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON
        OUTPUT_QUIET RESULT_VARIABLE sndfile_result)
    if(sndfile_result EQUAL 0)
        execute_process(COMMAND ${CMAKE_COMMAND} --build "${sndfile_build}" -j2 --target install
                        OUTPUT_QUIET RESULT_VARIABLE sndfile_result)
    endif()
    if(NOT sndfile_result EQUAL 0 OR NOT EXISTS "${sndfile_archive}")
        file(REMOVE_RECURSE "${sndfile_prefix}")
        message(FATAL_ERROR "building libsndfile for i686-w64-mingw32 failed (see above)")
    endif()
    file(REMOVE_RECURSE "${sndfile_build}")
endif()

add_library(sndfile STATIC IMPORTED)
set_target_properties(sndfile PROPERTIES IMPORTED_LOCATION "${sndfile_archive}"
                                         INTERFACE_INCLUDE_DIRECTORIES "${sndfile_prefix}/include")
