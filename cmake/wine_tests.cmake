# Checks of the Windows program that run under wine as whole processes (included by
# tests/CMakeLists.txt in a cross build for Windows).
set(QX_WINEPREFIX "" CACHE PATH "wine prefix the Windows tests run in")
set(QX_NATIVE_CHIP_SIM "" CACHE FILEPATH "qx_chip_sim of a host build, for the end-to-end run under wine")

if(NOT QX_WINEPREFIX)
  return()
endif()
set(wine_environment "WINEPREFIX=${QX_WINEPREFIX};WINEDEBUG=-all")

add_test(NAME wine_timer_period_around_run
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/windows/timer_period_wine_test.sh $<TARGET_FILE:qx_loader>)
set_tests_properties(wine_timer_period_around_run PROPERTIES ENVIRONMENT "${wine_environment}" TIMEOUT 300)

if(QX_NATIVE_CHIP_SIM)
  add_test(NAME wine_download_e2e
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/windows/download_wine_e2e.sh
            $<TARGET_FILE:qx_loader> ${QX_NATIVE_CHIP_SIM})
  # Alone: other tests treat COM5 as a missing port.
  set_tests_properties(wine_download_e2e PROPERTIES ENVIRONMENT "${wine_environment}" TIMEOUT 600
                       RUN_SERIAL TRUE)
else()
  message(STATUS "QX_NATIVE_CHIP_SIM not set: no end-to-end run under wine")
endif()
