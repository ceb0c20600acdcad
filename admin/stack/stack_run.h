// A management group's chain walked as libpam's dispatcher walks it
// (impression and status, done and die ending only their own substack, reset
// back to the state the substack began with, jumps counting a substack as one
// module, the closing sanity check), over every return value each module
// may give: the question is whether some walk ends in PAM_SUCCESS.
#ifndef TERVANAUTH_ADMIN_STACK_RUN_H
#define TERVANAUTH_ADMIN_STACK_RUN_H

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "stack/pam_stack.h"

namespace tervanauth::admin
{

// One module called on a walk: which entry, what it returned, what its line
// made of that, and the entry the walk went on with (the chain's size at its
// end).
struct RunStep {
    std::size_t entry = 0;
    int value = 0;
    int action = kIgnore;
    std::size_t next = 0;
};

// The values entry `entry` of the chain may return when called.
using ReturnsOf = std::function<std::vector<int>(std::size_t entry)>;

// A walk of `chain` that ends in PAM_SUCCESS, step by step; nullopt when
// every walk fails.
std::optional<std::vector<RunStep>> successful_run(const std::vector<StackEntry> &chain,
                                                   const ReturnsOf &returns);

} // namespace tervanauth::admin

#endif
