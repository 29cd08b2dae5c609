# Builds one module library in a second, fresh build tree of the same sources (another folder,
# another time) and compares its bytes with this tree's copy. Run as
#   cmake -DSOURCE_DIR=<project> -DSCRATCH_DIR=<empty folder> -DTARGET=<library target>
#         -DREFERENCE=<this tree's file> -DGENERATOR=<generator> -DCACHE_ARGS=<-D...@@-D...> -P ...
# CACHE_ARGS carries this tree's toolchain, compilers, flags and build type, joined by "@@".
cmake_minimum_required(VERSION 3.25)
string(REPLACE "@@" ";" CACHE_ARGS "${CACHE_ARGS}")
file(REMOVE_RECURSE "${SCRATCH_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${SCRATCH_DIR}" -G "${GENERATOR}"
                        ${CACHE_ARGS} -DSE_LIBRARIES_ONLY=ON
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring the second tree failed:\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${SCRATCH_DIR}" --target "${TARGET}" -j2
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "building ${TARGET} in the second tree failed:\n${out}${err}")
endif()
get_filename_component(name "${REFERENCE}" NAME)
set(second "${SCRATCH_DIR}/dist/${name}")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${REFERENCE}" "${second}"
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
    file(READ "${REFERENCE}" first_hex HEX)
    file(READ "${second}" second_hex HEX)
    string(LENGTH "${first_hex}" length)
    string(LENGTH "${second_hex}" second_length)
    if(NOT length EQUAL second_length)
        message(FATAL_ERROR "${name} differs in size between ${REFERENCE} and ${second}")
    endif()
    set(offsets "")
    set(count 0)
    math(EXPR last "${length} - 2")
    # The first differing byte offsets, to point at the field (time stamp, checksum, path).
    foreach(i RANGE 0 ${last} 2)
        string(SUBSTRING "${first_hex}" ${i} 2 a)
        string(SUBSTRING "${second_hex}" ${i} 2 b)
        if(NOT a STREQUAL b)
            math(EXPR offset "${i} / 2")
            list(APPEND offsets ${offset})
            math(EXPR count "${count} + 1")
            if(count EQUAL 8)
                break()
            endif()
        endif()
    endforeach()
    message(FATAL_ERROR "${name} differs between ${REFERENCE} and ${second}; first differing "
                        "byte offsets: ${offsets}")
endif()
file(REMOVE_RECURSE "${SCRATCH_DIR}")
message("${name}: the same bytes from two build trees")
