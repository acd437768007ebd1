// The portable half of the window layer: the state the worker records for a control, message
// maps, and where boxes and the folder picker go. The toolkit's half is a CWindowBackend.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "platform/window.h"
#include "platform/window_backend.h"

namespace {

// Keeps a portable record of each control's window, text, enabled state, progress and children,
// and passes changes to whichever toolkit backend is bound. A change made on the UI thread reaches
// the toolkit at once. One made on another thread is recorded under g_pendingMutex, the control is
// queued and a flush is requested, and the UI thread later shows the latest values. Without a
// native window or a backend, the text, enabled and progress setters only record. The same code
// walks the message maps from derived class to base and holds the bound backend, error box host
// and folder picker.
std::atomic<CErrorBoxHost*> g_errorBoxHost{nullptr};
std::atomic<CFolderPicker*> g_folderPicker{nullptr};
// Atomic because worker threads read it while the UI thread may bind or unbind. Methods load it
// once into a local, so their null check and their calls see the same pointer.
std::atomic<CWindowBackend*> g_backend{nullptr};

// Controls with state recorded by another thread and not yet shown, and whether the UI thread
// has been asked to show it. One lock for all controls: the worker touches it a few times per file.
std::mutex g_pendingMutex;
std::vector<CWnd*> g_pending;
bool g_flushRequested = false;
std::chrono::steady_clock::time_point g_lastFlush;

// The UI thread shows recorded state at most this often.
constexpr std::chrono::milliseconds kFlushInterval(33);

}  // namespace

// The latest state of a control as the portable layer knows it. Guarded by g_pendingMutex.
struct ControlState {
    // Null until Attach and again after Detach; while it is null, setters record values without
    // marking them pending.
    void* native = nullptr;
    int id = -1;
    CString text;
    bool enabled = true;
    bool textPending = false;
    bool enabledPending = false;
    bool progressPending = false;
    // True while the control waits in g_pending, so many changes between two flushes queue it
    // once.
    bool queued = false;
    int lower = 0;
    int upper = 100;
    int pos = 0;
    // Lookup by control id; these pointers do not own. Wrappers the dialog must keep alive are
    // held in ownedChildren as well.
    std::map<int, CWnd*> children;
    std::vector<std::unique_ptr<CWnd>> ownedChildren;
};

void SetWindowBackend(CWindowBackend* backend) { g_backend.store(backend); }
CWindowBackend* GetWindowBackend() { return g_backend.load(); }

void BindWindowToolkit(CWindowBackend* backend, CErrorBoxHost* boxes, CFolderPicker* picker) {
    SetWindowBackend(backend);
    SetErrorBoxHost(boxes);
    SetFolderPicker(picker);
}

// The backend goes first: from then on text, enabled and progress changes are only recorded, and
// the getters answer from the record.
void UnbindWindowToolkit(CErrorBoxHost* boxes, CFolderPicker* picker) {
    SetWindowBackend(nullptr);
    if (GetErrorBoxHost() == boxes) SetErrorBoxHost(nullptr);
    if (GetFolderPicker() == picker) SetFolderPicker(nullptr);
}

// False for every thread while no backend is bound, the main thread included.
bool AfxIsUiThread() {
    CWindowBackend* backend = GetWindowBackend();
    return backend && backend->IsUiThread();
}

void FlushPendingWindowState() {
    std::vector<CWnd*> pending;
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        const auto now = std::chrono::steady_clock::now();
        const auto since = now - g_lastFlush;
        // Too early: ask again for the rest of the interval and leave g_flushRequested set, so
        // workers post no second request meanwhile. With 10.4 ms gone, 22.6 ms remain, which the
        // cast cuts to 22; adding 1 gives 23, so the retry does not fall just short of the
        // interval.
        if (since < kFlushInterval) {
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(kFlushInterval - since);
            if (CWindowBackend* backend = GetWindowBackend())
                backend->PostFlush(static_cast<int>(wait.count()) + 1);
            return;
        }
        g_lastFlush = now;
        // Cleared under the same lock that empties the queue, so a change recorded after this
        // point queues its control again and posts a new flush.
        g_flushRequested = false;
        pending.swap(g_pending);
    }
    // Runs without the lock, since FlushPendingState takes it itself and the mutex is not
    // recursive.
    for (CWnd* window : pending) window->FlushPendingState();
}

