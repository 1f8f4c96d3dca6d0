#include "budget.h"

namespace vantrel::engine::detail {

thread_local Budget* current_budget = nullptr;

Error Budget::error() const {
    // One text per limit; none quotes a size, a count or a value.
    switch (overrun) {
        case Overrun::String: return string_too_large();
        case Overrun::Items: return make_error(ErrorKind::LimitExceeded, "list or map too large");
        case Overrun::Memory: return make_error(ErrorKind::LimitExceeded, "render ran out of memory");
        default: return make_error(ErrorKind::LimitExceeded, "template does too much work");
    }
}

namespace budget {

Error overrun_error() {
    const Budget* b = current_budget;
    if (b == nullptr) return make_error(ErrorKind::LimitExceeded, "template does too much work");
    return b->error();
}

}  // namespace budget

}  // namespace vantrel::engine::detail
