# Reads one variant table with the build's own reader and prints what it read, one line per row:
#   cmake -DSE_VARIANTS_MODULE=<cmake/se_variants.cmake> -DCSV=<table> -P read_table.cmake
include("${SE_VARIANTS_MODULE}")
se_read_variants("${CSV}")
foreach(v IN LISTS SE_VARIANTS)
    message("row ${v}|${SE_VARIANT_${v}_FILE}|${SE_VARIANT_${v}_DISPLAY_NAME}|"
            "${SE_VARIANT_${v}_IDENTIFIER}|${SE_VARIANT_${v}_GAIN_FACTOR}|"
            "${SE_VARIANT_${v}_VERSION}")
endforeach()
