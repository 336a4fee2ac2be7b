# Build-time generators, each a cmake -P script so that no outside tool is needed.

set(ORVIK_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# Turns a bitmap file into a header holding the array cover_bmp.
function(orvik_embed_bitmap input output)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output}
                -P ${ORVIK_CMAKE_DIR}/EmbedBitmap.cmake
        DEPENDS ${input} ${ORVIK_CMAKE_DIR}/EmbedBitmap.cmake
        COMMENT "Embedding ${input}"
        VERBATIM)
endfunction()

# Writes the firmware key masked, so that the program never holds it as plain text.
function(orvik_mask_key key output)
    # The key goes through a file rather than the command line, so that it does
    # not appear in the build logs.
    set(keyfile ${PROJECT_BINARY_DIR}/generated/firmware_key.txt)
    file(CONFIGURE OUTPUT ${keyfile} CONTENT "${key}" @ONLY)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${keyfile} -DOUTPUT=${output}
                -P ${ORVIK_CMAKE_DIR}/MaskKey.cmake
        DEPENDS ${keyfile} ${ORVIK_CMAKE_DIR}/MaskKey.cmake
        COMMENT "Masking the firmware key"
        VERBATIM)
endfunction()
