# The configure-time rules of the variant table, each shown on a scratch table: a good table is
# read field by field, and every broken one stops the reader with a message naming the line and
# the rule. Run as
#   cmake -DSE_VARIANTS_MODULE=<cmake/se_variants.cmake> -DWORK_DIR=<scratch folder> -P ...
cmake_minimum_required(VERSION 3.25)
set(header "file,display_name,identifier,gain_factor,version")
set(good_row "Alpha.sep,Alpha (stereo),Maker - Alpha,5,0.1.0.54")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

set(case_count 0)
set(failures "")
# One case: a name, the table's text, and the regular expression the reader's output must match.
# A case whose expectation starts with "row " must be read without error; any other must fail.
function(table_case name text expected)
    math(EXPR n "${case_count} + 1")
    set(case_count ${n} PARENT_SCOPE)
    set(csv "${WORK_DIR}/${name}.csv")
    file(WRITE "${csv}" "${text}")
    execute_process(COMMAND ${CMAKE_COMMAND} "-DSE_VARIANTS_MODULE=${SE_VARIANTS_MODULE}"
                            "-DCSV=${csv}" -P "${CMAKE_CURRENT_LIST_DIR}/read_table.cmake"
                    TIMEOUT 30 RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    # CMake wraps long messages; compare with the line breaks and indentation folded away.
    string(REGEX REPLACE "\n *" " " output "${out}${err}")
    if(expected MATCHES "^row ")
        set(should_pass TRUE)
    else()
        set(should_pass FALSE)
    endif()
    if(should_pass AND NOT status EQUAL 0)
        string(APPEND failures "\n${name}: rejected a good table: ${output}")
    elseif(NOT should_pass AND status EQUAL 0)
        string(APPEND failures "\n${name}: accepted a bad table: ${output}")
    elseif(NOT output MATCHES "${expected}")
        string(APPEND failures "\n${name}: output lacks \"${expected}\": ${output}")
    endif()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Good tables, and the values read from them.
table_case(good "${header}\n${good_row}\nBeta.sep,Beta,Maker - Beta,-15,1.2.3.65535\n"
    "row Alpha\\|Alpha.sep\\|Alpha \\(stereo\\)\\|Maker - Alpha\\|5\\|0.1.0.54 row Beta\\|Beta.sep\\|Beta\\|Maker - Beta\\|-15\\|1.2.3.65535")
table_case(good_crlf_and_blank_lines "${header}\r\n\r\n${good_row}\r\n\r\n" "row Alpha\\|Alpha.sep\\|")
# Five significant bits at any power of two: 31 x 2^5, 2^30, and the most negative integer.
table_case(good_factors "${header}\nA.sep,A,a,992,1.0.0.0\nB.sep,B,b,1073741824,1.0.0.0\nC.sep,C,c,-2147483648,1.0.0.0\n"
    "row A\\|A.sep\\|A\\|a\\|992\\|.*row B\\|.*\\|1073741824\\|.*row C\\|.*\\|-2147483648\\|")

# Shape of the table.
table_case(wrong_header "file,name,identifier,gain_factor,version\n${good_row}\n"
    "wrong_header.csv:1: the first line must be the header")
table_case(no_rows "${header}\n" "no_rows.csv: the variant table has no library rows")
table_case(four_fields "${header}\nAlpha.sep,Alpha,Maker - Alpha,5\n"
    "four_fields.csv:2: a row needs 5 fields .* this one has 4: Alpha.sep")
table_case(six_fields "${header}\n${good_row}\n${good_row},x\n"
    "six_fields.csv:3: a row needs 5 fields .* this one has 6")
table_case(semicolon "${header}\n${good_row}\nB.sep,B;x,b,5,1.0.0.0\n"
    "semicolon.csv:3: none of the characters ; \\[ \\] \" \\\\ may appear")
table_case(quote "${header}\nB.sep,B \"x\",b,5,1.0.0.0\n" "quote.csv:2: none of the characters")
table_case(bracket "${header}\n${good_row}\n\nB.sep,B [x],b,5,1.0.0.0\n" "bracket.csv:4: none of the characters")

# File names and texts.
table_case(duplicate_file "${header}\n${good_row}\nBeta.sep,B,b,5,1.0.0.0\nALPHA.sep,C,c,5,1.0.0.0\n"
    "duplicate_file.csv:4: file name ALPHA.sep appears twice")
table_case(file_without_extension "${header}\nAlpha.dll,Alpha,a,5,1.0.0.0\n"
    "file_without_extension.csv:2: file \"Alpha.dll\" must be letters, digits, _ or - followed by .sep")
table_case(file_with_space "${header}\nAl pha.sep,Alpha,a,5,1.0.0.0\n" "file_with_space.csv:2: file \"Al pha.sep\"")
table_case(empty_display_name "${header}\nAlpha.sep,,a,5,1.0.0.0\n"
    "empty_display_name.csv:2: display_name and identifier must not be empty")
table_case(duplicate_identifier "${header}\n${good_row}\nB.sep,B,Maker - Alpha,5,1.0.0.0\n"
    "duplicate_identifier.csv:3: identifier \"Maker - Alpha\" appears twice")

# gain_factor.
table_case(factor_33 "${header}\nA.sep,A,a,33,1.0.0.0\n"
    "factor_33.csv:2: gain_factor 33 has more than 5 significant bits \\(odd part 33\\)")
table_case(factor_63_shifted "${header}\nA.sep,A,a,-4032,1.0.0.0\n"
    "gain_factor -4032 has more than 5 significant bits \\(odd part 63\\)")
table_case(factor_zero "${header}\nA.sep,A,a,0,1.0.0.0\n" "factor_zero.csv:2: gain_factor 0 makes a library of silence")
table_case(factor_beyond_32_bits "${header}\nA.sep,A,a,2147483648,1.0.0.0\n"
    "gain_factor 2147483648 is not a signed 32-bit integer")
table_case(factor_not_a_number "${header}\nA.sep,A,a,5x,1.0.0.0\n" "gain_factor \"5x\" is not a signed 32-bit integer")
table_case(factor_leading_zero "${header}\nA.sep,A,a,05,1.0.0.0\n" "gain_factor \"05\" is not a signed 32-bit integer")

# version.
table_case(version_three_parts "${header}\nA.sep,A,a,5,0.1.54\n"
    "version_three_parts.csv:2: version \"0.1.54\" must be four numbers a.b.c.d, each 0 to 65535 without leading zeros")
table_case(version_part_65536 "${header}\nA.sep,A,a,5,0.1.0.65536\n"
    "version 0.1.0.65536: part 65536 exceeds 65535")
table_case(version_leading_zero "${header}\nA.sep,A,a,5,0.1.0.054\n" "version \"0.1.0.054\" must be four numbers")
table_case(version_empty "${header}\nA.sep,A,a,5,\n" "version \"\" must be four numbers")

if(failures)
    message(FATAL_ERROR "variant table rules:${failures}")
endif()
message("${case_count} variant tables checked")
