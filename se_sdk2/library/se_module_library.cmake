# The one recipe for a module library: the only place that lists how a module becomes a file a
# host loads. Include it once from the top level; every module library of the project is made by
# se_add_module_library.
#
#   se_add_module_library(TARGET <target>
#                         FILE <name>.sep
#                         VERSION <a.b.c.d>
#                         DESCRIPTION <text>
#                         SOURCES <source>...
#                         [LINK_LIBRARIES <target>...]
#                         [OUTPUT_DIRECTORY <dir>]
#                         [OBJECTS])
#
# SOURCES are the module's own files; among them (or in LINK_LIBRARIES) one definition each of
# the hooks se_describe_module and se_create_module (se_sdk2/module_library.h). The recipe adds
# the SDK's exports (SEModuleMain.cpp) and links the SDK layer, and compiles the library's own
# sources without exceptions, so that none can be thrown towards a host.
#
# Windows (MinGW) build, <OUTPUT_DIRECTORY>/<FILE>, a 32-bit DLL that stands alone:
# - the export directory from a generated .def: the library names itself FILE and exports
#   exactly makeModule at ordinal 1 and getModuleProperties at ordinal 2, undecorated;
# - the description text "SE_MODULE" in read-only data. GNU ld reads a .def's DESCRIPTION but
#   drops its text; dlltool keeps it in its export object. That object's own export table is
#   removed with objcopy before linking: given an .edata section and no .def, ld would append a
#   second table exporting every runtime symbol, so ld builds the one export directory from the
#   .def;
# - a version resource: file and product version VERSION, FileDescription DESCRIPTION;
# - the C and C++ runtimes linked statically (the library imports system DLLs only) and the
#   DLL entry of se_sdk2/dll_entry.cpp;
# - stripped: no symbol table, no debug sections of the static runtime;
# - reproducible: no link time in the PE header or the export directory (--no-insert-timestamp),
#   so two builds of one commit give the same bytes and the header checksum follows. Source paths
#   are mapped away by -ffile-prefix-map at the top level; generated files leave no path in a
#   stripped image. ld picks the image base from a hash of the output name as given to it, which
#   CMake gives relative to the build folder: the same in every tree of one generator.
# Native (Linux) build, the same path: a shared object whose version script leaves only the two
# exports visible, linked with --no-undefined so a missing hook fails the link, not the load.
#
# VERSION is four numbers 0..65535; FILE is letters, digits, _ or - and ".sep"; DESCRIPTION holds
# no double quote or backslash (it becomes a resource string).
#
# OBJECTS makes instead an object library of the same sources with the exports, for a program
# that links a module directly (a fuzz target); FILE, VERSION and DESCRIPTION are then not
# needed. Object files, not a static archive: the module's code refers back to values defined in
# the library's own sources, which an archive linked before it would not supply.
#
# OUTPUT_DIRECTORY defaults to the calling folder's binary folder. Generated files go to
# <binary folder>/<target>_library/.
set(SE_MODULE_LIBRARY_DIR "${CMAKE_CURRENT_LIST_DIR}")
cmake_path(GET SE_MODULE_LIBRARY_DIR PARENT_PATH SE_SDK_DIR)

