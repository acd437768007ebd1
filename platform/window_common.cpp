#include <atomic>

#include "platform/window.h"

namespace {
std::atomic<CErrorBoxHost*> g_errorBoxHost{nullptr};
}

void SetErrorBoxHost(CErrorBoxHost* host) { g_errorBoxHost.store(host); }

CErrorBoxHost* GetErrorBoxHost() { return g_errorBoxHost.load(); }
