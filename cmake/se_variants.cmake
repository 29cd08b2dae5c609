# The variant table (gain/variants.csv), read and checked in one place.
#
#   se_read_variants(<csv file>)
#
# Reads the table, stops the configure step with a message naming the file, the line and the
# rule for any row that breaks a rule below, and otherwise sets in the caller's scope:
#   SE_VARIANTS                      the libraries' target names (file names without ".sep"),
#                                    in table order
#   SE_VARIANT_<target>_FILE         file name, also the library's name in its export table
#   SE_VARIANT_<target>_DISPLAY_NAME module display name
#   SE_VARIANT_<target>_IDENTIFIER   module identifier
#   SE_VARIANT_<target>_GAIN_FACTOR  the integer every output sample is multiplied by
#   SE_VARIANT_<target>_VERSION      file and product version, a.b.c.d
#
# Rules, each for a reason downstream:
# - The first line is the header "file,display_name,identifier,gain_factor,version"; every other
#   non-blank line is one library with exactly these five comma-separated fields.
# - No character of ; [ ] " or \ anywhere: the texts become C string literals and resource
#   strings, and CMake would split a list at the first two.
# - file: letters, digits, "_" or "-", then ".sep"; unique, ignoring case (Windows file names
#   ignore it). display_name and identifier: not empty; identifiers unique, since a host tells
#   modules apart by them.
# - gain_factor: a signed 32-bit integer, not 0, with at most 5 significant bits
#   (|factor| >> ctz(|factor|) < 32). The kernels' exactness rests on it: in x gain x factor
#   needs 24 + 24 + 5 = 53 significant bits, which a double holds exactly in any order of
#   multiplication (gain_kernel.h). Zero would satisfy that, but a library that multiplies by
#   zero is silence, not a gain, and the tools take factor 0 to mean "no row of the table".
# - version: four decimal numbers 0..65535 separated by dots, without leading zeros (the
#   resource compiler reads a leading 0 as octal).
cmake_minimum_required(VERSION 3.25)

set(SE_VARIANTS_HEADER "file,display_name,identifier,gain_factor,version")

function(se_read_variants csv)
    if(NOT EXISTS "${csv}")
        message(FATAL_ERROR "variant table ${csv} does not exist")
    endif()
    file(READ "${csv}" content)
    # Checked before the text is split into a list, where these characters would act.
    string(REGEX MATCH "^[^];[\"\\\\]*" clean_part "${content}")
    string(LENGTH "${clean_part}" clean_length)
    string(LENGTH "${content}" content_length)
    if(NOT clean_length EQUAL content_length)
        string(REGEX MATCHALL "\n" newlines "${clean_part}")
        list(LENGTH newlines line_number)
        math(EXPR line_number "${line_number} + 1")
        message(FATAL_ERROR "${csv}:${line_number}: none of the characters ; [ ] \" \\ may "
                            "appear in the variant table")
    endif()
    string(REPLACE "\n" ";" lines "${content}")

    set(line_number 0)
    set(variants "")
    set(seen_files "")
    set(seen_identifiers "")
    foreach(line IN LISTS lines)
        math(EXPR line_number "${line_number} + 1")
        set(where "${csv}:${line_number}")
        if(line_number EQUAL 1)
            if(NOT line STREQUAL SE_VARIANTS_HEADER)
                message(FATAL_ERROR "${where}: the first line must be the header "
                                    "\"${SE_VARIANTS_HEADER}\", not \"${line}\"")
            endif()
            continue()
        endif()
        if(line MATCHES "^[ \t]*$")
            continue()
        endif()
        string(REPLACE "," ";" fields "${line}")
        list(LENGTH fields field_count)
        if(NOT field_count EQUAL 5)
            message(FATAL_ERROR "${where}: a row needs 5 fields "
                                "(${SE_VARIANTS_HEADER}), this one has ${field_count}: ${line}")
        endif()
        list(GET fields 0 file)
        list(GET fields 1 display_name)
        list(GET fields 2 identifier)
        list(GET fields 3 factor)
        list(GET fields 4 version)

        if(NOT file MATCHES "^[A-Za-z0-9_-]+\\.sep$")
            message(FATAL_ERROR "${where}: file \"${file}\" must be letters, digits, _ or - "
                                "followed by .sep")
        endif()
        string(TOLOWER "${file}" file_key)
        if(file_key IN_LIST seen_files)
            message(FATAL_ERROR "${where}: file name ${file} appears twice (names are compared "
                                "ignoring case, as Windows does)")
        endif()
        list(APPEND seen_files "${file_key}")

        if(display_name STREQUAL "" OR identifier STREQUAL "")
            message(FATAL_ERROR "${where}: display_name and identifier must not be empty")
        endif()
        if(identifier IN_LIST seen_identifiers)
            message(FATAL_ERROR "${where}: identifier \"${identifier}\" appears twice; a host "
                                "tells modules apart by it")
        endif()
        list(APPEND seen_identifiers "${identifier}")

        _se_check_gain_factor("${where}" "${factor}")
        _se_check_version("${where}" "${version}")

        string(REGEX REPLACE "\\.sep$" "" target "${file}")
        list(APPEND variants "${target}")
        set(SE_VARIANT_${target}_FILE "${file}" PARENT_SCOPE)
        set(SE_VARIANT_${target}_DISPLAY_NAME "${display_name}" PARENT_SCOPE)
        set(SE_VARIANT_${target}_IDENTIFIER "${identifier}" PARENT_SCOPE)
        set(SE_VARIANT_${target}_GAIN_FACTOR "${factor}" PARENT_SCOPE)
        set(SE_VARIANT_${target}_VERSION "${version}" PARENT_SCOPE)
    endforeach()
    if(variants STREQUAL "")
        message(FATAL_ERROR "${csv}: the variant table has no library rows")
    endif()
    set(SE_VARIANTS "${variants}" PARENT_SCOPE)
