# Writes the release archive: a zip holding the module libraries, an install text and SHA256SUMS,
# byte for byte the same from the same libraries. Run as
#   cmake -DLIBRARIES=<file@@file...> -DINSTALL_TEXT=<template> -DVERSION=<release version>
#         -DSTAGING=<scratch folder> -DARCHIVE=<output .zip> -P se_release_archive.cmake
# Inside the zip everything lies in one folder named like the archive without ".zip".
cmake_minimum_required(VERSION 3.25)
string(REPLACE "@@" ";" LIBRARIES "${LIBRARIES}")
get_filename_component(folder "${ARCHIVE}" NAME_WLE)
file(REMOVE_RECURSE "${STAGING}")
file(MAKE_DIRECTORY "${STAGING}/${folder}")

set(names "")
foreach(library IN LISTS LIBRARIES)
    get_filename_component(name "${library}" NAME)
    list(APPEND names "${name}")
    file(COPY_FILE "${library}" "${STAGING}/${folder}/${name}")
endforeach()
list(SORT names)

# The install text names the files; the sums cover the libraries and the install text.
list(JOIN names "\n    " SE_RELEASE_LIBRARIES)
set(SE_RELEASE_VERSION "${VERSION}")
configure_file("${INSTALL_TEXT}" "${STAGING}/${folder}/INSTALL.txt" @ONLY NEWLINE_STYLE CRLF)
set(sums "")
foreach(name IN LISTS names ITEMS INSTALL.txt)
    file(SHA256 "${STAGING}/${folder}/${name}" sum)
    string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE "${STAGING}/${folder}/SHA256SUMS" "${sums}")

# Fixed entry order, times and permissions make the bytes depend on the contents only. zip -X
# stores no uid, gid or extra time fields; the DOS time it stores is taken in UTC from a fixed
# modification time. (cmake -E tar --format=zip would store each file's access and change times,
# which no option fixes.)
find_program(ZIP zip)
if(NOT ZIP)
    message(FATAL_ERROR "the release archive needs the zip program (scripts/setup.sh installs it)")
endif()
set(entries "")
foreach(name IN LISTS names ITEMS INSTALL.txt SHA256SUMS)
    file(CHMOD "${STAGING}/${folder}/${name}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
                                                                WORLD_READ)
    list(APPEND entries "${folder}/${name}")
endforeach()
file(REMOVE "${ARCHIVE}")
get_filename_component(archive_dir "${ARCHIVE}" DIRECTORY)
file(MAKE_DIRECTORY "${archive_dir}")
execute_process(COMMAND touch -d "2000-01-01 00:00:00 UTC" ${entries}
                WORKING_DIRECTORY "${STAGING}" RESULT_VARIABLE touched)
execute_process(COMMAND env TZ=UTC "${ZIP}" -X -D -q -9 "${ARCHIVE}" ${entries}
                WORKING_DIRECTORY "${STAGING}" RESULT_VARIABLE status)
if(NOT touched EQUAL 0 OR NOT status EQUAL 0)
    message(FATAL_ERROR "could not write ${ARCHIVE}")
endif()
file(REMOVE_RECURSE "${STAGING}")
