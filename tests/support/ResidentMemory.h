#pragma once
// How much of this process's memory is resident, for tests that a long run
// leaves none behind.

// This process's resident memory in KiB; 0 when the system does not tell.
long residentKiB();
