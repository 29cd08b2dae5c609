# The release archive of the Windows build: exactly the libraries, INSTALL.txt and SHA256SUMS in
# one folder; the libraries are the built ones; every sum matches; and the archive script run
# again a little later writes the same bytes. Run as
#   cmake -DARCHIVE=<zip> -DLIBRARIES=<file@@file...> -DINSTALL_TEXT=<template> -DVERSION=<v>
#         -DARCHIVE_SCRIPT=<cmake/se_release_archive.cmake> -DWORK_DIR=<scratch> -P ...
cmake_minimum_required(VERSION 3.25)
string(REPLACE "@@" ";" library_list "${LIBRARIES}")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/extract")
set(failures "")

get_filename_component(folder "${ARCHIVE}" NAME_WLE)
if(NOT folder MATCHES "-${VERSION}-")
    string(APPEND failures "\n  the archive name ${folder} lacks the version ${VERSION}")
endif()

set(names "")
foreach(library IN LISTS library_list)
    get_filename_component(name "${library}" NAME)
    list(APPEND names "${name}")
endforeach()
list(SORT names)
set(expected_entries "")
foreach(name IN LISTS names ITEMS INSTALL.txt SHA256SUMS)
    list(APPEND expected_entries "${folder}/${name}")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${ARCHIVE}" OUTPUT_VARIABLE listing
                RESULT_VARIABLE status)
string(STRIP "${listing}" listing)
string(REPLACE "\n" ";" entries "${listing}")
if(NOT status EQUAL 0 OR NOT entries STREQUAL expected_entries)
    string(APPEND failures "\n  entries: ${entries}\n  expected: ${expected_entries}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${ARCHIVE}" WORKING_DIRECTORY "${WORK_DIR}/extract")
set(unpacked "${WORK_DIR}/extract/${folder}")
foreach(library IN LISTS library_list)
    get_filename_component(name "${library}" NAME)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${library}" "${unpacked}/${name}"
                    RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
        string(APPEND failures "\n  ${name} in the archive is not the built library")
    endif()
endforeach()

# Every file but SHA256SUMS has one line "<sum>  <name>", and the sum is the file's.
set(summed "")
if(EXISTS "${unpacked}/SHA256SUMS")
    file(STRINGS "${unpacked}/SHA256SUMS" sum_lines)
else()
    set(sum_lines "")
endif()
foreach(line IN LISTS sum_lines)
    if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
        string(APPEND failures "\n  SHA256SUMS line not in sha256sum format: ${line}")
        continue()
    endif()
    set(sum "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    list(APPEND summed "${name}")
    if(NOT EXISTS "${unpacked}/${name}")
        string(APPEND failures "\n  SHA256SUMS names ${name}, which the archive lacks")
        continue()
    endif()
    file(SHA256 "${unpacked}/${name}" actual)
    if(NOT actual STREQUAL sum)
        string(APPEND failures "\n  SHA256SUMS: ${name} has sum ${actual}, listed ${sum}")
    endif()
endforeach()
set(expected_summed ${names} INSTALL.txt)
if(NOT summed STREQUAL expected_summed)
    string(APPEND failures "\n  SHA256SUMS covers ${summed}, expected ${expected_summed}")
endif()

# Reproducible: written again at another time, the same bytes.
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
execute_process(COMMAND ${CMAKE_COMMAND} "-DLIBRARIES=${LIBRARIES}" "-DINSTALL_TEXT=${INSTALL_TEXT}"
                        "-DVERSION=${VERSION}" "-DSTAGING=${WORK_DIR}/staging"
                        "-DARCHIVE=${WORK_DIR}/${folder}.zip" -P "${ARCHIVE_SCRIPT}"
                RESULT_VARIABLE status)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${ARCHIVE}" "${WORK_DIR}/${folder}.zip"
                RESULT_VARIABLE differ)
if(NOT status EQUAL 0 OR NOT differ EQUAL 0)
    string(APPEND failures "\n  the archive written again differs from ${ARCHIVE}")
endif()

if(failures)
    message(FATAL_ERROR "release archive ${ARCHIVE}:${failures}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message("${folder}.zip: ${entries}")
