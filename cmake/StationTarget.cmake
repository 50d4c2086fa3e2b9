# Warnings and sanitizers for the project's own targets (not for generated or third-party code).
function(station_target_options target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                             -Wcast-align -Wunused -Woverloaded-virtual)
    # -Wnull-dereference is left out: GCC 12 reports false positives with it at -O2 and -O3.
    if(STATION_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

if(STATION_SANITIZE AND STATION_TSAN)
    message(FATAL_ERROR "AddressSanitizer and ThreadSanitizer cannot share a build: choose one")
endif()
if(STATION_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
if(STATION_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