// ---- Message maps -------------------------------------------------------------------------------

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// The root of every map chain: the null base function ends the walk in DispatchThroughMap.
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, AfxSig_end, nullptr}};
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

// Tries the most derived class's entries first, then each base's; the first match wins, so a
// derived entry hides a base entry for the same message. False when nothing matched, and then
// *pResult is left untouched.
bool CCmdTarget::DispatchThroughMap(UINT message, UINT nCode, UINT nID, LRESULT* pResult) {
    for (const AFX_MSGMAP* map = GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->nSig != AfxSig_end; ++entry) {
            if (entry->nMessage != message) continue;
            // A timer entry matches on the message alone and gets the id as its argument. Other
            // entries need code and id too, so a click on control 5 skips the entry for control 6.
            if (entry->nSig != AfxSig_vw && (entry->nCode != nCode || entry->nID != nID)) continue;
            LRESULT result = 0;
            if (entry->nSig == AfxSig_hv) {
                auto handler = AfxPmsgTo<HCURSOR (CCmdTarget::*)()>(entry->pfn);
                result = reinterpret_cast<LRESULT>((this->*handler)());
            } else if (entry->nSig == AfxSig_vw) {
                auto handler = AfxPmsgTo<void (CCmdTarget::*)(UINT_PTR)>(entry->pfn);
                (this->*handler)(static_cast<UINT_PTR>(nID));
            } else {
                (this->*(entry->pfn))();
            }
            if (pResult) *pResult = result;
            return true;
        }
    }
    return false;
}

// ---- CWnd ---------------------------------------------------------------------------------------

CWnd::CWnd() : m_state(std::make_unique<ControlState>()) {}

// Takes the control out of the queue, so a later flush does not find a pointer to a destroyed
// object there.
CWnd::~CWnd() {
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    for (auto it = g_pending.begin(); it != g_pending.end();) {
        it = (*it == this) ? g_pending.erase(it) : it + 1;
    }
}

void CWnd::NotePending() {
    // Called with g_pendingMutex held.
    if (!m_state->queued) {
        // The flush clears this flag again in FlushPendingState.
        m_state->queued = true;
        g_pending.push_back(this);
    }
    if (!g_flushRequested) {
        g_flushRequested = true;
        // PostFlush runs with g_pendingMutex held, so it must only schedule the flush; running it
        // here would lock the mutex twice.
        if (CWindowBackend* backend = GetWindowBackend()) backend->PostFlush(0);
    }
}

void CWnd::SetWindowText(const CString& text) {
    CWindowBackend* backend = GetWindowBackend();
    std::unique_lock<std::mutex> lock(g_pendingMutex);
    m_state->text = text;
    if (!m_state->native || !backend) return;
    if (backend->IsUiThread()) {
        m_state->textPending = false;
        void* native = m_state->native;
        // Unlock before calling the toolkit: if the call led back into a CWnd method on this
        // thread, that method would wait for this mutex for good.
        lock.unlock();
        backend->SetText(native, text);
    } else {
        m_state->textPending = true;
        NotePending();
    }
}

// Gives TRUE when the control was disabled before the call. The UI thread asks the toolkit for
// that; other threads, and controls without a window, use the recorded state.
BOOL CWnd::EnableWindow(BOOL bEnable) {
    CWindowBackend* backend = GetWindowBackend();
    std::unique_lock<std::mutex> lock(g_pendingMutex);
    const bool wasDisabled = !m_state->enabled;
    m_state->enabled = bEnable != FALSE;
    if (!m_state->native || !backend) return wasDisabled ? TRUE : FALSE;
    if (backend->IsUiThread()) {
        m_state->enabledPending = false;
        void* native = m_state->native;
        lock.unlock();
        const bool wasDisabledNow = !backend->IsEnabled(native);
        backend->SetEnabled(native, bEnable != FALSE);
        return wasDisabledNow ? TRUE : FALSE;
    }
    m_state->enabledPending = true;
    NotePending();
    return wasDisabled ? TRUE : FALSE;
}

