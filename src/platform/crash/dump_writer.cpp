/*
 * Writes a small minidump when the process gets a fatal signal. arm_crash_dumps does beforehand
 * the work a signal handler must not do: it builds the path, converts the executable name, finds
 * the load base and installs the handlers, leaving the results in g_state. On a signal,
 * on_fatal_signal has write_dump collect the crash facts, lay them out with encode_minidump in a
 * static buffer and write the file, then lets the default action end the process. g_armed
 * publishes g_state to the handler, and g_in_handler lets only the first signal write a dump.
 */
#include "platform/crash/dump_writer.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/crash/minidump_layout.hpp"
#include "support/utf16.hpp"

namespace merivane::platform::crash {

namespace {

namespace md = minidump;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr std::size_t kMaxFrames = 64;
constexpr std::size_t kPathCapacity = 4096;
constexpr std::size_t kNameCapacity = 2048;
// Room for the handler to run when the thread's own stack is exhausted. The large buffers live in
// g_state, not on this stack.
constexpr std::size_t kAltStackSize = 128 * 1024;
constexpr std::string_view kFilePrefix = "merivane.";
constexpr std::string_view kFileSuffix = ".dmp";

// Everything the handler touches, prepared when armed. Process-wide, as signal dispositions are.
struct Armed {
    // Holds the folder and file prefix from arming on; the handler appends the pid, suffix and
    // terminator.
    char path[kPathCapacity]{};
    std::size_t prefix_length = 0; // folder + "/merivane."
    char16_t name[kNameCapacity]{};
    std::size_t name_length = 0;
    std::uint64_t base = 0;
    FileVersion version{};
    void* frames[kMaxFrames]{};
    std::uint64_t addresses[kMaxFrames]{};
    alignas(16) std::byte buffer[64 * 1024]{};
};

// What the signal handler reaches (async-signal-safe, no context to pass): process-wide.
Armed g_state;
// Set with release after g_state is filled and read with acquire in the handler, so a handler that
// sees true also sees the complete state.
std::atomic<bool> g_armed{false};
// Never cleared, so a process writes at most one dump, and a fault inside write_dump does not
// start another.
std::atomic<bool> g_in_handler{false};
alignas(16) std::byte g_alt_stack[kAltStackSize];

// Bounds-checked writer into a fixed buffer. Fields may be written in any order, as size() is the
// highest end reached. The first write that does not fit clears ok() and every later one is
// ignored, so the caller checks once at the end.
class Writer {
public:
    explicit Writer(std::span<std::byte> out) : out_(out) {}
    bool ok() const { return ok_; }
    std::size_t size() const { return size_; }

    void put32(std::size_t at, std::uint32_t v) { put(at, &v, 4); }
    void put64(std::size_t at, std::uint64_t v) { put(at, &v, 8); }
    void put16(std::size_t at, std::uint16_t v) { put(at, &v, 2); }
    // Used for gaps and padding: a skipped byte would otherwise keep whatever the output buffer
    // held.
    void zero(std::size_t at, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) put(at + i, "", 1);
    }

private:
    // The host is little-endian (x86-64), as the format is.
    void put(std::size_t at, const void* p, std::size_t n) {
        if (!ok_ || at + n > out_.size()) {
            ok_ = false;
            return;
        }
        std::memcpy(out_.data() + at, p, n);
        if (at + n > size_) size_ = at + n;
    }
    std::span<std::byte> out_;
    std::size_t size_ = 0;
    bool ok_ = true;
};

// Rounds up to a multiple of 8: 196 becomes 200, and 200 stays 200.
constexpr std::uint32_t align8(std::size_t v) { return static_cast<std::uint32_t>((v + 7) & ~std::size_t(7)); }

// Decimal digits of v at p; returns the count. Async-signal-safe.
std::size_t write_decimal(char* p, std::uint64_t v) {
    // The largest 64-bit value has 20 digits.
    char digits[20];
    std::size_t n = 0;
    // Digits come out lowest first and are reversed below: 407 is stored as 7, 0, 4. The do-while
    // makes zero give one digit. No terminator is written.
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (std::size_t i = 0; i < n; ++i) p[i] = digits[n - 1 - i];
    return n;
}

int main_program_base(dl_phdr_info* info, std::size_t, void* data) {
    *static_cast<std::uint64_t*>(data) = info->dlpi_addr;
    // A nonzero result stops dl_iterate_phdr.
    return 1; // the first entry is the main program
}

// Runs inside the signal handler, so it works in g_state and on the stack and allocates nothing
// itself. If the dump cannot be encoded or the file cannot be opened, it returns without a dump
// and the signal is still passed on.
void write_dump(int signal, const siginfo_t* info, const void* context) {
    CrashRecord record;
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) == 0) record.time_stamp = static_cast<std::uint32_t>(now.tv_sec);
    record.thread_id = static_cast<std::uint32_t>(syscall(SYS_gettid));
    record.signal = static_cast<std::uint32_t>(signal);
    if (info) {
        record.signal_code = static_cast<std::uint32_t>(info->si_code);
        record.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    }
