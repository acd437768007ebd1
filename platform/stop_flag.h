// A one-way stop signal shared by a worker and the thread that stops it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

// The worker polls IsRaised() between steps; the stopping thread calls Raise(). Deliveries made
// through RunUnlessRaised() are ordered with Raise(): once Raise() has returned, no further
// delivery runs, and a delivery under way finishes before Raise() returns.
// What runs under its lock (a delivery, a Notify() change, a WaitUntil() test) only orders a
// report or a change of state against a stop: it never waits, since Raise() waits for it and a
// stop must come through whatever a reader or a disk does. No write to a stream, no flush, no
// disk call, no wait for room in a queue (wait first, outside the lock, as
// CRunObserver::WaitForRoom does).
class CStopFlag {
  public:
    bool IsRaised() const { return m_raised.load(std::memory_order_acquire); }

    void Raise() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_raised.store(true, std::memory_order_release);
        }
        m_changed.notify_all();
    }

    // Only while no worker uses the flag, before a new run.
    void Reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_raised.store(false, std::memory_order_release);
    }

    // Runs `deliver` unless the flag is raised; gives whether it ran.
    template <class F>
    bool RunUnlessRaised(F&& deliver) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_raised.load(std::memory_order_relaxed)) return false;
        deliver();
        return true;
    }

    // Changes shared state under the flag's lock and wakes WaitUntil().
    template <class F>
    void Notify(F&& change) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            change();
        }
        m_changed.notify_all();
    }

    // Waits until `done()` holds or the flag is raised; `done` is evaluated under the lock.
    template <class P>
    void WaitUntil(P&& done) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_raised.load(std::memory_order_relaxed) || done(); });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<bool> m_raised{false};
};