CString CWnd::GetWindowText() const {
    CWindowBackend* backend = GetWindowBackend();
    std::unique_lock<std::mutex> lock(g_pendingMutex);
    // Text typed by the user lives only in the toolkit, so the recorded text answers only when
    // there is no window or backend.
    if (!m_state->native || !backend) return m_state->text;
    void* native = m_state->native;
    lock.unlock();
    return backend->GetText(native);
}

BOOL CWnd::IsWindowEnabled() const {
    CWindowBackend* backend = GetWindowBackend();
    std::unique_lock<std::mutex> lock(g_pendingMutex);
    if (!m_state->native || !backend) return m_state->enabled ? TRUE : FALSE;
    void* native = m_state->native;
    lock.unlock();
    return backend->IsEnabled(native) ? TRUE : FALSE;
}

// Goes straight to the backend without recording anything. Every command but SW_HIDE shows the
// window; the result tells whether it was visible before.
BOOL CWnd::ShowWindow(int nCmdShow) {
    CWindowBackend* backend = GetWindowBackend();
    void* native = GetSafeHwnd();
    if (!backend || !native) return FALSE;
    const bool wasVisible = backend->IsVisible(native);
    backend->SetVisible(native, nCmdShow != SW_HIDE);
    return wasVisible ? TRUE : FALSE;
}

BOOL CWnd::IsWindowVisible() const {
    CWindowBackend* backend = GetWindowBackend();
    void* native = GetSafeHwnd();
    return backend && native && backend->IsVisible(native) ? TRUE : FALSE;
}

// Copies the state and clears the flags in one locked step, then calls the toolkit unlocked. A
// change arriving in between sets its flag and queues the control again, so it is shown by the
// next flush.
void CWnd::FlushPendingState() {
    CWindowBackend* backend = GetWindowBackend();
    std::unique_lock<std::mutex> lock(g_pendingMutex);
    m_state->queued = false;
    void* native = m_state->native;
    const bool textPending = m_state->textPending;
    const bool enabledPending = m_state->enabledPending;
    const CString text = m_state->text;
    const bool enabled = m_state->enabled;
    m_state->textPending = m_state->enabledPending = false;
    lock.unlock();
    if (!native || !backend) return;
    if (textPending) backend->SetText(native, text);
    if (enabledPending) backend->SetEnabled(native, enabled);
}

CWnd* CWnd::GetDlgItem(int nID) const {
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    auto it = m_state->children.find(nID);
    return it == m_state->children.end() ? nullptr : it->second;
}

// A missing control gives an empty text and 0, the same as a control with no text.
int CWnd::GetDlgItemText(int nID, CString& text) const {
    CWnd* item = GetDlgItem(nID);
    text = item ? item->GetWindowText() : CString();
    return static_cast<int>(text.size());
}

void CWnd::SetDlgItemText(int nID, const CString& text) {
    if (CWnd* item = GetDlgItem(nID)) item->SetWindowText(text);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    if (CWindowBackend* backend = GetWindowBackend()) {
        if (void* native = GetSafeHwnd()) backend->SetIcon(native, hIcon, bBigIcon != FALSE);
    }
    return nullptr;
}

BOOL CWnd::IsIconic() const {
    CWindowBackend* backend = GetWindowBackend();
    void* native = GetSafeHwnd();
    return backend && native && backend->IsIconic(native) ? TRUE : FALSE;
}

// Takes g_pendingMutex, so code already holding it must read m_state->native directly.
void* CWnd::GetSafeHwnd() const {
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    return m_state->native;
}

void CWnd::Attach(void* native, int nID) {
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    m_state->native = native;
    m_state->id = nID;
}

// The lists are swapped out because both child->Detach and the destructors of owned children take
// g_pendingMutex. The owned ones stay alive until the function returns, after the loop has used
// their pointers.
void CWnd::Detach() {
    std::map<int, CWnd*> children;
    std::vector<std::unique_ptr<CWnd>> owned;
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        m_state->native = nullptr;
        children.swap(m_state->children);
        owned.swap(m_state->ownedChildren);
    }
    // Wrappers that outlive the window, such as a dialog's member controls, must not keep
    // pointing at it.
    for (auto& [id, child] : children) child->Detach();
}

