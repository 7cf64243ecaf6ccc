# kestrava_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One GoogleTest executable, its cases registered one by one with CTest (in a cross build,
# which runs it under an emulator, the whole program as one test).
function(kestrava_gtest name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                                          Threads::Threads)
    if(CMAKE_CROSSCOMPILING)
        # One test per program: discovering the cases would start Wine at build time.
        # Wine runs a program it cannot start (a 32-bit one without wine32) as a success that
        # prints nothing: GoogleTest's own closing line decides.
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}"
                             PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ test"
                             FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()