#if defined(__x86_64__)
    if (context)
        record.instruction_pointer =
            static_cast<std::uint64_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
    (void)context;
#endif
    // The trace starts in this function, so its first addresses belong to the handling of the
    // signal; the interrupted instruction is recorded separately from the context.
    int frames = backtrace(g_state.frames, static_cast<int>(kMaxFrames));
    for (int i = 0; i < frames; ++i) g_state.addresses[i] = reinterpret_cast<std::uintptr_t>(g_state.frames[i]);
    record.return_addresses = std::span<const std::uint64_t>(g_state.addresses, frames > 0 ? frames : 0);

    ModuleInfo module{g_state.base, std::span<const char16_t>(g_state.name, g_state.name_length), g_state.version};
    std::size_t size = encode_minidump(g_state.buffer, module, record);
    // Checked before the file is opened, so a failed encoding leaves no empty file behind.
    if (size == 0) return;

    // Writing restarts at prefix_length; for pid 1234 the file name becomes merivane.1234.dmp.
    // Arming has already checked that the longest number fits.
    char* p = g_state.path + g_state.prefix_length;
    p += write_decimal(p, static_cast<std::uint64_t>(getpid()));
    std::memcpy(p, kFileSuffix.data(), kFileSuffix.size());
    p[kFileSuffix.size()] = '\0';

    // Replaces an earlier file of the same pid, refuses a symbolic link in the last path
    // component, and gives access to the owner only.
    int fd = open(g_state.path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::byte* data = g_state.buffer;
    // write may take only part of the data, so the loop advances by what was taken. An interrupted
    // call is retried; any other error or a zero result ends the loop.
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    close(fd);
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
    int saved_errno = errno;
    if (g_armed.load(std::memory_order_acquire) && !g_in_handler.exchange(true)) write_dump(signal, info, context);
    // The default action follows: a fault repeats when the handler returns, and a sent signal is
    // sent again (it stays blocked until then).
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    // Must come before the signal is resent: with this handler still in place, the resent signal
    // would enter it again and the process would not end.
    sigaction(signal, &fallback, nullptr);
    syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signal);
    errno = saved_errno;
}

} // namespace

