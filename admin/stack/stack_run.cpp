/*
 * Searches depth first for a sequence of module return values that brings a chain to success.
 * walk() tries each value the current entry may give, apply() turns that value's action into the
 * next state, and walk() calls itself on the result. Each try works on its own copy of the state,
 * so a failed branch has only its step in steps_ to take back. The position moves forward at every
 * step, which bounds the recursion by the chain's length.
 */
#include "stack/stack_run.h"

#include <array>
#include <set>
#include <tuple>

namespace tervanauth::admin
{
namespace
{

// libpam's impression of the walk so far.
enum Impression : int { kUndecided = 0, kPositive = 1, kNegative = -1 };

constexpr int kMustFail = kPamPermDenied; // what libpam returns for a line it failed
constexpr std::size_t kLevels = 16;

struct Verdict {
    int impression = kUndecided;
    int status = kMustFail;
    auto operator<=>(const Verdict &) const = default;
};

// All that decides the rest of a walk, ordered member by member so that seen_ recognises a state
// reached by another route.
struct State {
    std::size_t at = 0;
    int previous_level = 0;
    Verdict verdict;
    std::array<Verdict, kLevels> saved{}; // as each substack level began
    auto operator<=>(const State &) const = default;
};

class Walker
{
  public:
    Walker(const std::vector<StackEntry> &chain, const ReturnsOf &returns)
        : chain_(chain), returns_(returns)
    {
    }

    bool walk(State state)
    {
        // Substack starts are never called: go on past them.
        while (state.at < chain_.size()) {
            const StackEntry &entry = chain_[state.at];
            // Levels of 16 and above share slot 15, which keeps the index inside saved.
            const int level = std::min<int>(entry.level, kLevels - 1);
            // Saved before the kind is checked, so a level whose first entry is a skipped substack
            // start is recorded too.
            if (state.previous_level < level)
                state.saved[static_cast<std::size_t>(level)] = state.verdict;
            state.previous_level = level;
            if (entry.kind != StackEntry::Kind::Substack)
                break;
            ++state.at;
        }
        // An empty chain, or one whose modules were all ignored, is still undecided here and
        // fails.
        if (state.at >= chain_.size()) {
            // libpam's closing sanity check.
            return state.verdict.status == kPamSuccess && state.verdict.impression == kPositive;
        }
        // A success returns straight up through the callers, so a state met again can only have
        // failed.
        if (!seen_.insert(state).second)
            return false; // a failed walk from here already
        const StackEntry &entry = chain_[state.at];
        const std::vector<int> values = entry.kind == StackEntry::Kind::MustFail
                                            ? std::vector<int>{kMustFail}
                                            : returns_(state.at);
        for (const int value : values) {
            // The range check also guards the index into the entry's actions.
            if (value < 0 || value >= kPamReturnValues || value == kPamIncomplete)
                continue; // not a value that ends in success on this walk
            State next = state;
            const int action = entry.actions[static_cast<std::size_t>(value)];
            apply(next, entry.level, value, action);
            // next.at is taken before walk() passes over substack starts, so it can name such an
            // entry.
            steps_.push_back({state.at, value, action, next.at});
            if (walk(next))
                return true;
            steps_.pop_back();
        }
        return false;
    }

    std::vector<RunStep> steps_;

  private:
    // One turn of libpam's dispatch loop for a module that returned `value`.
    void apply(State &state, int level, int value, int action) const
    {
        Verdict &verdict = state.verdict;
        const std::size_t here = state.at;
        state.at = here + 1;
        // With levels 0 1 1 0, a done at index 1 goes on at index 3.
        const auto end_of_level = [&] {
            std::size_t last = here;
            while (last + 1 < chain_.size() && chain_[last + 1].level >= level)
                ++last;
            state.at = last + 1;
        };
        switch (action) {
        case kReset:
            verdict = state.saved[static_cast<std::size_t>(std::min<int>(level, kLevels - 1))];
            return;
        case kOk:
        case kDone:
            // A positive status other than success sticks: a later ok neither replaces it nor
            // lifts a negative impression.
            if (verdict.impression == kUndecided ||
                (verdict.impression == kPositive && verdict.status == kPamSuccess)) {
                verdict.impression = kPositive;
                verdict.status = value;
            }
            if (verdict.impression == kPositive && action == kDone)
                end_of_level();
            return;
        case kBad:
        case kDie:
        case kUndefined:
            // The first failure fixes the status; later ones leave it alone.
            if (verdict.impression != kNegative) {
                verdict.impression = kNegative;
                verdict.status = value == kPamIgnore ? kMustFail : value;
            }
            if (action == kDie)
                end_of_level();
            return;
        case kIgnore:
            return;
        default:
            break;
        }
        int jumps = action;
        std::size_t last = here;
        // With levels 0 0 1 1 0, a jump of 1 from index 0 passes index 1 and the deeper 2 and 3,
        // and lands on 4.
        while (last + 1 < chain_.size() && chain_[last + 1].level >= level && jumps > 0) {
            do
                ++last;
            while (last + 1 < chain_.size() && chain_[last + 1].level > level);
            --jumps;
        }
        state.at = last + 1;
        if (jumps > 0) { // a jump past the end: libpam's "bad jump in stack"
            verdict.impression = kNegative;
            verdict.status = kMustFail;
        }
    }

    const std::vector<StackEntry> &chain_;
    const ReturnsOf &returns_;
    std::set<State> seen_;
};

} // namespace

std::optional<std::vector<RunStep>> successful_run(const std::vector<StackEntry> &chain,
                                                   const ReturnsOf &returns)
{
    Walker walker(chain, returns);
    if (!walker.walk(State{}))
        return std::nullopt;
    return walker.steps_;
}

} // namespace tervanauth::admin
