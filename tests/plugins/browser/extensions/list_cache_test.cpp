#include "../fake_hosts.hpp"
#include "plugins/browser/extensions/list_cache.hpp"
#include "plugins/browser/extensions/manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace merivane::browser {
namespace {

types::ExtensionInfo extension(std::string id, std::string name) {
    types::ExtensionInfo info;
    info.id = std::move(id);
    info.name = std::move(name);
    info.version = "1.0";
    return info;
}

// "id=name" of each record, sorted: the cache's own order is not fixed.
std::vector<std::string> id_names(const std::vector<types::ExtensionInfo>& list) {
    std::vector<std::string> out;
    for (const auto& info : list) out.push_back(info.id + "=" + info.name);
    std::sort(out.begin(), out.end());
    return out;
}

using Names = std::vector<std::string>;

TEST(ExtensionListCacheTest, AbsentUntilFilledAndAnEmptyFillIsAnAnswer) {
    ExtensionListCache cache;
    EXPECT_EQ(cache.get(), std::nullopt);
    cache.seed({});
    auto listed = cache.get();
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(listed->empty());
}

TEST(ExtensionListCacheTest, UpdatesBeforeTheFirstFillChangeNothing) {
    ExtensionListCache cache;
    cache.remove("a");
    cache.upsert(extension("a", "A"));
    EXPECT_EQ(cache.get(), std::nullopt);
    cache.seed({extension("b", "B")});
    EXPECT_EQ(id_names(*cache.get()), Names{"b=B"}); // the dropped upsert did not come back
}

TEST(ExtensionListCacheTest, FillKeepsTheLaterOfTwoRecordsWithOneIdAndReplacesTheWholeList) {
    ExtensionListCache cache;
    cache.seed({extension("a", "first"), extension("b", "B"), extension("a", "second")});
    EXPECT_EQ(id_names(*cache.get()), (Names{"a=second", "b=B"}));
    cache.seed({extension("c", "C")});
    EXPECT_EQ(id_names(*cache.get()), Names{"c=C"});
}

TEST(ExtensionListCacheTest, UpsertAndRemoveByExactId) {
    ExtensionListCache cache;
    cache.seed({extension("a", "A"), extension("b", "B")});
    cache.upsert(extension("a", "A2"));
    cache.upsert(extension("c", "C"));
    cache.remove("B"); // ids match exactly, case included
    cache.remove("missing");
    EXPECT_EQ(id_names(*cache.get()), (Names{"a=A2", "b=B", "c=C"}));
    cache.remove("b");
    EXPECT_EQ(id_names(*cache.get()), (Names{"a=A2", "c=C"}));
    cache.remove("a");
    cache.remove("c");
    auto listed = cache.get();
    ASSERT_TRUE(listed.has_value()); // emptied by removals, still a cached (empty) list
    EXPECT_TRUE(listed->empty());
}

TEST(ExtensionListCacheTest, ReadersSeeOneWholeFillNeverAMixture) {
    ExtensionListCache cache;
    std::vector<types::ExtensionInfo> left, right;
    for (int i = 0; i < 50; ++i) {
        left.push_back(extension("l" + std::to_string(i), "L"));
        right.push_back(extension("r" + std::to_string(i), "R"));
    }
    cache.seed(left);
    std::atomic<bool> mixed{false};
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) cache.seed(i % 2 ? left : right);
    });
    std::thread reader([&] {
        for (int i = 0; i < 300; ++i) {
            auto listed = cache.get();
            if (!listed || listed->size() != 50) mixed = true;
            else if (std::any_of(listed->begin(), listed->end(),
                                 [&](const auto& info) { return info.name != listed->front().name; }))
                mixed = true;
        }
    });
    writer.join();
    reader.join();
    EXPECT_FALSE(mixed.load());
}

TEST(ExtensionListCacheTest, EachApplicationsCacheStartsAbsentAndStaysItsOwn) {
    // Two applications' extension states: what one caches the other never sees.
    auto first = std::make_shared<extensions::Extensions>(testing::with_fakes(extensions::ExtensionHost{}));
    auto second = std::make_shared<extensions::Extensions>(testing::with_fakes(extensions::ExtensionHost{}));
    EXPECT_EQ(first->list_cache().get(), std::nullopt);
    first->list_cache().seed({extension("x", "X")});
    first->list_cache().upsert(extension("y", "Y"));
    first->list_cache().remove("x");
    EXPECT_EQ(id_names(*first->list_cache().get()), Names{"y=Y"});
    EXPECT_EQ(&first->list_cache(), &first->list_cache());
    EXPECT_EQ(second->list_cache().get(), std::nullopt);
    second->list_cache().upsert(extension("z", "Z")); // absent: dropped
    EXPECT_EQ(second->list_cache().get(), std::nullopt);
    EXPECT_EQ(id_names(*first->list_cache().get()), Names{"y=Y"});
}

} // namespace
} // namespace merivane::browser
