// Which label names which control of a dialog, for screen readers.
#pragma once

#include <vector>

// One control of a dialog's window as the labelling rule sees it: its kind and its place, in any
// one unit for all of them.
struct LabelledControl {
    enum Kind {
        kLabel,    // a static text
        kUnnamed,  // a control without a text of its own: an edit box, a progress bar
        kNamed,    // a control named by its own text: a button
    };
    Kind kind;
    int left, top, right, bottom;
};

// The label of each control, as a reader of the dialog pairs them: a control without a text of its
// own is named by the label that stands nearest above it and overlaps it sideways. A label names
// one control at most: the controls take their nearest label still free in their order. result[i]
// is the index of control i's label, or -1.
std::vector<int> FindControlLabels(const std::vector<LabelledControl>& controls);
