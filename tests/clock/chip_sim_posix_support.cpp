// The simulator process of the boot tests, shared rather than copied.
#include "boot/chip_sim_process_posix_support.cpp"
