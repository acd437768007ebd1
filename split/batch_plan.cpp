#include "split/batch_plan.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/file_system.h"
#include "split/batch_rule.h"
#include "split/batch_walk.h"
#include "split/media_sizes.h"
#include "split/pack_plan.h"
#include "split/split_job.h"
#include "split/target_sources.h"

// A plan passes one PlannedCopy per file and its receivers may keep them all: it holds its source
// by reference and grows by no path.
static_assert(sizeof(PlannedCopy) <= sizeof(CString) + 3 * sizeof(uint64_t),
              "a planned copy holds no more than its name, a reference and a few numbers");

namespace {

// The plan's walk of the batch rule: looks at each batch folder without writing, and tells the
// receiver each folder and each file's copy.
class PlanWalk : public BatchRuleWalk {
  public:
    PlanWalk(const std::vector<CString>& files, const CTargetSources& inTarget,
             const fsvc::HeldFolder& target, CPlanReceiver& receiver,
             const std::vector<uint64_t>& sizes, size_t nKeepFrom, const CStopFlag& stop)
        : BatchRuleWalk(files, stop),
          m_target(target),
          m_receiver(receiver),
          m_sizes(sizes),
          m_folder(files, inTarget, nKeepFrom) {}

  protected:
    uint64_t SizeOf(size_t index) override { return m_sizes[index]; }

    BatchFolder& OpenFolder(int nBatch) override {
        m_folder.Look(m_target, nBatch, nullptr);
        m_nBatch = nBatch;
        m_receiver.OnBatch(nBatch, m_folder.bUsable);
        return m_folder;
    }
    bool CloseFolder() override { return !Stop().IsRaised(); }
    bool LeaveOutTooLarge(size_t index, uint64_t nSize) override {
        m_receiver.OnTooLarge(Files()[index], nSize);
        return true;
    }
    void OnPacked(const std::vector<uint64_t>& sizes, const BatchLimits& limits,
                  int nFolders) override {
        m_receiver.OnPacked(
            nFolders,
            ListOrderFolders(sizes, limits.nBytes, limits.nMaxFiles, !limits.bMedia).nFolders);
    }
    bool AddFile(size_t index, uint64_t nSize, const CString& strName, bool bRenamed) override {
        PlannedCopy copy;
        copy.pSource = &Files()[index];
        copy.nBatch = m_nBatch;
        copy.bRenamed = bRenamed;
        copy.strName = strName;
        copy.nSize = nSize;
        m_receiver.OnFile(copy);
        return true;
    }

  private:
    const fsvc::HeldFolder& m_target;
    CPlanReceiver& m_receiver;
    const std::vector<uint64_t>& m_sizes;
    BatchFolder m_folder;
    int m_nBatch = 0;
};

// Reads the size of every file of `files` into `sizes`, as GetFileSize gives it (0 where it cannot
// be read). A plan does little else per file, and look-ups of different files wait on nothing
// shared, so the cores share them: each thread takes a run of neighbouring files, which lie in
// few folders. Stops early on a stop.
void ReadSizes(const std::vector<CString>& files, std::vector<uint64_t>& sizes,
               const CStopFlag& stop) {
    constexpr size_t kFewestPerThread = 4096;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t nThreads =
        std::min<size_t>(std::min(cores, 4u), std::max<size_t>(1, sizes.size() / kFewestPerThread));
    const auto readRun = [&files, &sizes, &stop](size_t first, size_t end) {
        for (size_t index = first; index < end; ++index) {
            if ((index & 1023) == 0 && stop.IsRaised()) break;
            fsvc::GetFileSize(files[index], sizes[index]);
        }
        fsvc::ForgetOpenFolders();
    };
    const size_t perThread = (sizes.size() + nThreads - 1) / nThreads;
    std::vector<std::thread> helpers;
    for (size_t k = 1; k < nThreads; ++k) {
        const size_t first = std::min(sizes.size(), k * perThread);
        const size_t end = std::min(sizes.size(), first + perThread);
        try {
            helpers.emplace_back(readRun, first, end);
        } catch (const std::system_error&) {
            readRun(first, end);
        }
    }
    readRun(0, std::min(sizes.size(), perThread));
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace

std::optional<int> PlanFiles(const std::vector<CString>& files, const CTargetSources& inTarget,
                             const CString& strDesPath, const BatchLimits& limits,
                             CPlanReceiver& receiver, const CStopFlag& stop) {
    struct ForgetFolders {
        ~ForgetFolders() { fsvc::ForgetOpenFolders(); }
    } forgetFolders;
    if (stop.IsRaised()) return std::nullopt;
    std::vector<uint64_t> sizes(files.size());
    ReadSizes(files, sizes, stop);
    // The target is looked at as the split holds it: found once, then every batch folder in it.
    const fsvc::HeldFolder target = fsvc::HeldFolder::Open(strDesPath);
    PlanWalk walk(files, inTarget, target, receiver, sizes, limits.nKeepFrom, stop);
    int nBatch = 1;
    if (!walk.Walk(limits, nBatch)) return std::nullopt;
    return nBatch;
}

std::optional<int> PlanFiles(const std::vector<CString>& files, const CTargetSources& inTarget,
                             const CString& strDesPath, uint64_t nLimit, CPlanReceiver& receiver,
                             const CStopFlag& stop) {
    BatchLimits limits;
    limits.nBytes = nLimit;
    return PlanFiles(files, inTarget, strDesPath, limits, receiver, stop);
}
