# Run by ctest before testing: registers one ctest test per googletest suite of a test binary,
# so that the tests of a suite share one process and whatever it sets up once (a font atlas).
# Expects PEL_TARGET, PEL_EXE, PEL_LIST (where the registrations are kept), PEL_WORKING_DIR and
# PEL_PROPERTIES (the tests' properties, written out as set_tests_properties takes them).
# The binary is asked for its tests only when it is newer than the kept registrations.

if(NOT EXISTS "${PEL_EXE}")
    add_test("${PEL_TARGET}_NOT_BUILT" "${PEL_TARGET}_NOT_BUILT")
    return()
endif()

if(NOT EXISTS "${PEL_LIST}" OR NOT "${PEL_LIST}" IS_NEWER_THAN "${PEL_EXE}"
   OR NOT "${PEL_LIST}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
    execute_process(COMMAND "${PEL_EXE}" --gtest_list_tests
                    WORKING_DIRECTORY "${PEL_WORKING_DIR}"
                    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
                    TIMEOUT 60)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${PEL_EXE} --gtest_list_tests failed (${status}):\n${errors}${listing}")
    endif()
    # Suite lines start in the first column: "Name." or "Prefix/Name.  # TypeParam = ...".
    string(REPLACE ";" "," listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(registrations "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([A-Za-z0-9_/]+)\\.( |$)")
            set(name "${CMAKE_MATCH_1}.*")
            # No skip pattern: a suite whose one test skips would hide another's failure.
            string(APPEND registrations
                "add_test([==[${name}]==] [==[${PEL_EXE}]==] [==[--gtest_filter=${name}]==] --gtest_also_run_disabled_tests)\n"
                "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${PEL_WORKING_DIR}]==] ${PEL_PROPERTIES})\n")
        endif()
    endforeach()
    file(WRITE "${PEL_LIST}" "${registrations}")
endif()
include("${PEL_LIST}")