// Computes every offset first, because the directory near the start points to parts written later.
// Allocates nothing, so the handler can call it. Returns the number of bytes used, or 0 if the
// output is too small.
std::size_t encode_minidump(std::span<std::byte> out, const ModuleInfo& module, const CrashRecord& record) {
    Writer w(out);
    constexpr std::uint32_t kStreams = 3;
    const std::uint32_t directory = md::kHeaderSize;
    const std::uint32_t module_list = directory + kStreams * md::kDirectoryEntrySize;
    const std::uint32_t module_list_size = 4 + md::kModuleSize;
    const std::uint32_t name = module_list + module_list_size;
    const std::uint32_t name_bytes = static_cast<std::uint32_t>(module.name.size() * 2);
    // The name takes a 4-byte length, its text and a 2-byte terminator. A 5-character name at
    // offset 180 ends at 180 + 4 + 10 + 2 = 196, so the exception stream starts at 200.
    const std::uint32_t exception = align8(name + 4 + name_bytes + 2);
    const std::uint32_t frames = exception + md::kExceptionStreamSize;
    const std::uint32_t frames_size = static_cast<std::uint32_t>(8 + 8 * record.return_addresses.size());

    // Header.
    w.put32(0, md::kSignature);
    w.put32(4, md::kVersion);
    w.put32(md::kHeaderStreamCount, kStreams);
    w.put32(md::kHeaderDirectoryOffset, directory);
    w.put32(16, 0); // checksum
    w.put32(md::kHeaderTimeStamp, record.time_stamp);
    w.put64(24, 0); // flags

    // Stream directory.
    const std::uint32_t entries[kStreams][3] = {
        {md::kModuleListStream, module_list_size, module_list},
        {md::kExceptionStream, md::kExceptionStreamSize, exception},
        {md::kReturnAddressStream, frames_size, frames},
    };
    // Each row is stream type, size in bytes, offset from the start of the dump, the order a
    // minidump directory entry uses.
    for (std::uint32_t i = 0; i < kStreams; ++i)
        for (std::uint32_t k = 0; k < 3; ++k) w.put32(directory + i * md::kDirectoryEntrySize + k * 4, entries[i][k]);

    // Module list: the executable alone.
    w.put32(module_list, 1);
    const std::uint32_t m = module_list + 4;
    w.put64(m, module.base);
    w.put32(m + 8, 0);  // size of image
    w.put32(m + 12, 0); // checksum
    w.put32(m + 16, 0); // time stamp
    w.put32(m + md::kModuleNameOffset, name);
    const std::uint32_t v = m + md::kModuleVersionOffset;
    const std::uint32_t version_ms = (std::uint32_t(module.version[0]) << 16) | module.version[1];
    const std::uint32_t version_ls = (std::uint32_t(module.version[2]) << 16) | module.version[3];
    const std::uint32_t fixed[13] = {
        md::kFixedVersionSignature, 0x00010000, version_ms, version_ls, version_ms, version_ls,
        0x3F,                  // flags mask
        0,                     // flags
        0x00040004,            // operating system: 32-bit NT
        md::kFileTypeApp, 0, 0, 0,
    };
    for (std::uint32_t i = 0; i < 13; ++i) w.put32(v + i * 4, fixed[i]);
    // Clears the rest of the module entry after the version block, which marks it as having no
    // debug records.
    w.zero(v + md::kFixedVersionSize, m + md::kModuleSize - (v + md::kFixedVersionSize));

    // Module name: byte length, UTF-16 text, terminator.
    w.put32(name, name_bytes);
    // The length written above counts bytes without the terminator, as a minidump string requires.
    for (std::size_t i = 0; i < module.name.size(); ++i) w.put16(name + 4 + i * 2, module.name[i]);
    w.put16(name + 4 + name_bytes, 0);
    w.zero(name + 4 + name_bytes + 2, exception - (name + 4 + name_bytes + 2));

    // Exception: thread, signal, signal code, faulting address, instruction pointer.
    w.put32(exception, record.thread_id);
    w.put32(exception + 4, 0);
    // Start of the exception record, after the thread id and a padding word. The signal number
    // takes the place of the exception code and the signal code that of the flags.
    const std::uint32_t e = exception + 8;
    w.put32(e, record.signal);
    w.put32(e + 4, record.signal_code);
    w.put64(e + 8, 0);
    w.put64(e + 16, record.address);
    // One parameter is declared. All 15 slots are still written, the first with the instruction
    // pointer, because the record has a fixed size: 32 + 15 * 8 puts the next field at 152.
    w.put32(e + 24, 1);
    w.put32(e + 28, 0);
    for (std::uint32_t i = 0; i < 15; ++i) w.put64(e + 32 + i * 8, i == 0 ? record.instruction_pointer : 0);
    w.put32(e + 152, 0); // no thread context
    w.put32(e + 156, 0);

    // Return addresses.
    w.put32(frames, static_cast<std::uint32_t>(record.return_addresses.size()));
    // Pads the count to 8 bytes, the 8 in frames_size; three addresses make a stream of 8 + 24 =
    // 32 bytes.
    w.put32(frames + 4, 0);
    for (std::size_t i = 0; i < record.return_addresses.size(); ++i) w.put64(frames + 8 + i * 8, record.return_addresses[i]);

    return w.ok() ? w.size() : 0;
}