function(se_add_module_library)
    cmake_parse_arguments(PARSE_ARGV 0 ARG "OBJECTS"
                          "TARGET;FILE;VERSION;DESCRIPTION;OUTPUT_DIRECTORY"
                          "SOURCES;LINK_LIBRARIES")
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "se_add_module_library: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT ARG_TARGET OR NOT ARG_SOURCES)
        message(FATAL_ERROR "se_add_module_library: TARGET and SOURCES are required")
    endif()
    set(sdk_sources "${SE_SDK_DIR}/SEModuleMain.cpp")

    if(ARG_OBJECTS)
        add_library(${ARG_TARGET} OBJECT ${sdk_sources} ${ARG_SOURCES})
        target_link_libraries(${ARG_TARGET} PUBLIC se_sdk2 ${ARG_LINK_LIBRARIES})
        target_compile_options(${ARG_TARGET} PRIVATE -fno-exceptions)
        return()
    endif()

    if(NOT ARG_FILE MATCHES "^[A-Za-z0-9_-]+\\.sep$")
        message(FATAL_ERROR "se_add_module_library(${ARG_TARGET}): FILE \"${ARG_FILE}\" must be "
                            "letters, digits, _ or - followed by .sep")
    endif()
    set(part "(0|[1-9][0-9]?[0-9]?[0-9]?[0-9]?)")
    if(NOT ARG_VERSION MATCHES "^${part}\\.${part}\\.${part}\\.${part}$")
        message(FATAL_ERROR "se_add_module_library(${ARG_TARGET}): VERSION \"${ARG_VERSION}\" "
                            "must be four numbers a.b.c.d without leading zeros")
    endif()
    string(REPLACE "." ";" version_parts "${ARG_VERSION}")
    foreach(number IN LISTS version_parts)
        if(number GREATER 65535)
            message(FATAL_ERROR "se_add_module_library(${ARG_TARGET}): VERSION ${ARG_VERSION} "
                                "has a part above 65535")
        endif()
    endforeach()
    if(ARG_DESCRIPTION STREQUAL "" OR ARG_DESCRIPTION MATCHES "[\"\\\\]")
        message(FATAL_ERROR "se_add_module_library(${ARG_TARGET}): DESCRIPTION must be a text "
                            "without double quotes or backslashes")
    endif()
    if(NOT ARG_OUTPUT_DIRECTORY)
        set(ARG_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    endif()

    string(REGEX REPLACE "\\.sep$" "" output_name "${ARG_FILE}")
    add_library(${ARG_TARGET} SHARED ${sdk_sources} ${ARG_SOURCES})
    target_link_libraries(${ARG_TARGET} PRIVATE se_sdk2 ${ARG_LINK_LIBRARIES})
    target_compile_options(${ARG_TARGET} PRIVATE -fno-exceptions)
    set_target_properties(${ARG_TARGET} PROPERTIES
        PREFIX "" SUFFIX ".sep" OUTPUT_NAME "${output_name}"
        LIBRARY_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIRECTORY}"
        RUNTIME_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIRECTORY}")

    if(WIN32)
        if(NOT CMAKE_DLLTOOL OR NOT CMAKE_OBJCOPY)
            message(FATAL_ERROR "A Windows module library needs dlltool and objcopy for its "
                                "description text; set CMAKE_DLLTOOL and CMAKE_OBJCOPY in the "
                                "toolchain file.")
        endif()
        set(generated "${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_library")
        set(SE_LIBRARY_FILE "${ARG_FILE}")
        string(REPLACE "." "," SE_LIBRARY_VERSION_COMMAS "${ARG_VERSION}")
        set(SE_LIBRARY_DESCRIPTION "${ARG_DESCRIPTION}")
        configure_file("${SE_MODULE_LIBRARY_DIR}/exports.def.in" "${generated}/${output_name}.def"
                       @ONLY)
        configure_file("${SE_MODULE_LIBRARY_DIR}/version.rc.in" "${generated}/${output_name}.rc"
                       @ONLY)
        set(description_object "${generated}/${output_name}.description.o")
        add_custom_command(OUTPUT "${description_object}"
            COMMAND ${CMAKE_DLLTOOL} -d "${output_name}.def" -e "${output_name}.exp.o"
            COMMAND ${CMAKE_OBJCOPY} --remove-section=.edata "${output_name}.exp.o"
                    "${description_object}"
            DEPENDS "${generated}/${output_name}.def"
            WORKING_DIRECTORY "${generated}"
            VERBATIM)
        target_sources(${ARG_TARGET} PRIVATE "${SE_SDK_DIR}/dll_entry.cpp"
                                             "${generated}/${output_name}.def"
                                             "${generated}/${output_name}.rc"
                                             "${description_object}")
        target_link_options(${ARG_TARGET} PRIVATE -static -static-libgcc -static-libstdc++ -s
                            -Wl,--no-insert-timestamp)
    else()
        target_link_options(${ARG_TARGET} PRIVATE
            "-Wl,--version-script=${SE_MODULE_LIBRARY_DIR}/exports.map" -Wl,--no-undefined)
        set_property(TARGET ${ARG_TARGET} APPEND PROPERTY LINK_DEPENDS
                     "${SE_MODULE_LIBRARY_DIR}/exports.map")
    endif()
endfunction()
