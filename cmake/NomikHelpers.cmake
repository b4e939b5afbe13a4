# Shared build helpers. Targets are created from the files present in each folder, so a folder gains a target
# when its first source file lands.

include_guard(GLOBAL)

function(nomik_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# nomik_library(NAME SOURCES ... LIBS ...): a static library of project code with src/ as include root.
function(nomik_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_SOURCES)
        return()
    endif()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    nomik_warnings(${name})
endfunction()

# Keeps only the libraries that exist in this configuration.
function(nomik_existing_targets out)
    set(result)
    foreach(lib IN LISTS ARGN)
        if(TARGET ${lib} OR lib MATCHES "::" OR lib MATCHES "^-")
            list(APPEND result ${lib})
        endif()
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()