endfunction()

function(_se_check_gain_factor where factor)
    # Ten digits at most, so that the 64-bit arithmetic below cannot overflow.
    if(NOT factor MATCHES "^-?(0|[1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?)$")
        message(FATAL_ERROR "${where}: gain_factor \"${factor}\" is not a signed 32-bit integer")
    endif()
    string(REGEX REPLACE "^-" "" magnitude "${factor}")
    if(factor MATCHES "^-")
        set(limit 2147483648)
    else()
        set(limit 2147483647)
    endif()
    if(magnitude GREATER limit)
        message(FATAL_ERROR "${where}: gain_factor ${factor} is not a signed 32-bit integer")
    endif()
    if(magnitude EQUAL 0)
        message(FATAL_ERROR "${where}: gain_factor 0 makes a library of silence; the tools also "
                            "read factor 0 as \"no row of the table\"")
    endif()
    set(odd_part ${magnitude})
    math(EXPR low_bit "${odd_part} % 2")
    while(low_bit EQUAL 0)
        math(EXPR odd_part "${odd_part} / 2")
        math(EXPR low_bit "${odd_part} % 2")
    endwhile()
    if(odd_part GREATER_EQUAL 32)
        message(FATAL_ERROR "${where}: gain_factor ${factor} has more than 5 significant bits "
                            "(odd part ${odd_part}); in x gain x factor would then not fit the "
                            "53-bit significand of a double, and the kernels would round twice")
    endif()
endfunction()

function(_se_check_version where version)
    set(part "(0|[1-9][0-9]?[0-9]?[0-9]?[0-9]?)")
    if(NOT version MATCHES "^${part}\\.${part}\\.${part}\\.${part}$")
        message(FATAL_ERROR "${where}: version \"${version}\" must be four numbers a.b.c.d, "
                            "each 0 to 65535 without leading zeros")
    endif()
    string(REPLACE "." ";" parts "${version}")
    foreach(number IN LISTS parts)
        if(number GREATER 65535)
            message(FATAL_ERROR "${where}: version ${version}: part ${number} exceeds 65535, "
                                "the largest 16-bit number")
        endif()
    endforeach()
endfunction()

# Writes what se_read_variants set as a CMake script that sets the same variables, for scripts
# run outside the configure step (cmake -P). Values go in bracket arguments, which no value can
# end since the table holds no brackets. The file is rewritten only when its text changes.
function(se_write_variants_script output)
    set(text "# Generated from the variant table by the build; do not edit.\n")
    string(APPEND text "set(SE_VARIANTS [==[${SE_VARIANTS}]==])\n")
    foreach(target IN LISTS SE_VARIANTS)
        foreach(field FILE DISPLAY_NAME IDENTIFIER GAIN_FACTOR VERSION)
            set(name SE_VARIANT_${target}_${field})
            string(APPEND text "set(${name} [==[${${name}}]==])\n")
        endforeach()
    endforeach()
    _se_write_if_changed("${output}" "${text}")
endfunction()

function(_se_write_if_changed output text)
    if(EXISTS "${output}")
        file(READ "${output}" old_text)
        if(old_text STREQUAL text)
            return()
        endif()
    endif()
    file(WRITE "${output}" "${text}")
endfunction()
