// The simulator process runner, shared with the boot-protocol tests.
#include "boot/chip_sim_process_posix_support.cpp"
