// The generated table defines a namespace-scope const, which would have
// internal linkage; declaring it extern first gives it external linkage.
#include "platform/window-shell/config.hpp"

namespace tavo_bench {
extern const shell::PageTable PAGE_STORE;
}

#include "tavo_bench_pages.cpp"
