// The guard rewrite must give exactly what the slower reference rewrite gives,
// for any source and any untrusted set.
//
// The first byte picks one of the fixed sets, or asks for a set read from the
// input: names separated by \x01 up to the first \x00, the source after it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rewrite_reference.h"
#include "vantrel/core/origin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::core;
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto& sets = reference::comparison_sets();
    const std::size_t choice = data[0] % (sets.size() + 1);
    UntrustedSet names;
    if (choice < sets.size()) {
        names = sets[choice];
    } else {
        const std::size_t end = input.find('\0');
        if (end == std::string_view::npos) return 0;
        std::string_view list = input.substr(0, end);
        input.remove_prefix(end + 1);
        for (std::size_t cut; !list.empty(); list.remove_prefix(std::min(cut + 1, list.size()))) {
            cut = std::min(list.find('\x01'), list.size());
            names.push_back(list.substr(0, cut));
        }
        std::ranges::sort(names);
        names.erase(std::unique(names.begin(), names.end()), names.end());
    }
    if (rewrite_for_guard(input, names) != reference::reference_rewrite_for_guard(input, names)) std::abort();
    return 0;
}
