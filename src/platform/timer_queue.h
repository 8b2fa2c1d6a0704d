// A timer queue: every callback runs on the queue's one thread.
#pragma once

#include <cstdint>

namespace zarv::platform {

using TimerCallback = void (*)(void* context);
struct TimerQueue;
struct Timer;

TimerQueue* CreateTimerQueue();

// Deletes the queue and its timers. With wait, returns after running callbacks
// end; a call from the queue's own thread never waits for itself.
void DeleteTimerQueue(TimerQueue* queue, bool wait);

// A timer first due after dueMs, then every periodMs (0 = once). Null on failure.
Timer* CreateTimer(TimerQueue* queue, TimerCallback callback, void* context, uint32_t dueMs,
                   uint32_t periodMs);

// Re-arms a timer; 0/0 disarms it.
bool ChangeTimer(TimerQueue* queue, Timer* timer, uint32_t dueMs, uint32_t periodMs);

// Deletes a timer. With wait, returns only after a running callback of it ended,
// unless the caller is that callback (a callback may delete its own timer).
void DeleteTimer(TimerQueue* queue, Timer* timer, bool wait);

// True when the calling thread is the queue's callback thread.
bool OnTimerThread(const TimerQueue* queue);

// Test hook: runs on the queue thread just before every callback, as part of it
// (null: nothing).
void SetCallbackHookForTesting(void (*hook)());

}  // namespace zarv::platform
