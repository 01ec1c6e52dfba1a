// The high-voltage owner mark over its edge cases.
#include "sequences/HVOwner.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// One operation on the owner mark. Call runs first and its result is compared with Result, then
// HVOwner() is compared with OwnerAfter: -1 for a free mark, otherwise 0 for htLiquid1, 1 for
// htLiquid2 and 2 for htSolid.
struct TStep {
    const char* What;
    std::function<bool()> Call;  // the operation; its result
    bool Result;
    int32_t OwnerAfter;
};

// The steps run in order on the same mark, so each one starts from the state the step before it
// left.
struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
};

}  // namespace

TEST(HVOwner, EdgeCases)
{
    // Each of these helpers returns a closure with the heating copied into it. Building the table
    // therefore touches no mark; the operation runs when the loop calls the step.
    const auto acquire = [](THeatings h) { return [h] { return AcquireHVOwner(h); }; };
    const auto hold = [](THeatings h) { return [h] { return HoldOrAcquireHVOwner(h); }; };
    const auto release = [](THeatings h) { return [h] { return ReleaseHVOwner(h); }; };
    // The true is a constant that fills the Result column. What the clear did shows only in
    // OwnerAfter.
    const auto clear = [](THeatings h) { return [h] { ClearHVOwnerOfSequence(h); return true; }; };
    const auto isFree = [](THeatings h) { return [h] { return IsHVOwnerFree(h); }; };
    const auto owned = [] { return IsHVOwned(); };
    const auto held = [] { return ReleaseHeldHVOwner(); };
    // The outputs of the path on or off, as the analyzer reports them.
    bool outputsOn = false;
    // The probe refers to the local outputsOn, so a step that changes the variable is seen by the
    // next release.
    SetHVOutputsProbe([&outputsOn](THeatings) { return outputsOn; });
    // Switches the simulated outputs and leaves the mark alone, so OwnerAfter must repeat the
    // owner of the step before.
    const auto outputs = [&outputsOn](bool On) { return [&outputsOn, On] { outputsOn = On; return true; }; };

    const TCase cases[] = {
        {"starts free", {{"free", isFree(htLiquid1), true, -1}, {"owned", owned, false, -1}}},
        {"acquire and release",
         {{"acq 2", acquire(htSolid), true, 2}, {"owned", owned, true, 2},
          {"rel 2", release(htSolid), true, -1}, {"rel 2 again", release(htSolid), false, -1}}},
        {"another heating cannot take it",
         {{"acq 0", acquire(htLiquid1), true, 0}, {"acq 1", acquire(htLiquid2), false, 0}}},
        {"the holder cannot take it again",
         {{"acq 0", acquire(htLiquid1), true, 0}, {"acq 0", acquire(htLiquid1), false, 0}}},
        {"hold or acquire keeps the own mark, takes a free one, leaves another's",
         {{"hold 0", hold(htLiquid1), true, 0}, {"hold 0 again", hold(htLiquid1), true, 0},
          {"hold 1", hold(htLiquid2), false, 0}, {"rel 0", release(htLiquid1), true, -1},
          {"hold 2", hold(htSolid), true, 2}}},
        {"another heating cannot free it",
         {{"acq 0", acquire(htLiquid1), true, 0}, {"rel 1", release(htLiquid2), false, 0},
          {"owned", owned, true, 0}}},
        {"free ignores its argument",
         {{"acq 0", acquire(htLiquid1), true, 0}, {"free 0", isFree(htLiquid1), false, 0},
          {"free 1", isFree(htLiquid2), false, 0}, {"free 2", isFree(htSolid), false, 0},
          {"free none", isFree(htNone), false, 0}}},
        {"selecting no heating frees the previous one once",
         {{"acq 1", acquire(htLiquid2), true, 1}, {"rel 1", release(htLiquid2), true, -1},
          {"rel 1 again", release(htLiquid2), false, -1}}},
        // A finished sequence frees only its own heating's mark: another
        // heating at its cable prompt or shorting keeps it.
        {"a sequence's clear keeps another heating's mark",
         {{"acq 0", acquire(htLiquid1), true, 0}, {"clear by 1", clear(htLiquid2), true, 0},
          {"clear by 2", clear(htSolid), true, 0}, {"acq 2", acquire(htSolid), false, 0}}},
        {"a sequence's clear frees its own heating's mark",
         {{"acq 1", acquire(htLiquid2), true, 1}, {"clear by 1", clear(htLiquid2), true, -1},
          {"clear when free", clear(htLiquid2), true, -1}}},
        // No release frees a mark while an output is on; the holder's own
        // release frees it once they are off.
        {"an output on keeps the mark for every release",
         {{"acq 0", acquire(htLiquid1), true, 0}, {"outputs on", outputs(true), true, 0},
          {"rel 0", release(htLiquid1), false, 0}, {"clear by 0", clear(htLiquid1), true, 0},
          {"release the held", held, false, 0}, {"acq 1", acquire(htLiquid2), false, 0},
          {"outputs off", outputs(false), true, 0}, {"release the held", held, true, -1},
          {"release the held when free", held, false, -1}}},
    };
    for (const TCase& c : cases) {
        // Several cases end with the mark taken. Without the reset, the 0 left by "another heating
        // cannot take it" would make the next case's first acquire fail.
        ResetHVOwnerForTest();
        // An output left on by one case would block the releases of the next.
        outputsOn = false;
        for (const TStep& s : c.Steps) {
            // The call stands in a statement of its own before the owner is read, so the second
            // check sees the state after the operation.
            EXPECT_EQ(s.Call(), s.Result) << c.Name << ": " << s.What;
            EXPECT_EQ(HVOwner(), s.OwnerAfter) << c.Name << ": " << s.What;
        }
    }
    ResetHVOwnerForTest();
    // The probe outlives this function unless it is removed, and it would then refer to a variable
    // that no longer exists.
    SetHVOutputsProbe(nullptr);
}
