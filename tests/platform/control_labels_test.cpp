// Which label names which control for screen readers: the nearest label above a box or a bar
// that overlaps it sideways, each label used once.
#include <gtest/gtest.h>

#include "platform/control_labels.h"

namespace testing_support {
namespace {

// A kLabel can give its name to a control, a kUnnamed control takes one, and a kNamed control does
// neither.
constexpr LabelledControl::Kind kLabel = LabelledControl::kLabel;
constexpr LabelledControl::Kind kUnnamed = LabelledControl::kUnnamed;
constexpr LabelledControl::Kind kNamed = LabelledControl::kNamed;

// A control at x, y of width cx and height cy.
LabelledControl At(LabelledControl::Kind kind, int x, int y, int cx, int cy) {
    // The initializer takes edges, not a size: At(kLabel, 53, 41, 50, 8) gives 53, 41, 103, 49.
    return {kind, x, y, x + cx, y + cy};
}

TEST(ControlLabels, NearestLabelAboveOverlappingSideways) {
    struct Case {
        const char* name;
        std::vector<LabelledControl> controls;
        // One entry per control, in the same order: the index in `controls` of the label that
        // names it, or -1. Labels and kNamed controls get -1 themselves.
        std::vector<int> labels;
    };
    // List order decides which box chooses first, and distance decides which label it gets. In the
    // main dialog, the box at index 5 (top 102) takes label 3 (bottom 94) over label 2 (bottom
    // 49), and the bar at index 6 takes label 7, listed after it.
    const std::vector<Case> cases = {
        {"the main dialog: both labels listed before both boxes, the status line after the bar",
         {At(kNamed, 209, 179, 50, 14), At(kNamed, 263, 179, 50, 14), At(kLabel, 53, 41, 50, 8),
          At(kLabel, 53, 86, 50, 8), At(kUnnamed, 53, 57, 207, 14), At(kUnnamed, 53, 102, 207, 14),
          At(kUnnamed, 53, 141, 207, 14), At(kLabel, 52, 126, 207, 14), At(kNamed, 263, 57, 50, 14),
          At(kNamed, 263, 102, 50, 14)},
         {-1, -1, -1, -1, 2, 3, 7, -1, -1, -1}},
        {"a label below its box names nothing",
         {At(kUnnamed, 0, 0, 50, 14), At(kLabel, 0, 20, 50, 8)},
         {-1, -1}},
        {"a label beside the box names nothing",
         {At(kLabel, 0, 0, 40, 8), At(kUnnamed, 60, 0, 50, 14)},
         {-1, -1}},
        {"a label touching the box's top names it",
         {At(kLabel, 0, 0, 40, 10), At(kUnnamed, 30, 10, 50, 14)},
         {-1, 0}},
        {"a button between the label and the box is no label",
         {At(kNamed, 0, 0, 50, 14), At(kUnnamed, 0, 20, 50, 14)},
         {-1, -1}},
        {"one label, two boxes below: the first box takes it",
         {At(kLabel, 0, 0, 50, 8), At(kUnnamed, 0, 10, 50, 14), At(kUnnamed, 0, 30, 50, 14)},
         {-1, 0, -1}},
        {"one label, two boxes below, the nearer listed second: the first box still takes it",
         {At(kLabel, 0, 0, 50, 8), At(kUnnamed, 0, 30, 50, 14), At(kUnnamed, 0, 10, 50, 14)},
         {-1, 0, -1}},
        {"buttons are named by their own text",
         {At(kLabel, 0, 0, 50, 8), At(kNamed, 0, 10, 50, 14)},
         {-1, -1}},
        {"no controls", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing whole vectors checks the length too, so the case without controls must give an
        // empty result.
        EXPECT_EQ(FindControlLabels(c.controls), c.labels);
    }
}

}  // namespace
}  // namespace testing_support
