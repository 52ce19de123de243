// A program that arms the dump handler the way the application does and then crashes:
//   crash_dumps_crash_child <registry file> <local data folder> <segv|abort|panic|fpe>
// It arms only when the local dumps switch in the registry file is on.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "monitoring/monitor.hpp"
#include "monitoring/panic_hook.hpp"
#include "platform/crash/dump_writer.hpp"
#include "platform/crash/elevated_reg.hpp"
#include "platform/crash/machine_registry.hpp"
#include "plugins/crash_dumps/crash_dumps.hpp"
#include "support/panic.hpp"

namespace {

[[gnu::noinline]] void write_through_null() {
    int* volatile p = nullptr; // opaque to the optimiser
    *static_cast<volatile int*>(p) = 1;
}

[[gnu::noinline]] int divide(int a, int b) {
    volatile int dividend = a, divisor = b;
    return dividend / divisor;
}

} // namespace

int main(int argc, char** argv) {
    using namespace merivane;
    if (argc != 4) return 2;
    auto machine = std::make_shared<platform::crash::MachineRegistry>(argv[1]);
    std::filesystem::path local = argv[2];
    crash_dumps::arm_dumps_if_enabled({.local_data_folder = [local]() -> Result<std::filesystem::path> { return local; },
                                       .elevation = std::make_shared<platform::crash::ElevatedReg>(machine)});
    std::printf("%s\n", platform::crash::crash_dumps_armed() ? "armed" : "disarmed");
    std::fflush(stdout);

    std::string mode = argv[3];
    if (mode == "segv") write_through_null();
    if (mode == "abort") std::abort();
    if (mode == "fpe") std::printf("%d\n", divide(1, 0));
    if (mode == "panic") {
        auto monitor = std::make_shared<monitoring::Monitor>();
        monitoring::install_panic_hook(monitor);
        panic("registry missing"); // uncaught: terminate, then abort
    }
    return 3;
}
