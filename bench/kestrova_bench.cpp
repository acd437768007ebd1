// Measurements that need the job's own calls rather than the command line:
//
//   kestrova-bench collect SOURCE
//       Runs the collector alone over SOURCE and prints the files collected and the process's
//       peak resident size (KiB) before and after, so the list's own cost per path shows.
//   kestrova-bench cancel SOURCE TARGET RUNS [JOBS]
//       Runs the worker over SOURCE (one large file, the largest counts) RUNS times, copying on
//       JOBS threads (default: the machine's default); each time,
//       once a share of the file has been copied, stops it and prints how long StopSplitWorker()
//       took to end the worker (milliseconds), and whether the stopped run left anything behind.
//   kestrova-bench threads SOURCE TARGET
//       Prints the number of copy threads a run from SOURCE into TARGET takes when none is asked
//       for (DefaultCopyThreads()), and whether each folder lies on a rotating disk, as the
//       program tells it: "threads N source_rotating 0|1 target_rotating 0|1".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "split/split_job.h"

namespace {

// Peak resident size of this process image, from VmHWM. getrusage() would not do: its maximum
// also holds the resident size of the process that started this one, from before the exec.
long PeakKiB() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    }
    std::fclose(status);
    return kib;
}

int Collect(const CString& source) {
    const long before = PeakKiB();
    const std::unique_ptr<CSplitRun> run = ResetSplitState(source, source);
    CollectFiles(*run);
    const long after = PeakKiB();
    std::printf("files %zu peak_before_kib %ld peak_after_kib %ld\n", run->files.size(), before,
                after);
    return 0;
}

// Files a stopped run left in its batch folders that it must not have: a temporary file or a
// partial copy. A copy that had ended before the stop stays, whole.
std::vector<std::string> PartialFiles(const std::filesystem::path& target, uint64_t whole) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
        if (entry.is_regular_file() && entry.path().parent_path() != target &&
            (fsvc::IsTemporaryName(entry.path().filename().string()) ||
             entry.file_size() != whole)) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

int Cancel(const CString& source, const CString& target, int runs, int jobs) {
    uint64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
        if (entry.is_regular_file()) total = std::max<uint64_t>(total, entry.file_size());
    }
    int faults = 0;
    for (int run = 0; run < runs; ++run) {
        for (const auto& entry : std::filesystem::directory_iterator(target)) {
            std::filesystem::remove_all(entry.path());
        }
        // The stop lands at a different point of the file each run, from 10 % to 80 %.
        const double share = runs > 1 ? 0.1 + 0.7 * run / (runs - 1) : 0.5;
        const uint64_t stopAt = static_cast<uint64_t>(static_cast<double>(total) * share);

        SplitSettings settings;
        settings.nCopyThreads = jobs;
        const std::unique_ptr<CSplitRun> split = ResetSplitState(source, target, settings);
        if (!StartSplitWorker(*split)) {
            std::fprintf(stderr, "no worker thread\n");
            return 1;
        }
        while (split->counters.nBytesCopied < stopAt && SplitWorkerRunning()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!SplitWorkerRunning()) {
            std::fprintf(stderr, "the copy ended before the stop; use a larger file\n");
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        StopSplitWorker(*split);
        WaitSplitWorker();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        const std::vector<std::string> partial = PartialFiles(target, total);
        if (!partial.empty()) ++faults;
        std::printf("stop_ms %.3f at_mib %.0f partial_files %zu\n", ms,
                    static_cast<double>(stopAt) / (1 << 20), partial.size());
        std::fflush(stdout);
    }
    return faults == 0 ? 0 : 1;
}

int Threads(const CString& source, const CString& target) {
    std::printf("threads %d source_rotating %d target_rotating %d\n",
                DefaultCopyThreads(source, target), fsvc::OnRotatingDisk(source) ? 1 : 0,
                fsvc::OnRotatingDisk(target) ? 1 : 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "collect") return Collect(args[1]);
    if ((args.size() == 4 || args.size() == 5) && args[0] == "cancel")
        return Cancel(args[1], args[2], std::atoi(args[3].c_str()),
                      args.size() == 5 ? std::atoi(args[4].c_str()) : 0);
    if (args.size() == 3 && args[0] == "threads") return Threads(args[1], args[2]);
    std::fprintf(stderr,
                 "usage: kestrova-bench collect SOURCE\n"
                 "       kestrova-bench cancel SOURCE TARGET RUNS [JOBS]\n"
                 "       kestrova-bench threads SOURCE TARGET\n");
    return 2;
}
