// lockstep.h: included last by every source of the world and the units.
//
// The lock step may only draw from vael_random and only count game ticks; a
// wall clock or a foreign generator would make two machines (or a film and
// its replay) compute different worlds. Poisoned identifiers fail the build.
// `time` is also the name of record fields (the command header's tick, an
// action's local time), so only a call of it is refused, by a function-like
// macro that leaves `command->time` alone. Local halves read time through
// the core's tick functions (machine_tick_count, local_time).
//
// Include it after every other header: a system header included later would
// trip over its own declarations of these names.
#pragma once

#pragma GCC poison rand srand rand_r random srandom drand48 clock gettimeofday clock_gettime random_device

#define time(...) lockstep_code_must_not_read_the_wall_clock
