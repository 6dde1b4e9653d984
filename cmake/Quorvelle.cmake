# Project-wide compile settings and the helpers every folder uses.

add_compile_options(-Wall -Wextra)
add_compile_definitions(QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
                        QT_NO_KEYWORDS)

if(QUORVELLE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# quorvelle_add_test(NAME <TestType> SOURCES ... LIBRARIES ... [LABELS ...] [ENVIRONMENT ...])
# One QTest executable per main type. Labels say what a test needs from the machine:
# "gui" (a display), "keyring" (a session bus with an unlocked Secret Service),
# "e2e" (the real executables and the stand-in server).
function(quorvelle_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBRARIES;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBRARIES})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(env "QT_QPA_PLATFORM=offscreen" "QUORVELLE_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data"
          ${T_ENVIRONMENT})
  # The test runner's time-out is the last resort only: every test bounds its own waits and
  # says why it failed. It stays far above a test's run time on a busy machine, where a
  # test of many network calls can take a minute or two.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  # Tests on the shared X display take turns: one test's windows and keystrokes must not
  # land in another's.
  if("gui" IN_LIST T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK x11-display)
  endif()
endfunction()
