# The sephost binary as a user runs it (under Wine for the Windows build): plain LF line ends on
# both streams, --help on every command, --version, a crash reported with status 3, and
# output files that sox, an independent reader, takes without a warning.
# -DRUNNER=emulator@@...@@sephost -DLIBRARY=a gain library that crashes on blocks of 17
# -DSCRATCH=a folder for the files
string(REPLACE "@@" ";" runner "${RUNNER}")
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
find_program(SOX sox REQUIRED)
set(failures "")

# Runs sephost with ARGN; sets status, out and err in the caller.
# The streams go through files: execute_process would turn CR LF into LF in its variables.
function(sephost)
    execute_process(COMMAND ${runner} ${ARGN} RESULT_VARIABLE code
                    OUTPUT_FILE "${SCRATCH}/stdout.txt" ERROR_FILE "${SCRATCH}/stderr.txt")
    file(READ "${SCRATCH}/stdout.txt" text)
    file(READ "${SCRATCH}/stderr.txt" error_text)
    file(READ "${SCRATCH}/stdout.txt" out_hex HEX)
    file(READ "${SCRATCH}/stderr.txt" err_hex HEX)
    file(REMOVE "${SCRATCH}/stdout.txt" "${SCRATCH}/stderr.txt")
    # A byte 0D at an even position of the hex text: a carriage return.
    set(has_cr FALSE)
    if("${out_hex}${err_hex}" MATCHES "^(..)*0d")
        set(has_cr TRUE)
    endif()
    set(status "${code}" PARENT_SCOPE)
    set(out "${text}" PARENT_SCOPE)
    set(err "${error_text}" PARENT_SCOPE)
    set(has_cr "${has_cr}" PARENT_SCOPE)
endfunction()

function(check what expected_status out_regex err_regex)
    if(NOT status STREQUAL "${expected_status}")
        list(APPEND failures "${what}: status ${status}, expected ${expected_status}; ${err}")
    endif()
    if(has_cr)
        list(APPEND failures "${what}: a carriage return in the output")
    endif()
    if(NOT "${out}" MATCHES "${out_regex}")
        list(APPEND failures "${what}: standard output does not match '${out_regex}': ${out}")
    endif()
    if(NOT "${err}" MATCHES "${err_regex}")
        list(APPEND failures "${what}: standard error does not match '${err_regex}': ${err}")
    endif()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

sephost(--help)
check("--help" 0 "^usage: sephost COMMAND.*Exit status: 0 success" "^$")
sephost(--version)
check("--version" 0 "^sephost [0-9.]+ \\(libsndfile-[0-9.]+\\)\n$" "^$")
foreach(command info validate render bench)
    sephost(${command} --help)
    check("${command} --help" 0 "^usage: sephost ${command} " "^$")
endforeach()

execute_process(COMMAND ${SOX} -n -r 48000 -c 2 -b 24 "${SCRATCH}/in.wav" synth 0.5 sine 440
                        vol 0.5 RESULT_VARIABLE sox_status)
if(NOT sox_status EQUAL 0)
    message(FATAL_ERROR "sox could not make the input")
endif()
foreach(format pcm16 pcm24 float)
    set(out_file "${SCRATCH}/out_${format}.wav")
    sephost(render "${LIBRARY}" "${SCRATCH}/in.wav" "${out_file}" --gain 0.1 --format=${format})
    check("render --format=${format}" 0 "^rendered 24000 frames in 24 blocks of 1024 to " "^$")
    execute_process(COMMAND ${SOX} "${out_file}" -n stat RESULT_VARIABLE sox_status
                    ERROR_VARIABLE sox_text)
    if(NOT sox_status EQUAL 0 OR sox_text MATCHES "WARN|FAIL" OR
       NOT sox_text MATCHES "Samples read: +48000\n")
        list(APPEND failures "sox on the ${format} output: ${sox_text}")
    endif()
    execute_process(COMMAND ${SOX} --i -e "${out_file}" OUTPUT_VARIABLE encoding)
    set(expected_encoding "Signed Integer PCM")
    if(format STREQUAL "float")
        set(expected_encoding "Floating Point PCM")
    endif()
    if(NOT encoding MATCHES "${expected_encoding}")
        list(APPEND failures "sox sees the ${format} output as ${encoding}")
    endif()
endforeach()

sephost(render "${LIBRARY}" "${SCRATCH}/in.wav" "${SCRATCH}/crashed.wav" --block 17)
check("a crash in render" 3 "^$"
      "^sephost render: the module crashed: [^\n]* while processing block 1 \\(frames 0 to 16\\); [^\n]* was not written\n$")
sephost(render "${LIBRARY}" "${SCRATCH}/absent.wav" "${SCRATCH}/x.wav")
check("a missing input" 1 "^$" "^sephost render: cannot open [^\n]*absent.wav: [^\n]+\n$")
sephost(render "${LIBRARY}" "${SCRATCH}/in.wav" "${SCRATCH}/clipped.wav" --gain 1 --format pcm16
        --strict)
check("clipping under --strict" 1 "^$"
      "warning: [0-9]+ of 48000 samples \\([0-9.]+ %\\) were clipped to the 16-bit range \\(an error under --strict\\)\nsephost render: [^\n]*clipped.wav was not written\n$")

file(GLOB left "${SCRATCH}/*")
list(SORT left)
set(expected_files "${SCRATCH}/in.wav;${SCRATCH}/out_float.wav;${SCRATCH}/out_pcm16.wav;${SCRATCH}/out_pcm24.wav")
if(NOT left STREQUAL expected_files)
    list(APPEND failures "files left: ${left}")
endif()

if(failures)
    string(REPLACE ";" "\n  " failures "${failures}")
    message(FATAL_ERROR "sephost as run:\n  ${failures}")
endif()
