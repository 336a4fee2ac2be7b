# orvik_public_headers(target path...): what the target's users may include.
# Each path, from the project's root, is a folder (its own headers, not its
# subfolders') or one header. They are linked into a folder of the target's
# own in the build tree, under the names the code uses
# ("firmware/core/Rc4.h"), and that folder is all the target exports: code
# that includes a header of a library it does not link fails to build.
function(orvik_public_headers target)
    set(staged ${PROJECT_BINARY_DIR}/include/${target})
    foreach(path ${ARGN})
        if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${path})
            file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${path}/*.h)
            set(folder ${path})
        else()
            set(headers ${PROJECT_SOURCE_DIR}/${path})
            get_filename_component(folder ${path} DIRECTORY)
        endif()
        file(MAKE_DIRECTORY ${staged}/${folder})
        foreach(header ${headers})
            get_filename_component(name ${header} NAME)
            file(CREATE_LINK ${header} ${staged}/${folder}/${name} SYMBOLIC)
        endforeach()
    endforeach()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${staged})
    else()
        target_include_directories(${target} PUBLIC ${staged})
    endif()
endfunction()
