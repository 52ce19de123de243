#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "password_test_support.hpp"
#include "plugins/browser/password_manager/csv_import.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"

namespace merivane::browser::passwords {
namespace {

namespace fs = std::filesystem;
using testing::PasswordFixture;
using types::args::ImportConflictAction;
using types::PasswordImportFailureReasonData;

class CsvImport : public PasswordFixture {
protected:
    void SetUp() override {
        PasswordFixture::SetUp();
        folder = fs::temp_directory_path() / ("merivane-csv-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        fs::remove_all(folder);
        PasswordFixture::TearDown();
    }
    fs::path write(const std::string& name, const std::string& content) {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static std::string rows(std::size_t n) {
        std::string text = "url,username,password\n";
        for (std::size_t i = 0; i < n; ++i) text += "https://s" + std::to_string(i) + ".example,u,p\n";
        return text;
    }
    fs::path folder;
};

struct RowCase {
    std::string csv;
    std::size_t rows;
};
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.csv; }
class PasswordRows : public ::testing::TestWithParam<RowCase> {};
TEST_P(PasswordRows, CountsRecordsAfterTheHeader) { EXPECT_EQ(count_password_rows(GetParam().csv), GetParam().rows); }
INSTANTIATE_TEST_SUITE_P(Cases, PasswordRows,
                         ::testing::Values(RowCase{"", 0}, RowCase{"url,username,password", 0},
                                           RowCase{"url,username,password\n\n\n", 0},
                                           RowCase{"h\r\na,b,c\r\n\r\nd\r\n", 2},
                                           RowCase{"h\n\"multi\nline\",x\nlast", 2},
                                           RowCase{"h\n\"quote \"\" inside\",x\n", 1},
                                           RowCase{"h\na\nb,c,d,e,f\n", 2}));

// Only well-formed UTF-8 reaches the engine: overlong forms, surrogates and code points past
// U+10FFFF are refused as the wire refuses them; the longest well-formed forms pass.
TEST_F(CsvImport, OnlyWellFormedUtf8IsImported) {
    struct Case {
        const char* label;
        std::string bytes;
        bool imported;
    } cases[] = {
        {"two-byte overlong", "\xC0\xAF", false},
        {"three-byte overlong", "\xE0\x80\xAF", false},
        {"four-byte overlong", "\xF0\x8F\xBF\xBF", false},
        {"high surrogate", "\xED\xA0\x80", false},
        {"low surrogate", "\xED\xBF\xBF", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead byte F5", "\xF5\x80\x80\x80", false},
        {"lone continuation", "\x80", false},
        {"cut sequence", "\xE2\x82", false},
        {"last before surrogates", "\xED\x9F\xBF", true},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"euro sign", "\xE2\x82\xAC", true},
    };
    for (const auto& c : cases) {
        auto read = read_csv_file(write("utf8.csv", rows(1) + "https://x.example,u" + c.bytes + ",p\n"));
        EXPECT_EQ(read.has_value(), c.imported) << c.label;
        if (!c.imported && !read) {
            EXPECT_EQ(password_error_kind(read.error()), PasswordManagerError::NotUtf8) << c.label;
        }
    }
}

TEST_F(CsvImport, TheFileIsCheckedBeforeTheEngineSeesIt) {
    std::string exact = rows(1);
    exact += std::string(kCsvMaxBytes - exact.size(), ' ');
    EXPECT_TRUE(read_csv_file(write("exact.csv", exact)));
    EXPECT_EQ(password_error_kind(read_csv_file(write("over.csv", exact + " ")).error()), PasswordManagerError::TooLarge);
    EXPECT_EQ(password_error_kind(read_csv_file(write("bad.csv", rows(2) + "\xC3\x28\n")).error()), PasswordManagerError::NotUtf8);
    EXPECT_EQ(password_error_kind(read_csv_file(write("header.csv", "url,username,password\n")).error()), PasswordManagerError::NoPasswords);
    EXPECT_TRUE(read_csv_file(write("max.csv", rows(kCsvMaxRows))));
    EXPECT_EQ(password_error_kind(read_csv_file(write("many.csv", rows(kCsvMaxRows + 1))).error()), PasswordManagerError::TooManyPasswords);
    EXPECT_TRUE(read_csv_file(write("bom.csv", "\xEF\xBB\xBF" + rows(1))));
    EXPECT_EQ(password_error_kind(read_csv_file(folder / "missing.csv").error()), PasswordManagerError::ReadFailed);
    EXPECT_EQ(password_error_kind(read_csv_file(folder).error()), PasswordManagerError::ReadFailed);
    // A FIFO would block a plain read: it is refused at once.
    const auto fifo = folder / "pipe.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(password_error_kind(read_csv_file(fifo).error()), PasswordManagerError::ReadFailed);
}

TEST_F(CsvImport, ImportStoresTheRowsAndReportsThreeWays) {
    start_manager();
    const auto path = write("in.csv", "url,username,password\nhttps://a.example,ann,p1\n,nouser,p\nhttps://b.example,bob,\n");
    auto outcome = pumped([&] { return import_passwords_csv_file(*password_state, path); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->imported, 1);
    EXPECT_EQ(outcome->failed, 2);
    ASSERT_EQ(outcome->failures.size(), 2u);
    EXPECT_EQ(outcome->failures[0].reason, PasswordImportFailureReasonData::MissingUrl);
    EXPECT_EQ(outcome->failures[1].reason, PasswordImportFailureReasonData::MissingPassword);
    EXPECT_EQ(outcome->failures[1].raw_reason, 1u);
    ASSERT_EQ(complete_events.size(), 1u);
    EXPECT_EQ(complete_events[0].imported, 1);
    EXPECT_EQ(published, (std::vector<PasswordImportOutcome>{{0, 1, 2}}));
    EXPECT_EQ(entry_events.size(), 1u);
}

TEST_F(CsvImport, FailuresArePublishedAsFailedOutright) {
    EXPECT_EQ(password_error_kind(pumped([&] { return import_passwords_csv_file(*password_state, write("a.csv", rows(1))); }).error()),
              PasswordManagerError::PmUnavailable);
    start_manager();
    manager->reject_imports_silently(true);
    EXPECT_EQ(password_error_kind(pumped([&] { return import_passwords_csv_file(*password_state, write("b.csv", rows(1))); }).error()),
              PasswordManagerError::Rejected);
    manager->reject_imports_silently(false);
    manager->refuse_imports(true);
    merivane::testing::LogCapture log;
    EXPECT_EQ(password_error_kind(pumped([&] { return import_passwords_csv_file(*password_state, write("c.csv", rows(1))); }).error()),
              PasswordManagerError::ResultChannelClosed);
    EXPECT_TRUE(log.contains("import_passwords_csv: CEF returned 0 (failure)"));
    EXPECT_TRUE(log.contains("import_passwords_csv: result channel dropped"));
    manager->refuse_imports(false);
    refuse_posts = true;
    const auto refused = write("d.csv", rows(1));
    const auto refused_import =
        browser::testing::on_own_thread([&] { return import_passwords_csv_file(*password_state, refused); });
    EXPECT_EQ(password_error_kind(refused_import.error()), PasswordManagerError::ResultChannelClosed);
    EXPECT_EQ(password_error_kind(import_passwords_csv_file(*password_state, folder / "none.csv").error()), PasswordManagerError::ReadFailed);
    EXPECT_EQ(published, (std::vector<PasswordImportOutcome>(5, {1, 0, 0})));
}

TEST_F(CsvImport, ConflictsGoToThePagesAndTheirAnswerDecides) {
    start_manager();
    pumped([this] { return password_entry_ops(*password_state, PasswordOp::Add, "https://a.example", "ann", "old", ""); });
    on_conflicts = [this] {
        // The pages answer while the import waits: replace the first conflict.
        std::thread([this] { EXPECT_TRUE(resolve_import_conflicts(*password_state, ImportConflictAction::Replace, {0})); }).detach();
    };
    const auto path = write("c.csv", "url,username,password\nhttps://a.example,ann,new\nhttps://z.example,zed,p\n");
    auto outcome = pumped([&] { return import_passwords_csv_file(*password_state, path); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->imported, 2);
    ASSERT_EQ(conflict_events.size(), 1u);
    EXPECT_EQ(conflict_events[0][0].username, "ann");
    EXPECT_EQ(manager->password_of(u"https://a.example", u"ann"), u"new");
    EXPECT_FALSE(resolve_import_conflicts(*password_state, ImportConflictAction::SkipAll, {}));
}

TEST_F(CsvImport, AnotherApplicationCannotAnswerThisOnesQuestion) {
    start_manager();
    pumped([this] { return password_entry_ops(*password_state, PasswordOp::Add, "https://a.example", "ann", "old", ""); });
    auto other = std::make_shared<Passwords>(*password_state->host());
    const auto path = write("o.csv", "url,username,password\nhttps://a.example,ann,new\n");
    auto outcome = browser::testing::StartedCall([&] { return import_passwords_csv_file(*password_state, path); });
    ASSERT_TRUE(merivane::testing::poll_until([&] {
        engine.run_until_idle();
        return conflict_events.size() == 1;
    }));
    EXPECT_FALSE(resolve_import_conflicts(*other, ImportConflictAction::ReplaceAll, {}));
    EXPECT_TRUE(resolve_import_conflicts(*password_state, ImportConflictAction::SkipAll, {}));
    auto done = pumped([&] { return outcome.get(); });
    ASSERT_TRUE(done);
    EXPECT_EQ(manager->password_of(u"https://a.example", u"ann"), u"old");
}

TEST_F(CsvImport, SkipAllAfterConflictsIsAnEmptyOutcomeNotARejection) {
    start_manager();
    pumped([this] { return password_entry_ops(*password_state, PasswordOp::Add, "https://a.example", "ann", "old", ""); });
    on_conflicts = [this] { std::thread([this] { resolve_import_conflicts(*password_state, ImportConflictAction::SkipAll, {}); }).detach(); };
    auto outcome = pumped([&] { return import_passwords_csv_file(*password_state, write("s.csv", "url,username,password\nhttps://a.example,ann,new\n")); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->imported, 0);
    EXPECT_EQ(outcome->failed, 0);
    EXPECT_EQ(published, (std::vector<PasswordImportOutcome>{{0, 0, 0}}));
}

TEST_F(CsvImport, ACancelledImportIsNotPublished) {
    start_manager();
    pumped([this] { return password_entry_ops(*password_state, PasswordOp::Add, "https://a.example", "ann", "old", ""); });
    on_conflicts = [this] { std::thread([this] { resolve_import_conflicts(*password_state, ImportConflictAction::Cancel, {}); }).detach(); };
    auto outcome = pumped([&] { return import_passwords_csv_file(*password_state, write("x.csv", "url,username,password\nhttps://a.example,ann,new\n")); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->imported, 0);
    ASSERT_EQ(outcome->failures.size(), 1u);
    EXPECT_EQ(outcome->failures[0].reason, PasswordImportFailureReasonData::Cancelled);
    EXPECT_TRUE(published.empty());
}

TEST_F(CsvImport, ConflictsThatCannotReachThePagesAreSkipped) {
    start_manager();
    pumped([this] { return password_entry_ops(*password_state, PasswordOp::Add, "https://a.example", "ann", "old", ""); });
    fail_emits = true;
    merivane::testing::LogCapture log;
    auto outcome = pumped([&] { return import_passwords_csv_file(*password_state, write("f.csv", "url,username,password\nhttps://a.example,ann,new\n")); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(manager->password_of(u"https://a.example", u"ann"), u"old");
    EXPECT_TRUE(log.contains("CsvImportCallback::on_import_conflicts: failed to emit event: no window, fallback skip_all"));
    fail_emits = false;
}

TEST_F(CsvImport, ANewerQuestionAnswersTheOlderSoBothImportsComplete) {
    start_manager();
    pumped([this] { return password_entry_ops(*password_state, PasswordOp::Add, "https://a.example", "ann", "old", ""); });
    const auto first_path = write("1.csv", "url,username,password\nhttps://a.example,ann,one\n");
    const auto second_path = write("2.csv", "url,username,password\nhttps://a.example,ann,two\n");
    auto first = browser::testing::StartedCall([&] { return import_passwords_csv_file(*password_state, first_path); });
    ASSERT_TRUE(merivane::testing::poll_until([&] {
        engine.run_until_idle();
        return conflict_events.size() == 1;
    }));
    auto second = browser::testing::StartedCall([&] { return import_passwords_csv_file(*password_state, second_path); });
    ASSERT_TRUE(merivane::testing::poll_until([&] {
        engine.run_until_idle();
        return conflict_events.size() == 2;
    }));
    // The first import was answered with skip all when the second question came.
    ASSERT_TRUE(merivane::testing::poll_until([&] {
        engine.run_until_idle();
        return first.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(resolve_import_conflicts(*password_state, ImportConflictAction::ReplaceAll, {}));
    auto second_outcome = pumped([&] { return second.get(); });
    ASSERT_TRUE(second_outcome);
    EXPECT_EQ(manager->password_of(u"https://a.example", u"ann"), u"two");
}

TEST_F(CsvImport, TheCommandShowsTheDialogAndAnswersNullWhenNothingWasPicked) {
    start_manager();
    auto none = pumped([this] { return pick_and_import_passwords_csv(*password_state); });
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(dialog_states, (std::vector<bool>{true, false}));
    EXPECT_TRUE(published.empty());
    picked = std::optional<std::string>(write("p.csv", rows(2)).string());
    auto imported = pumped([this] { return pick_and_import_passwords_csv(*password_state); });
    ASSERT_TRUE(imported && *imported);
    EXPECT_EQ((*imported)->imported, 2);
    picked = std::optional<std::string>((folder / "missing.csv").string());
    auto failed = pumped([this] { return pick_and_import_passwords_csv(*password_state); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), 503);
    EXPECT_EQ(dialog_states.size(), 6u);
}

} // namespace
} // namespace merivane::browser::passwords

