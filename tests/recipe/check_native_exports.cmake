# A native module library exports exactly getModuleProperties and makeModule (the version script
# of the recipe). Run as cmake -DNM=<nm> -DLIBRARY=<shared object> -P check_native_exports.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${NM}" -D --defined-only --extern-only --format=posix "${LIBRARY}"
                OUTPUT_VARIABLE out RESULT_VARIABLE status)
string(REGEX REPLACE " [^\n]*" "" names "${out}")
string(STRIP "${names}" names)
string(REPLACE "\n" ";" names "${names}")
list(SORT names)
if(NOT status EQUAL 0 OR NOT names STREQUAL "getModuleProperties;makeModule")
    message(FATAL_ERROR "${LIBRARY} exports ${names}; expected getModuleProperties;makeModule")
endif()