// Can be called again to change the target. A failure in the checks on folder, path and name
// leaves an earlier arming in force; a failure after g_armed is cleared leaves dumps disarmed.
Result<> arm_crash_dumps(const DumpTarget& target) {
    std::error_code ec;
    std::filesystem::create_directories(target.folder, ec);
    if (ec) return fail(fmt::format("failed to create {}: {}", target.folder.string(), ec.message()));
    ::chmod(target.folder.c_str(), 0700);

    // The check below reserves 20 digits, 4 suffix characters and a terminator, so the prefix may
    // have at most 4096 - 25 = 4071 characters.
    std::string prefix = (target.folder / std::string(kFilePrefix)).string();
    // Room for the pid, the suffix and the terminator.
    if (prefix.size() + 20 + kFileSuffix.size() + 1 > kPathCapacity)
        return fail(fmt::format("dump folder path is too long: {}", target.folder.string()));
    std::u16string name = text::text_to_utf16(target.executable.string());
    // The name is stored with its length and no terminator, so it may fill the array completely.
    if (name.size() > kNameCapacity) return fail("executable path is too long for a dump");

    // Loads the unwinder now: its first use allocates, which the handler must not do.
    void* prime[2];
    backtrace(prime, 2);

    // Keeps a signal that arrives during the update from starting a dump with a half-written path
    // or name.
    g_armed.store(false, std::memory_order_release);
    std::memcpy(g_state.path, prefix.data(), prefix.size());
    g_state.prefix_length = prefix.size();
    std::copy(name.begin(), name.end(), g_state.name);
    g_state.name_length = name.size();
    g_state.version = target.version;
    std::uint64_t base = 0;
    // Looked up now and stored, so that the handler does not have to walk the loaded modules.
    dl_iterate_phdr(&main_program_base, &base);
    g_state.base = base;

    // An alternate stack belongs to the thread that sets it, here the one that arms.
    stack_t stack{};
    stack.ss_sp = g_alt_stack;
    stack.ss_size = sizeof(g_alt_stack);
    if (sigaltstack(&stack, nullptr) != 0)
        return fail(fmt::format("failed to install the alternate signal stack: {}", std::strerror(errno)));

    // Process-wide, as the signal dispositions it records are.
    static bool installed = false;
    // Handlers are installed once, and arming again only refreshes g_state. If one installation
    // fails the flag stays false, and the next call goes through all signals again.
    if (!installed) {
        for (std::size_t i = 0; i < kSignalCount; ++i) {
            struct sigaction action{};
            action.sa_sigaction = &on_fatal_signal;
            // SA_SIGINFO supplies the info and context that write_dump records; SA_ONSTACK moves
            // the handler to the alternate stack where the thread has one.
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            if (sigaction(kSignals[i], &action, nullptr) != 0)
                return fail(fmt::format("failed to install the handler of signal {}: {}", kSignals[i], std::strerror(errno)));
        }
        installed = true;
    }
    g_armed.store(true, std::memory_order_release);
    return {};
}

// Does not stop a dump already being written. A later arm_crash_dumps turns dumps on again through
// the same handlers.
void disarm_crash_dumps() {
    // The handlers stay installed but write nothing; they only pass the signal on. Restoring the
    // earlier dispositions would race with a signal arriving on another thread.
    g_armed.store(false, std::memory_order_release);
}

bool crash_dumps_armed() { return g_armed.load(std::memory_order_acquire); }

} // namespace merivane::platform::crash
