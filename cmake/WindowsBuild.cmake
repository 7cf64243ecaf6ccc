# What a cross build for Windows takes from the build machine instead of the target's libraries.
#
# The header-only packages (nlohmann-json, CLI11) come from Debian's packages for the build
# machine; their CMake files name /usr/include, which must not reach the MinGW compiler (its
# C library headers would lose to glibc's). Each gets a folder with only its own headers.
# GoogleTest is built for the target from Debian's source (package googletest).
set(_kestrava_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_kestrava_host_headers})
foreach(_dir nlohmann CLI)
    if(NOT EXISTS ${_kestrava_host_headers}/${_dir})
        file(CREATE_LINK /usr/include/${_dir} ${_kestrava_host_headers}/${_dir} SYMBOLIC)
    endif()
endforeach()
find_package(nlohmann_json 3 REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
foreach(_target nlohmann_json::nlohmann_json CLI11::CLI11)
    get_target_property(_aliased ${_target} ALIASED_TARGET)
    if(_aliased)
        set(_target ${_aliased})
    endif()
    set_target_properties(${_target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                ${_kestrava_host_headers})
endforeach()

if(KESTRAVA_TESTS)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# localtime_r and gmtime_r, which MinGW's <time.h> has under the POSIX name only on request.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS WIN32_LEAN_AND_MEAN NOMINMAX)