int CWnd::GetDlgCtrlID() const {
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    return m_state->id;
}

void CWnd::AddChild(CWnd* child) {
    // Read before locking, as GetDlgCtrlID locks too. The child must already be attached, since
    // its id is the key; a later child with the same id replaces the earlier one in lookups.
    const int id = child->GetDlgCtrlID();
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    m_state->children[id] = child;
}

void CWnd::AddOwnedChild(std::unique_ptr<CWnd> child) {
    // Registered before the move, which leaves `child` null.
    AddChild(child.get());
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    m_state->ownedChildren.push_back(std::move(child));
}

bool CWnd::OnWndMsg(UINT message, UINT nCode, UINT nID, LRESULT* pResult) {
    return DispatchThroughMap(message, nCode, nID, pResult);
}

LRESULT CWnd::DefWindowProc(UINT, UINT, UINT) { return 0; }

// ---- CProgressCtrl ------------------------------------------------------------------------------

void CProgressCtrl::ShowProgress(std::unique_lock<std::mutex>& lock) {
    // The caller holds `lock`. On the UI thread it comes back released, so callers must read what
    // they need from m_state beforehand.
    CWindowBackend* backend = GetWindowBackend();
    if (!m_state->native || !backend) return;
    if (backend->IsUiThread()) {
        m_state->progressPending = false;
        void* native = m_state->native;
        const int lower = m_state->lower, upper = m_state->upper, pos = m_state->pos;
        lock.unlock();
        backend->SetProgress(native, lower, upper, pos);
    } else {
        m_state->progressPending = true;
        NotePending();
    }
}

void CProgressCtrl::SetRange(int nLower, int nUpper) {
    std::unique_lock<std::mutex> lock(g_pendingMutex);
    m_state->lower = nLower;
    m_state->upper = nUpper;
    // Pulls the position into the new range: at 80, a change to 0..50 moves it to 50.
    if (m_state->pos < nLower) m_state->pos = nLower;
    if (m_state->pos > nUpper) m_state->pos = nUpper;
    ShowProgress(lock);
}

int CProgressCtrl::StepIt() {
    std::unique_lock<std::mutex> lock(g_pendingMutex);
    const int previous = m_state->pos;
    // Stops at the upper end: at 100 of 100 a step changes nothing and still returns 100.
    if (m_state->pos < m_state->upper) ++m_state->pos;
    ShowProgress(lock);
    return previous;
}

int CProgressCtrl::SetPos(int nPos) {
    std::unique_lock<std::mutex> lock(g_pendingMutex);
    const int previous = m_state->pos;
    // Clamped to the range: with 0..100, 150 becomes 100 and -5 becomes 0.
    m_state->pos = nPos < m_state->lower   ? m_state->lower
                   : nPos > m_state->upper ? m_state->upper
                                           : nPos;
    ShowProgress(lock);
    return previous;
}

int CProgressCtrl::GetPos() const {
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    return m_state->pos;
}

void CProgressCtrl::FlushPendingState() {
    // The base clears `queued` first, so progress recorded from here on queues the control again,
    // even if the code below already shows it.
    CWnd::FlushPendingState();
    CWindowBackend* backend = GetWindowBackend();
    std::unique_lock<std::mutex> lock(g_pendingMutex);
    if (!m_state->progressPending || !m_state->native || !backend) return;
    m_state->progressPending = false;
    void* native = m_state->native;
    const int lower = m_state->lower, upper = m_state->upper, pos = m_state->pos;
    lock.unlock();
    backend->SetProgress(native, lower, upper, pos);
}

// ---- Boxes and the folder picker ----------------------------------------------------------------

void SetErrorBoxHost(CErrorBoxHost* host) { g_errorBoxHost.store(host); }

CErrorBoxHost* GetErrorBoxHost() { return g_errorBoxHost.load(); }

void ErrorMessageBox(CWnd* owner, const CString& text, const CString& caption) {
    // Without a host no box appears and the text is dropped.
    if (CErrorBoxHost* host = GetErrorBoxHost()) host->ShowOwned(owner, text, caption);
}

void SetFolderPicker(CFolderPicker* picker) { g_folderPicker.store(picker); }

CFolderPicker* GetFolderPicker() { return g_folderPicker.load(); }
