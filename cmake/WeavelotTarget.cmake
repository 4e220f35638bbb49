# Compile and link settings every target of ours gets, set on the target rather than on the whole
# directory, so that imported code and the fuzzer's instrumentation stay under our control.
include_guard(GLOBAL)

option(WEAVELOT_WERROR "Treat warnings as errors" OFF)
option(WEAVELOT_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(WEAVELOT_FUZZ "Build the differential fuzzer (needs clang; implies WEAVELOT_SANITIZE)" OFF)

if(WEAVELOT_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "libFuzzer needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    set(WEAVELOT_SANITIZE ON CACHE BOOL "" FORCE)
endif()

# The hardening Debian builds its packages with. glibc's fortified calls need optimisation and
# AddressSanitizer replaces them with its own checks, so neither Debug nor the sanitizer build
# gets them.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)

function(weavelot_target target)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${WEAVELOT_WERROR}>:-Werror>
            -fstack-protector-strong)
        # Read-only relocations are a property of ELF; other executable formats have no such
        # switch.
        if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
            target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now)
        endif()
        # On Windows: address space layout randomisation and no executable data, and every
        # library linked in, so a program runs without MinGW's DLLs (libssp's among them).
        if(WIN32)
            # The stack protector's checks come from libssp, which MinGW links only when told
            # of them.
            target_link_options(${target} PRIVATE -static -fstack-protector-strong
                -Wl,--dynamicbase,--nxcompat,--high-entropy-va)
        endif()
        if(WEAVELOT_SANITIZE)
            target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                -fno-sanitize-recover=all -fno-omit-frame-pointer)
            target_link_options(${target} PRIVATE -fsanitize=address,undefined)
        else()
            target_compile_definitions(${target} PRIVATE
                $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
        endif()
        if(WEAVELOT_FUZZ)
            target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
        endif()
    else()
        message(FATAL_ERROR "Weavelot builds with GCC or Clang, not ${CMAKE_CXX_COMPILER_ID}")
    endif()
endfunction()
