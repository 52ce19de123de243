/*
 * Exercises the credential store on real files in a temporary folder: values are set, read and
 * removed by service and user, then the files behind them are inspected, swapped or damaged. Each
 * test gets its own root, with entries and key file in separate folders so that either can be
 * tampered with alone. Failures are told apart by error kind, not just by being errors.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/credentials/credential_store.hpp"

namespace merivane::platform::credentials {
namespace {

namespace fs = std::filesystem;
using Kind = CredentialStore::ErrorKind;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

unsigned mode_of(const fs::path& path) {
    // Zeroed so that a failed stat yields mode 0. The check is an EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Keeps the permission bits and drops the file type: 0100600 becomes 0600.
    return st.st_mode & 0777;
}

class CredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests running at the same time out of each other's
        // folders.
        root = fs::temp_directory_path() / ("credentials-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left, since a stale entry
        // would break the NoEntry and file count checks.
        fs::remove_all(root);
        store = std::make_unique<CredentialStore>(root / "data" / "credentials", root / "config" / "credentials.key");
    }
    void TearDown() override { fs::remove_all(root); }

    // Every file under the root, read whole.
    std::string all_file_bytes() const {
        // The key file is included, so a search here covers both folders.
        std::string all;
        for (auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file()) all += slurp(entry.path());
        return all;
    }

    fs::path root;
    std::unique_ptr<CredentialStore> store;
};

TEST_F(CredentialStoreTest, ReadsBackWhatWasSetAndNothingElse) {
    EXPECT_EQ(CredentialStore::kind_of(store->get("merivane", "k").error()), Kind::NoEntry);
    ASSERT_TRUE(store->set("merivane", "k", bytes("first")));
    // Setting an existing name replaces its value; the read below expects "second".
    ASSERT_TRUE(store->set("merivane", "k", bytes("second")));
    ASSERT_TRUE(store->set("merivane-auth", "k", bytes("other service")));
    EXPECT_EQ(store->get("merivane", "k").value(), bytes("second"));
    EXPECT_EQ(store->get("merivane-auth", "k").value(), bytes("other service"));
    // User names are case-sensitive: "K" does not find "k".
    EXPECT_EQ(CredentialStore::kind_of(store->get("merivane", "K").error()), Kind::NoEntry);

    ASSERT_TRUE(store->remove("merivane", "k"));
    EXPECT_EQ(CredentialStore::kind_of(store->get("merivane", "k").error()), Kind::NoEntry);
    // Removing an absent entry is reported as NoEntry rather than passing as success.
    EXPECT_EQ(CredentialStore::kind_of(store->remove("merivane", "k").error()), Kind::NoEntry);
    EXPECT_EQ(store->get("merivane-auth", "k").value(), bytes("other service"));
}

TEST_F(CredentialStoreTest, SecretsNeverReachTheDiskInTheClearAndFilesArePrivate) {
    const std::string secret = "sk-very-secret-value-0123456789";
    // The user name looks like a path on purpose: it must not steer where the entry is written.
    ASSERT_TRUE(store->set("merivane", "../../escape", bytes(secret)));
    EXPECT_EQ(all_file_bytes().find(secret), std::string::npos);
    EXPECT_EQ(all_file_bytes().find("escape"), std::string::npos);

    // One entry file, named by a digest, inside the data folder; nothing was written beside it.
    std::vector<fs::path> entries;
    for (auto& e : fs::directory_iterator(store->data_folder())) entries.push_back(e.path());
    ASSERT_EQ(entries.size(), 1u);
    // 64 characters is the length of a 32-byte digest in hex.
    EXPECT_EQ(entries[0].filename().string().size(), 64u);
    EXPECT_FALSE(fs::exists(root / "x"));
    EXPECT_FALSE(fs::exists(root / "data" / "x"));

    EXPECT_EQ(mode_of(store->data_folder()), 0700u);
    EXPECT_EQ(mode_of(store->key_file().parent_path()), 0700u);
    EXPECT_EQ(mode_of(entries[0]), 0600u);
    EXPECT_EQ(mode_of(store->key_file()), 0600u);
}

TEST_F(CredentialStoreTest, AnEntryMovedToAnotherNameDoesNotOpen) {
    ASSERT_TRUE(store->set("merivane", "a", bytes("secret-a")));
    ASSERT_TRUE(store->set("merivane", "b", bytes("secret-b")));
    std::vector<fs::path> entries;
    // Directory order is unspecified, so which file belongs to "a" is unknown; swapping both makes
    // that irrelevant.
    for (auto& e : fs::directory_iterator(store->data_folder())) entries.push_back(e.path());
    ASSERT_EQ(entries.size(), 2u);
    // Swapping the files must not hand one key's secret out under the other key.
    fs::rename(entries[0], root / "swap");
    // The detour through "swap" is needed because rename replaces an existing target, so a direct
    // move would destroy one entry.
    fs::rename(entries[1], entries[0]);
    fs::rename(root / "swap", entries[1]);
    // Failure, not NoEntry: a file is found under the expected name, but its content belongs to
    // the other user name.
    EXPECT_EQ(CredentialStore::kind_of(store->get("merivane", "a").error()), Kind::Failure);
    EXPECT_EQ(CredentialStore::kind_of(store->get("merivane", "b").error()), Kind::Failure);
}

TEST_F(CredentialStoreTest, TheDataFolderAloneRevealsNothing) {
    ASSERT_TRUE(store->set("merivane", "k", bytes("secret")));
    // Another key file (a copied data folder on another machine) cannot open the entry.
    CredentialStore copy(store->data_folder(), root / "other-config" / "credentials.key");
    // This write succeeds with the second key file, so the failure below comes from the older
    // entry and not from a store that cannot work at all.
    ASSERT_TRUE(copy.set("merivane", "unrelated", bytes("x")));
    EXPECT_EQ(CredentialStore::kind_of(copy.get("merivane", "k").error()), Kind::Failure);
}

TEST_F(CredentialStoreTest, LimitsOfTheStore) {
    // The limit is inclusive: exactly max_secret_bytes is accepted, one byte more is TooLong.
    std::vector<std::uint8_t> largest(CredentialStore::max_secret_bytes, 'a');
    EXPECT_TRUE(store->set("merivane", "k", largest));
    EXPECT_EQ(store->get("merivane", "k").value(), largest);
    largest.push_back('a');
    EXPECT_EQ(CredentialStore::kind_of(store->set("merivane", "k", largest).error()), Kind::TooLong);
    // The refused write left the earlier value whole.
    EXPECT_EQ(store->get("merivane", "k").value().size(), CredentialStore::max_secret_bytes);

    std::string long_user(CredentialStore::max_user_bytes + 1, 'u');
    EXPECT_EQ(CredentialStore::kind_of(store->set("merivane", long_user, bytes("s")).error()), Kind::TooLong);
    EXPECT_TRUE(store->set("merivane", std::string(CredentialStore::max_user_bytes, 'u'), bytes("s")));
}

TEST_F(CredentialStoreTest, InjectedFailureHitsOnlyTheNextOperation) {
    ASSERT_TRUE(store->set("merivane", "k", bytes("v")));
    // Armed after the set, so the get is the operation that takes the failure; the read after it
    // finds the value untouched.
    store->fail_next("disk on fire");
    auto failed = store->get("merivane", "k");
    ASSERT_FALSE(failed);
    EXPECT_EQ(CredentialStore::kind_of(failed.error()), Kind::Failure);
    EXPECT_EQ(failed.error().render(), "disk on fire");
    EXPECT_EQ(store->get("merivane", "k").value(), bytes("v"));
}

TEST_F(CredentialStoreTest, AKeyThatIsNotAKeyMakesTheStoreUnavailable) {
    ASSERT_TRUE(store->set("merivane", "k", bytes("v")));
    // The temporary stream closes at the end of this statement, so "short" is on disk before the
    // read. Truncating keeps the file's mode, which leaves the content as the only thing changed.
    std::ofstream(store->key_file(), std::ios::trunc) << "short";
    EXPECT_EQ(CredentialStore::kind_of(store->get("merivane", "k").error()), Kind::Unavailable);
}

TEST_F(CredentialStoreTest, FoldersOfAnotherUserAreRefused) {
    // Changing a folder's owner to another user needs root, so other runs skip the test instead of
    // failing.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    // The folder is made by the test before any write, so the store meets one that already exists
    // with a foreign owner.
    fs::create_directories(store->data_folder());
    ASSERT_EQ(::chown(store->data_folder().c_str(), 65534, 65534), 0);
    EXPECT_EQ(CredentialStore::kind_of(store->set("merivane", "k", bytes("v")).error()), Kind::Unavailable);
    fs::create_directories(store->key_file().parent_path());
    ASSERT_EQ(::chown(store->key_file().parent_path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(CredentialStore::kind_of(store->get("merivane", "k").error()), Kind::Unavailable);
}

} // namespace
} // namespace merivane::platform::credentials
