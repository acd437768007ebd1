// A one-way stop signal shared by a worker and the thread that stops it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

class CStopWake;

// The worker polls IsRaised() between steps; the stopping thread calls Raise(). Deliveries made
// through RunUnlessRaised() are ordered with Raise(): once Raise() has returned, no further
// delivery runs, and a delivery under way finishes before Raise() returns.
//
// What may run under the flag's lock: a delivery that orders a report against a stop and hands it
// on (a store into shared state, a queued line, a posted message), and setting a mark such as the
// manifest's "publishing". Nothing that can wait: no stream write, no flush, no disk call, no wait
// on another thread. Raise() takes the lock, so whatever runs under it delays a stop, and the UI
// thread stops a run. Threads that wait for work of their own wait under a lock of their own,
// registered through CStopWake so that a stop wakes them; one that waits for room to hand a report
// on waits before it takes this lock (CRunObserver::WaitForRoom).
class CStopFlag {
  public:
    bool IsRaised() const { return m_raised.load(std::memory_order_acquire); }

    void Raise() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_raised.store(true, std::memory_order_release);
        }
        std::lock_guard<std::mutex> wakes(m_wakesMutex);
        for (CStopWake* wake : m_wakes) Wake(*wake);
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

  private:
    friend class CStopWake;
    static void Wake(CStopWake& wake);

    void Add(CStopWake* wake) {
        std::lock_guard<std::mutex> lock(m_wakesMutex);
        m_wakes.push_back(wake);
    }
    void Remove(CStopWake* wake) {
        std::lock_guard<std::mutex> lock(m_wakesMutex);
        for (auto it = m_wakes.begin(); it != m_wakes.end(); ++it) {
            if (*it == wake) {
                m_wakes.erase(it);
                return;
            }
        }
    }

    std::mutex m_mutex;
    std::atomic<bool> m_raised{false};
    std::mutex m_wakesMutex;  // guards m_wakes only; never held while m_mutex is taken
    std::vector<CStopWake*> m_wakes;
};

// A lock and a condition of their own for threads that wait on something other than the stop
// flag (the copy threads for work, a copy thread behind an error box), which a stop wakes all the
// same: Raise() notifies the condition while holding the lock, so a waiter that checked the flag
// under the lock either saw it raised or is asleep when the notification comes.
class CStopWake {
  public:
    explicit CStopWake(CStopFlag& stop) : m_stop(stop) { m_stop.Add(this); }
    ~CStopWake() { m_stop.Remove(this); }
    CStopWake(const CStopWake&) = delete;
    CStopWake& operator=(const CStopWake&) = delete;

    std::mutex& Mutex() { return m_mutex; }
    bool Stopped() const { return m_stop.IsRaised(); }

    // Changes state under the lock and wakes every waiter.
    template <class F>
    void Notify(F&& change) {
        std::lock_guard<std::mutex> lock(m_mutex);
        change();
        m_changed.notify_all();
    }

    // Waits with `lock` (on Mutex()) held until `done()` holds or the stop flag is raised; true
    // when `done()` holds and no stop came, so that a caller acts on the state it waited for in the
    // same hold of the lock.
    template <class P>
    bool Wait(std::unique_lock<std::mutex>& lock, P&& done) {
        m_changed.wait(lock, [&] { return m_stop.IsRaised() || done(); });
        return !m_stop.IsRaised();
    }

  private:
    friend class CStopFlag;
    CStopFlag& m_stop;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

inline void CStopFlag::Wake(CStopWake& wake) {
    std::lock_guard<std::mutex> lock(wake.m_mutex);
    wake.m_changed.notify_all();
}
