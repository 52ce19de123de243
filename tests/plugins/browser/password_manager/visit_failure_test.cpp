#include <gtest/gtest.h>

#include "../services/password_test_support.hpp"

// A store that cannot be read after its visit started answers a failure, not an empty list.
namespace merivane::browser::passwords {
namespace {

namespace engine = platform::engine;
using testing::PasswordFixture;

class UnreadableStore final : public engine::PasswordManager {
public:
    engine::Ref<engine::PasswordEntry> create_entry(std::u16string, std::u16string, std::u16string, std::u16string) override {
        return {};
    }
    int import_csv(std::u16string, engine::Ref<engine::PasswordImportCallback>) override { return 0; }
    std::uint32_t add_entry(engine::Ref<engine::PasswordEntry>) override { return 3; }
    std::uint32_t update_entry(engine::Ref<engine::PasswordEntry>) override { return 3; }
    std::uint32_t remove_entry(engine::Ref<engine::PasswordEntry>) override { return 3; }
    int visit_entries(engine::Ref<engine::PasswordVisitor> visitor) override {
        visitor->visit_failed();
        return 1;
    }
    engine::Ref<engine::Registration> add_observer(engine::Ref<engine::PasswordObserver>) override { return {}; }
};

TEST_F(PasswordFixture, AStoreThatFailsItsVisitGivesNoListing) {
    init_password_observer(password_state, engine::make_ref<UnreadableStore>());
    auto listed = pumped([this] { return visit_all_passwords(*password_state); });
    ASSERT_FALSE(listed) << "not an empty list";
    EXPECT_EQ(listed.error().code(), 502);
}

} // namespace
} // namespace merivane::browser::passwords
