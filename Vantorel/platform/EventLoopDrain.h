#pragma once

// Work cancelled on the way out (a coroutine waiting on a cancelled sleep, a window's polling,
// objects deleted later) ends only when the event loop next turns. Called after the last owner
// is gone and before the process ends, so that nothing is left suspended (and reported as a
// leak) at exit. Main thread only.
void letCancelledWorkEnd();
