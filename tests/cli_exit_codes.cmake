# The process exit status a shell sees: run_cli's -16 and -14 arrive as 240 and 242.
# A Windows build runs the program through its emulator (wine passes the low byte on).
function(qx_exit_status_test name expected)
  add_test(NAME cli_exit_${name}
    COMMAND sh -c "\"$0\" \"$@\" >/dev/null 2>&1; status=$?; [ $status -eq ${expected} ] || { echo \"exit status $status, expected ${expected}\"; exit 1; }"
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:qx_loader> ${ARGN})
endfunction()

set(QX_ANY_FILE ${CMAKE_SOURCE_DIR}/CMakeLists.txt)
qx_exit_status_test(input_error 240 download -p 1 -d 0 -i ${QX_ANY_FILE} -s 11000-10000)
qx_exit_status_test(image_missing 242 tool)
qx_exit_status_test(help 0 download --help)
qx_exit_status_test(invalid_command 0)
qx_exit_status_test(port_out_of_range 105 download -p 256)
