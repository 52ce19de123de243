#include <cstdio>

#include "arm_table_text.hpp"

// Prints the asynchronous commands' arm table; scripts/refresh-catalogue keeps its golden file.
int main() {
    const std::string text = merivane::commands::testing::arm_table_text();
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
