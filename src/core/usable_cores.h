#pragma once

// The cores this process may run on (sched_getaffinity): `taskset -c 0` or a container's cpuset
// gives one, whatever the machine has. At least 1.
unsigned usableCores();
