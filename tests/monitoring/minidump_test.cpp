#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/crash/dump_writer.hpp"
#include "platform/crash/minidump_layout.hpp"
#include "monitoring/minidump.hpp"

namespace merivane::monitoring {
namespace {

namespace md = platform::crash::minidump;

std::string written_dump(platform::crash::FileVersion version, std::uint32_t stamp = 1765990000) {
    std::vector<std::byte> buffer(8192);
    std::u16string name = u"/opt/merivane/merivane";
    std::uint64_t frames[] = {0x401000, 0x402000};
    platform::crash::ModuleInfo module{0x400000, name, version};
    platform::crash::CrashRecord record{.time_stamp = stamp, .thread_id = 7, .signal = 11, .address = 0x10,
                                        .return_addresses = frames};
    auto size = platform::crash::encode_minidump(buffer, module, record);
    return std::string(reinterpret_cast<const char*>(buffer.data()), size);
}

void put32(std::string& d, std::size_t at, std::uint32_t v) { std::memcpy(d.data() + at, &v, 4); }
std::uint32_t get32(const std::string& d, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, d.data() + at, 4);
    return v;
}
// Offset of the module list in a dump our writer made.
std::uint32_t module_list(const std::string& d) { return get32(d, get32(d, 12) + 8); }

struct VersionCase {
    const char* name;
    std::function<void(std::string&)> damage;
    std::string expected; // a release text, or the reason
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class ReadExeVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ReadExeVersion, ReadsTheFirstModulesVersionOrNamesWhatIsWrong) {
    std::string dump = written_dump({0, 7, 62, 0});
    GetParam().damage(dump);
    auto version = read_exe_version(dump);
    EXPECT_EQ(version ? release_for(*version) : version.error().render(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadExeVersion,
    ::testing::Values(
        VersionCase{"Intact", [](std::string&) {}, "merivane@0.7.62"},
        VersionCase{"Empty", [](std::string& d) { d.clear(); }, "truncated"},
        VersionCase{"ThreeBytes", [](std::string& d) { d.resize(3); }, "truncated"},
        VersionCase{"NotMdmp", [](std::string& d) { d[0] = 'X'; }, "not_minidump"},
        VersionCase{"HeaderCut", [](std::string& d) { d.resize(15); }, "truncated"},
        VersionCase{"DirectoryOutside", [](std::string& d) { put32(d, 12, 0x7FFFFFF0); }, "truncated"},
        VersionCase{"DirectoryOffsetWraps", [](std::string& d) { put32(d, 12, 0xFFFFFFFC); }, "truncated"},
        VersionCase{"NoModuleList", [](std::string& d) { put32(d, get32(d, 12), 99); }, "no_module_list"},
        VersionCase{"NoStreams", [](std::string& d) { put32(d, 8, 0); }, "no_module_list"},
        VersionCase{"ModuleListOutside", [](std::string& d) { put32(d, get32(d, 12) + 8, 0x7FFFFFFF); }, "truncated"},
        VersionCase{"NoModules", [](std::string& d) { put32(d, module_list(d), 0); }, "no_modules"},
        VersionCase{"CutInsideTheVersionRecord", [](std::string& d) { d.resize(module_list(d) + 40); }, "truncated"},
        VersionCase{"NoVersionSignature", [](std::string& d) { put32(d, module_list(d) + 28, 0); }, "no_version_info"},
        VersionCase{"NotAnApplication", [](std::string& d) { put32(d, module_list(d) + 64, 2); }, "not_app"},
        VersionCase{"RevisionShown", [](std::string& d) { put32(d, module_list(d) + 36, 0x00010002), put32(d, module_list(d) + 40, 0x00030004); },
                    "merivane@1.2.3.4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DumpTimeStamp, ReadsTheHeaderStampUnlessZeroOrNotADump) {
    EXPECT_EQ(dump_time_stamp(written_dump({0, 7, 62, 0}, 1765990000)), 1765990000u);
    EXPECT_FALSE(dump_time_stamp(written_dump({0, 7, 62, 0}, 0)).has_value());
    EXPECT_FALSE(dump_time_stamp(written_dump({0, 7, 62, 0}).substr(0, 23)).has_value());
    EXPECT_FALSE(dump_time_stamp(std::string(32, 'M')).has_value());
}

TEST(EncodeMinidump, RefusesABufferTooSmallInsteadOfWritingPastIt) {
    std::vector<std::byte> small(100, std::byte{0x5A});
    std::vector<std::byte> guard(small.begin(), small.end());
    std::u16string name = u"merivane";
    platform::crash::ModuleInfo module{0, name, {0, 7, 62, 0}};
    EXPECT_EQ(platform::crash::encode_minidump(std::span(small).first(60), module, {}), 0u);
    EXPECT_TRUE(std::equal(small.begin() + 60, small.end(), guard.begin() + 60));
}

} // namespace
} // namespace merivane::monitoring
