/*
 * Pairs controls with labels in one greedy pass that never revisits a choice, so the input order
 * decides which control gets a contested label.
 */
#include "platform/control_labels.h"

#include <cstddef>

std::vector<int> FindControlLabels(const std::vector<LabelledControl>& controls) {
    std::vector<int> labels(controls.size(), -1);
    std::vector<bool> used(controls.size(), false);
    for (size_t i = 0; i < controls.size(); ++i) {
        const LabelledControl& control = controls[i];
        if (control.kind != LabelledControl::kUnnamed) continue;
        int best = -1;
        int bestGap = 0;
        for (size_t j = 0; j < controls.size(); ++j) {
            const LabelledControl& label = controls[j];
            if (label.kind != LabelledControl::kLabel || used[j]) continue;
            const bool above = label.bottom <= control.top;
            // Strict on both sides: spans that merely touch, such as 0 to 50 and 50 to 90, do not
            // overlap.
            const bool overlaps = label.left < control.right && control.left < label.right;
            const int gap = control.top - label.bottom;
            // Without the test of above, a label ending at 30 would beat nearer ones for a control
            // starting at 24, with gap -6. On equal gaps the lower index stays.
            if (above && overlaps && (best == -1 || gap < bestGap)) {
                best = static_cast<int>(j);
                bestGap = gap;
            }
        }
        if (best == -1) continue;
        labels[i] = best;
        used[static_cast<size_t>(best)] = true;
    }
    return labels;
}
