#pragma once

class QThreadPool;

// Work cancelled on the way out (a coroutine waiting on a cancelled sleep, a window's polling,
// objects deleted later) ends only when the event loop next turns, and work still running on a
// worker pool hands its result back the same way. Called after the last owner is gone and
// before the process ends, so that nothing is left suspended (and reported as a leak) at exit.
// Main thread only.
void letCancelledWorkEnd();

// A pool whose tasks resume coroutines on the main thread: letCancelledWorkEnd waits for it
// (bounded) before turning the event loop. The pool must live until the process ends.
void drainAtExit(QThreadPool* pool);
