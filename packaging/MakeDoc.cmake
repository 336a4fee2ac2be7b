# cmake [-DSCDOC=scdoc -DEPOCH=SECONDS] -DGZIP=gzip -DINPUT=IN -DOUTPUT=OUT -P MakeDoc.cmake
#
# With SCDOC: turns the scdoc source IN into the manual page OUT, then writes
# OUT.gz. Without: writes IN compressed as OUT.gz. Debian wants both manual
# pages and changelogs as gzip -9n (no name, no time stamp), so the package is
# the same whenever it is built. Each file is written to a temporary one and
# copied only when different, so an unchanged source causes no rebuild.

set(plain "${OUTPUT}")
if(SCDOC)
    # scdoc dates the page's footer from SOURCE_DATE_EPOCH when it is set.
    set(ENV{SOURCE_DATE_EPOCH} "${EPOCH}")
    execute_process(COMMAND "${SCDOC}" INPUT_FILE "${INPUT}" OUTPUT_FILE "${OUTPUT}.tmp"
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        file(REMOVE "${OUTPUT}.tmp")
        message(FATAL_ERROR "scdoc failed on ${INPUT}: ${err}")
    endif()
    file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
    file(REMOVE "${OUTPUT}.tmp")
else()
    set(plain "${INPUT}")
endif()

execute_process(COMMAND "${GZIP}" -9nc INPUT_FILE "${plain}" OUTPUT_FILE "${OUTPUT}.gz.tmp"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    file(REMOVE "${OUTPUT}.gz.tmp")
    message(FATAL_ERROR "gzip failed on ${plain}: ${err}")
endif()
file(COPY_FILE "${OUTPUT}.gz.tmp" "${OUTPUT}.gz" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.gz.tmp")
